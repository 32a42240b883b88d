// Admissibility of a group operation on one device: a table of rows over the
// operation type, both sides' volume types and status groups and a few
// conditions of the device; the first row that matches decides what is done
// with the device and, for a refusal, its code and log line. A refusal and
// its line are one row, so a table reads as the rule it implements.
//
// The tables of the group routines are in front/groups/operation_rules.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "pairops/group_context.h"

// Condition bits of a device that a row can ask for (need) or against
// (refuse).
enum : uint32_t {
    ADC_MSCAS = 0x1,          // "-mscas" split (flag 0x40000 with split mode 2)
    ADC_MIGRATION = 0x2,      // volume migration (SHOWPAIR byte 105 bit 0x20) on a side read
    ADC_SAMEVOL = 0x4,        // both volume types equal
    ADC_PRIMARY = 0x8,        // create with a designated primary side (flag 0x10)
    ADC_LNOTASYNC = 0x10,     // the local fence is not ASYNC
    ADC_LOCALONLY = 0x20,     // request flag 0x200
    ADC_SIDELOCAL = 0x40,     // rq_side 1: the local volume is (or becomes) the P-VOL
    ADC_SIDEREMOTE = 0x80,    // rq_side 2
    ADC_RNOTASYNC = 0x100,    // the remote fence is not ASYNC (cascaded routines)
    ADC_MOV = 0x200,          // "-m ov" (request mirror mode 3)
    ADC_PAIREDPLAIN = 0x400,  // a paired volume outside a volume migration on a side read
};

// What is done with the device.
enum adm_act : uint8_t {
    ADA_NONE,     // nothing: go on with the next device
    ADA_LOCAL,    // change it from the local side
    ADA_REMOTE,   // change it from the remote side
    ADA_PROCEED,  // admissible; the routine's side rule picks the side
    ADA_REFUSE,   // stop with the row's code after its line
    ADA_ACTIVE,   // the pair already has an active P-VOL: the routine's group checks, no change
};

// The line a row logs.
enum adm_msg : uint8_t {
    ADM_NOLINE,
    ADM_TEXT,       // text with (command name, device name)
    ADM_DETAIL,     // "[cmd] Invalid voltype: ..." or the detail lines of a refused combination
    ADM_SAMEVOL,    // "Invalid voltype: ..." or "[cmd] dev has same voltype(..) ..."
    ADM_DELLOCAL,   // "Invalid voltype: local:.." or the local-only delete's line
    ADM_TEXTMU,     // text with (command name, device name, remote MU number)
    ADM_TEXTMUST,   // the same and the remote raw status and status group
    ADM_TEXTLST,    // text with (command name, device name, local raw status and status group)
    ADM_TEXTSTATS,  // text with (command name, local and remote status names, device name)
};

// Mask bits: a volume type v (0 P-VOL, 1 S-VOL, 2 SMPL) is bit v and any
// other value bit 3; a status group s of 0..15 is bit s and any other value
// bit 16. A zero mask matches every value.
enum : uint32_t {
    ADM_VTOTHER = 1u << 3,
    ADM_STOTHER = 1u << 16,
};
constexpr uint32_t adm_bits(std::initializer_list<int> vals) {
    uint32_t m = 0;
    for (int v : vals) m |= 1u << v;
    return m;
}
// Every status group but the given ones (the other values included).
constexpr uint32_t adm_except(std::initializer_list<int> vals) {
    return (adm_bits({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) | ADM_STOTHER) &
           ~adm_bits(vals);
}

struct adm_row {
    uint32_t types = 0;  // bit t for operation type t (the plain types are below 32); 0 every type
    uint32_t lvol = 0, lstat = 0, rvol = 0, rstat = 0;  // masks as above
    uint32_t need = 0;                                  // condition bits that must be set
    uint32_t refuse = 0;                                // condition bits that must be clear
    adm_act act = ADA_NONE;
    int8_t code = 0;  // result of a refusal
    adm_msg msg = ADM_NOLINE;
    const char* text = nullptr;  // ADM_TEXT's format
};

struct adm_table {
    const adm_row* rows;
    size_t n;
};

// What a row looks at of one device.
struct adm_facts {
    uint32_t type;
    int32_t lvol, lstat, rvol, rstat;
    uint32_t cond;  // ADC_* bits
};

// The facts of device i of g: both sides' volume types and status groups
// (the remote ones only when remote is set; else SMPL and 0) and the
// conditions ADC_SAMEVOL, ADC_MIGRATION and ADC_PAIREDPLAIN (of the sides
// read), ADC_MSCAS, ADC_PRIMARY, ADC_LNOTASYNC, ADC_LOCALONLY, ADC_MOV and the
// side bits.
adm_facts adm_facts_of(pairgrp* g, int i, bool remote);
// The same but ADC_LNOTASYNC, for rules that never ask about the fence:
// reading it may settle the local side's fence.
adm_facts adm_sidefacts(pairgrp* g, int i, bool remote);

// The first row of t that matches f, or null when none does.
const adm_row* adm_match(const adm_table& t, const adm_facts& f);

// Logs the row's line for device i of g and returns the row's result: its
// code for a refusal, else 0.
int adm_report(const adm_row* r, pairgrp* g, int i);

// The detail lines of a refused combination (split, split without wait and
// create with split): "[cmd] Invalid voltype: local:%x remote:%x" when a type
// is neither P-VOL nor S-VOL, else the line with both sides' volume types and
// statuses.
void adm_refusal_lines(pairgrp* g, int i);
