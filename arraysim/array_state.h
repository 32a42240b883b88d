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

#include "arraysim/configuration_state.h"
#include "arraysim/consistency_groups.h"
#include "arraysim/pair_state.h"
#include "arraysim/simulated_array.h"
#include "arraysim/user_sessions.h"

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
    std::vector<asim_pair> pairs;                      // pair_state.cpp
    std::vector<asim_ctg> ctgs;                        // consistency_groups.cpp
    std::map<int32_t, std::deque<asim_order>> orders;  // Q-Marker orders per LDEV
    int32_t failnext = 0;                              // command blocks still to fail ("fail <n>")
    bool down = false;                                 // "down": the array answers nothing
    asim_auth auth;                                    // users and sessions (user_sessions.cpp)
};

struct asim_state {
    std::recursive_mutex mu;
    asim_arr arrs[ASIM_MAXARRAYS];
    asim_handler handlers[256] = {};
    int32_t copydelay = 1;                           // status reads a pair stays in COPY
    std::set<std::pair<int32_t, int32_t>> linkdown;  // serial pairs (lower first) cut
};
extern asim_state asim_st;

// Sense codes in the SSB bytes (20-21) of a refused command.
enum : int {
    ASIM_SSB_BADCODE = 0xB901,    // command code unknown to the array
    ASIM_SSB_BADHDR = 0xB902,     // header flags or form not acceptable
    ASIM_SSB_SERIAL = 0xB903,     // serial in the parameters names another array
    ASIM_SSB_PORT = 0xB904,       // port outside 0..255
    ASIM_SSB_RELEASE = 0xB905,    // release of an own LBA not held
    ASIM_SSB_LENGTH = 0xB906,     // transfer length does not match the CDB
    ASIM_SSB_NOLDEV = 0xB907,     // the array holds no such LDEV
    ASIM_SSB_PAIRSTATE = 0xB908,  // the pair change does not fit the pair's state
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
// CHECK_SLPR (0x0F, a row of the configuration table): 0 when the header's
// port is one of the array's and lies in the partitions its command devices
// report (slprflag and slprmap of the array), else an SSB code.
int asim_checkslpr(asim_cmd* cmd, asim_cfgstate& s);
// The configuration requests of a configuration tool (configuration_table.cpp):
// whether the table has a row for the code (and, for the parameter codes,
// the sub-code in header byte 0), and the answer. 0, or an SSB code.
bool asim_cfgtable_has(int code, const uint8_t* hdr);
int asim_cfgtable(asim_cmd* cmd);
// A refusal asked for with asim_cfg_failat ("failat") that this request
// meets (its code, and sub-code for the parameter codes): its SSB code, kept
// as the array's last error; 0 when none is due.
int asim_cfgfault_take(const asim_cmd* cmd);
// The provisioning requests (provisioning_table.cpp): whether a row answers
// the code (and sub-code of the parameter codes), the answer, and the
// resource group of an LDEV provisioned there (-1 none).
bool asim_provtable_has(int code, const uint8_t* hdr);
int asim_provtable(asim_cmd* cmd);
int asim_provldevrsg(int arr, int32_t ldev);
// Rows of that table for pools, snapshots, the last error, system options,
// parity groups and drives
// (storage_answers.cpp); asim_lasterr_keep notes a refusal as the last error.
int asim_poolinfo(asim_cmd* c, asim_cfgstate& s);
int asim_snapshot_get(asim_cmd* c, asim_cfgstate& s);
int asim_snapshot_set(asim_cmd* c, asim_cfgstate& s);
int asim_lasterr_get(asim_cmd* c, asim_cfgstate& s);
int asim_lasterr_clr(asim_cmd* c, asim_cfgstate& s);
void asim_lasterr_keep(const asim_cmd* c, asim_cfgstate& s, int ssb);
int asim_sysop_get(asim_cmd* c, asim_cfgstate& s);
int asim_sysop_set(asim_cmd* c, asim_cfgstate& s);
int asim_pgrp_set(asim_cmd* c, asim_cfgstate& s);
int asim_sprdrive_set(asim_cmd* c, asim_cfgstate& s);
int asim_drive_get(asim_cmd* c, asim_cfgstate& s);
int asim_drivebox(asim_cmd* c, asim_cfgstate& s);
int asim_iscsi_ping(asim_cmd* c, asim_cfgstate& s);
int asim_iscsi_targ_get(asim_cmd* c, asim_cfgstate& s);
int asim_iscsi_targ_set(asim_cmd* c, asim_cfgstate& s);
int asim_migration(asim_cmd* c, asim_cfgstate& s);
// Rows of that table for quorum disks, cache partitions, the system option
// information, the VRM attribute, remote system options, SSIDs, processor
// busy rates and journal groups (system_answers.cpp); asim_clpr_exists says
// whether a cache partition is there (0 always is).
int asim_quorum(asim_cmd* c, asim_cfgstate& s);
int asim_clpr_set(asim_cmd* c, asim_cfgstate& s);
bool asim_clpr_exists(const asim_cfgstate& s, int n);
int asim_sopinfo_set(asim_cmd* c, asim_cfgstate& s);
int asim_sopinfo_get(asim_cmd* c, asim_cfgstate& s);
int asim_vrm_set(asim_cmd* c, asim_cfgstate& s);
int asim_rsop_set(asim_cmd* c, asim_cfgstate& s);
int asim_rsop_get(asim_cmd* c, asim_cfgstate& s);
int asim_ssid_get(asim_cmd* c, asim_cfgstate& s);
int asim_mpbusy(asim_cmd* c, asim_cfgstate& s);
int asim_jnlginfo(asim_cmd* c, asim_cfgstate& s);
// The first mapping of an LDEV on array a, or null.
const asim_ldev_cfg* asim_firstmap(const asim_arr& a, int32_t ldev);

// Fills fixed-format sense data (24 bytes) for a refusal; returns 24.
uint32_t asim_sense(uint8_t* sense, int key, int asc, int ssb);

// The SHOWPAIR answer of the addressed volume (pair_state.cpp): 0, or
// ASIM_SSB_NOLDEV for an LDEV the array does not hold.
int asim_showpair(asim_cmd* cmd);

// INQUIRY of command device d (inquiry_answers.cpp): standard data, or page
// 0x83 when the CDB asks for it; at most len bytes, *xfer the count.
void asim_inquiry(const asim_arr& a, const asim_dev& d, const uint8_t* cdb, uint8_t* data,
                  uint32_t len, uint32_t* xfer);
// A datagram to volume unit vol of array arr (the vol-th LDEV mapping, seen
// as a disk on its path): INQUIRY answered, anything else refused. Writes
// the answer into m; its total size.
struct cmr_sccmd;
int asim_volserve(int arr, int vol, cmr_sccmd* m);
// The pair changes (pair_changes.cpp): CREATEPAIR (16), SUSPPAIR (18, 26)
// and ERASEPAIR (19). 0, or ASIM_SSB_PAIRSTATE / ASIM_SSB_NOLDEV.
int asim_pairchange(asim_cmd* cmd);
// The consistency-group part of a GETLDEV asked with flag 0x02: proposal and
// largest id (259-261 remote copy, 270-272 local copy; the largest is the
// array's maxctg, 255 when not given), bit 7 of 273 and the used-id bitmap
// at 280-311 from the consistency groups of the array's pairs.
void asim_ctganswer(int arr, uint8_t* d);
// The group-wide split of a consistency group in commit mode once its
// sync point is promoted: every PAIR or COPY half of array arr in CTG ctgid,
// and its partner half, to PSUS.
void asim_ctgsplit(int arr, int32_t ctgid);
// One status read of a pair half in COPY: counts down the copy delay and
// completes the copy (both halves PAIR) when it runs out.
void asim_copyread(int arr, asim_pair* p);
// Control lines of the pair model (copydelay, hold, complete, fault pair,
// link, down, up): true when the line is one of them (*why empty when it
// was accepted).
bool asim_pairmodelcontrol(int arr, int n, const char* const* w, std::string* why);
