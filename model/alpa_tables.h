// AL-PA tables: Fibre Channel arbitrated-loop physical addresses to the
// controller/target numbers of the array's command blocks, one table per
// target-numbering mode 0..4.
//
// Each table has 256 entries indexed by an AL-PA byte; the 126 AL-PAs that
// the arbitrated-loop standard assigns to NL_Ports are valid, every other
// byte (0x00 and 0xFF among them) holds {-1, -1}. With l the loop identifier
// of an AL-PA (0 = 0xEF, 1 = 0xE8, ... 125 = 0x01):
//   mode 0: {l / 16, l % 16}        mode 1: {l / 16, l}
//   mode 2: {(156 - l) / 31, (156 - l) % 31}, except AL-PA 0x01 = {1, 1}
//   mode 3: {l / 16, 0}             mode 4: {l, 256} (targets are loop ids)
// Mode 100 (ALPA_MODE_OWN) means the request carries its own target and LUN;
// no table applies.
#pragma once

#include <array>
#include <cstdint>

#include "platform/instance_values.h"

struct alpa_pair {
    int32_t first;
    int32_t second;
};
static_assert(sizeof(alpa_pair) == 8);

enum : int {
    ALPA_NMODES = DG_NFCTBL,
    ALPA_NBYTES = 256,
    ALPA_NVALID = 126,       // valid entries in every table
    ALPA_MODE_OWN = 100,     // the request's own target and LUN stand
    ALPA_LOOPID_TARG = 256,  // second element of mode 4: target = LUN value / 8
};

using alpa_table = std::array<std::array<alpa_pair, ALPA_NBYTES>, ALPA_NMODES>;

// The five read-only tables, indexed alpa_tbl[mode][AL-PA byte]. Index only
// with a mode 0..4 already checked; alpa_entry does the check for callers
// that hold an outside value.
extern const alpa_table alpa_tbl;

// alpa_tbl[mode][alpa] when mode is 0..4 and alpa 0..255, else {-1, -1}
// (mode 100, an unknown mode -1 and any other number never index the table).
alpa_pair alpa_entry(int mode, int alpa);

// Loop identifier of an AL-PA byte (0..125), or -1 when it is not one.
int alpa_loopid(int alpa);
