// What the simulated array keeps for the storage requests of a configuration
// tool: pools with their format-2 information and tier entries, snapshot
// sets with their snapshots, and the last error that a refused configuration
// request left. Shared by the arraysim source files only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum : int {
    ASIM_POOLINFO = 506,  // format-2 bytes of a pool
    ASIM_POOLTIER = 80,   // format-3 entry
};

struct asim_poolanswer {
    std::array<uint8_t, ASIM_POOLINFO> info{};  // format-2 answer
    bool realtime = false;                      // format 1: data 37
    int tiers = 0;                              // format-3 entries
};

struct asim_snap {
    uint16_t pvol = 0;
    uint16_t mu = 0;
    uint16_t svol = 0xFFFF;
    uint8_t status = 0;  // status code 0..14
};

struct asim_snapset {
    std::string name;
    std::vector<asim_snap> snaps;
};

struct asim_paritygrp {
    int code = 0;                  // layout code
    int concat = 0;                // concatenated units
    std::vector<uint32_t> drives;  // drive locations (two 16-bit halves)
};

struct asim_drive {
    uint32_t loc = 0;
    int pg = -1;  // owning parity group (pgno << 16 | pgsub), -1 free
    bool spare = false;
};

enum : int {
    ASIM_DRIVES = 48,  // drives in boxes 0..5, 8 slots each
    ASIM_BOXES = 10,
};

struct asim_iscsitarg {
    uint32_t handle = 0;
    int port = 0;
    std::array<uint8_t, 17> addr{};  // family, address
    std::string name;
    std::string chapuser;    // kept in the clear inside the array
    std::string chapsecret;  // never answered
    uint8_t authmode = 0;
    std::array<uint8_t, 8> wwn{};  // the array's WWN for the target
};

// The initiator CHAP setting of an iSCSI port.
struct asim_inichap {
    int port = 0;
    std::string user;    // kept in the clear inside the array
    std::string secret;  // never answered
};

struct asim_quorumdisk {
    int ldev = 0xFFFF;  // 0xFFFF: a quorum without a volume
    uint8_t rdkc = 0;
    int32_t rserial = 0;
    int tov = 0;  // seconds
};

struct asim_clpr {
    std::string name;
    uint32_t size = 0;
};

// Values of one remote system option entry (or of a selector itself).
struct asim_rsop {
    uint8_t val1 = 0;
    uint16_t val2 = 0;
    uint8_t tov = 0;
    uint8_t val4 = 0;
};

enum : int {
    ASIM_SOPINFO = 40,    // data 16-55 of the system option information
    ASIM_MPGROUPS = 16,   // processor groups of the busy-rate read
    ASIM_MPS = 8,         // processors a group
    ASIM_RSOPMAX = 1024,  // entries a remote option selector holds
};

struct asim_storestate {
    bool init = false;
    std::map<int, asim_poolanswer> pools;  // by pool id
    std::vector<asim_snapset> snapsets;
    std::map<int, std::array<uint8_t, 488>> sysops;  // option bitmaps by kind
    std::map<int, asim_paritygrp> pgrps;             // by pgno << 16 | pgsub
    std::vector<asim_drive> drives;
    std::array<uint8_t, ASIM_BOXES> boxflags{};
    uint32_t nexthandle = 0x5000;
    bool qrybusy = true;  // the first target query after start-up is busy
    std::vector<asim_iscsitarg> targets;
    // migration: the other array and the temporary addresses it was given
    int32_t migserial = 0;
    std::vector<std::array<uint8_t, 32>> migaddrs;
    // System settings and status (system_answers.cpp).
    std::map<int, asim_quorumdisk> quorums;  // by quorum id
    std::map<int, asim_clpr> clprs;          // by partition number; 0 is the array's own
    std::array<uint8_t, ASIM_SOPINFO> sopinfo{};
    bool sopmaskset = false;
    std::array<uint8_t, 8> sopmask{};                     // protected value, never answered
    std::map<int, uint8_t> destage;                       // by LDEV
    std::map<int, uint8_t> vrm;                           // VRM attribute by LDEV
    std::map<int, asim_rsop> rsopown;                     // a selector's own values
    std::map<int, std::map<int, asim_rsop>> rsops;        // selector -> entry index -> values
    std::map<int, std::array<uint8_t, ASIM_MPS>> mpbusy;  // busy percent by group
    std::vector<asim_inichap> inichap;
    std::vector<std::string> vwwns;  // names given a virtual WWN, by its number
    // The last refused configuration request: its code, sub-code and SSB.
    int lastcode = 0;
    int lastsub = 0;
    int lastssb = 0;
};
