// Internal state of the simulated array, shared by its source files only.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "arraysim/pair_state.h"
#include "arraysim/configuration_state.h"
#include "arraysim/consistency_groups.h"
#include "arraysim/simulated_array.h"

using asim_block = std::array<uint8_t, 512>;

struct asim_dev {
    bool used = false;
    asim_cmddev_cfg cfg{};
    std::map<int32_t, asim_block> blocks;  // what a read of an LBA returns
    std::map<int32_t, int32_t> ownlba;     // identification LBA -> own LBA handed out
    std::set<int32_t> readers;             // identification LBAs read so far
    std::set<int32_t> answered;            // own LBAs whose answer has been read
    std::deque<asim_fault> faults;
    asim_stats stats{};
    asim_block lastcmd{};
    bool haslast = false;
};

struct asim_copygrp {
    std::string name;
    std::vector<asim_cgslot> slots;
};
struct asim_ldevgrp {
    std::string name;
    std::vector<asim_lgdev> devs;
};
struct asim_vsm {
    int32_t vserial = 0;
    int32_t maxldev = 0;
    std::vector<asim_vldev> ldevs;
};

struct asim_arr {
    bool used = false;
    asim_array_cfg cfg{};
    std::vector<asim_ldev_cfg> ldevs;
    std::vector<asim_copygrp> copygrps;
    std::vector<asim_ldevgrp> ldevgrps;
    std::vector<asim_vsm> vsms;
    asim_cfgstate cfgs;  // ports, host groups, ... of the configuration requests
    asim_dev devs[ASIM_MAXCMDDEV];
    std::vector<asim_pair> pairs;  // pair_state.cpp
    std::vector<asim_ctg> ctgs;    // consistency_groups.cpp
    std::map<int32_t, std::deque<asim_order>> orders;  // Q-Marker orders per LDEV
    int32_t failnext = 0;          // command blocks still to fail ("fail <n>")
};

struct asim_state {
    std::recursive_mutex mu;
    asim_arr arrs[ASIM_MAXARRAYS];
    asim_handler handlers[256] = {};
};
extern asim_state asim_st;

// Sense codes in the SSB bytes (20-21) of a refused command.
enum : int {
    ASIM_SSB_BADCODE = 0xB901,  // command code unknown to the array
    ASIM_SSB_BADHDR = 0xB902,   // header flags or form not acceptable
    ASIM_SSB_SERIAL = 0xB903,   // serial in the parameters names another array
    ASIM_SSB_PORT = 0xB904,     // port outside 0..255
    ASIM_SSB_RELEASE = 0xB905,  // release of an own LBA not held
    ASIM_SSB_LENGTH = 0xB906,   // transfer length does not match the CDB
    ASIM_SSB_NOLDEV = 0xB907,   // the array holds no such LDEV
};

// The identification block of device d of array a for identification LBA
// idlba (identification.cpp); hands out an own LBA when the array does so.
void asim_idblock(asim_arr& a, asim_dev& d, int32_t idlba, uint8_t* out);
// A command block written at lba: 0 with the answer stored for the next read,
// or a positive SSB code when the array refuses it (command_blocks.cpp).
int asim_command(int arr, int dev, int32_t lba, const uint8_t* blk);
// A block written at an identification LBA: 0, or an SSB code.
int asim_release(asim_dev& d, int32_t idlba, const uint8_t* blk);
// Answers of the configuration requests (configuration_requests.cpp): LDEV
// mapping (212, 213, 219) and the parameter requests of 242. 0, or an SSB
// code.
int asim_ldevmap(asim_cmd* cmd);
int asim_cliparam(asim_cmd* cmd);
// The configuration requests of a configuration tool (configuration_table.cpp):
// whether the table has a row for the code (and, for the parameter codes,
// the sub-code in header byte 0), and the answer. 0, or an SSB code.
bool asim_cfgtable_has(int code, const uint8_t* hdr);
int asim_cfgtable(asim_cmd* cmd);
// The first mapping of an LDEV on array a, or null.
const asim_ldev_cfg* asim_firstmap(const asim_arr& a, int32_t ldev);

// Fills fixed-format sense data (24 bytes) for a refusal; returns 24.
uint32_t asim_sense(uint8_t* sense, int key, int asc, int ssb);

// The SHOWPAIR answer of the addressed volume (pair_state.cpp): 0, or
// ASIM_SSB_NOLDEV for an LDEV the array does not hold.
int asim_showpair(asim_cmd* cmd);
