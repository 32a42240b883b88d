// What the simulated array keeps of its configuration for the configuration
// requests of a configuration tool: ports with their attribute blocks and
// virtual ports, host groups with their hosts (LUN mappings), WWNs, iSCSI
// names and CHAP users, I/O priority entries, the system description and
// protected value, servers, resource-group locks and request ids; and the
// faults a test asks for (a request refused at its n-th call, a list that
// grows between pages). Shared by the arraysim source files only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "arraysim/storage_state.h"

enum : int {
    ASIM_PORTS = 48,        // ports 0..47 (two pages of the port table)
    ASIM_ISCSI_FIRST = 32,  // ports 32..39 are iSCSI ports with virtual ports 0..3
    ASIM_ISCSI_LAST = 39,
    ASIM_PORTATTR = 274,
};

struct asim_wwnent {
    std::array<uint8_t, 8> wwn{};
    std::string nick;
};

struct asim_chapent {
    std::string user;    // kept in the clear inside the array
    std::string secret;  // never answered
};

struct asim_hostgrp {
    bool used = false;
    std::string name;
    std::string iscsiname;
    uint8_t hostmode = 0;
    std::array<uint8_t, 32> hmo{};
    std::map<int, std::vector<uint16_t>> luns;  // LUN -> LDEVs mapped behind it
    std::vector<asim_wwnent> wwns;
    std::vector<std::string> iscsinames;
    std::vector<asim_chapent> chapini;
    std::vector<asim_chapent> chaptgt;
};

struct asim_port {
    std::array<uint8_t, 16> entry{};                         // the port table entry
    std::map<int, std::array<uint8_t, ASIM_PORTATTR>> attr;  // by virtual port + 1 (0: the port)
    uint8_t vportmap[20] = {};                               // virtual ports in use
    std::vector<asim_hostgrp> groups;                        // by host group number
};

struct asim_vrlent {
    int port = 0;
    std::string name;  // host group, name or WWN text
    uint8_t type = 0;
    int32_t value = 0;
    uint8_t unit = 0;
};

struct asim_ldevvrl {
    uint16_t ldev = 0;
    std::array<uint8_t, 8> wwn{};
    int32_t value = 0;
    uint8_t unit = 0;
};

struct asim_lockholder {
    int32_t lba = -1;     // the holder's own LBA (one per instance)
    uint16_t handle = 0;  // its session handle
    bool operator==(const asim_lockholder&) const = default;
};

struct asim_cfgfault {
    int opcode;
    int subcode;    // -1 any
    int32_t calls;  // matching calls left until the refused one (1 = the next)
    int ssb;
};

// LDEVs, pools, journals, groups, external volumes and remote paths of the
// provisioning requests (provisioning_table.cpp).
struct asim_provldev {
    int rsg = 0;
    int pool = -1;            // pool it was carved from; -1 none
    int pgno = 0, pgsub = 0;  // parity group it was carved from; 0 none
    uint64_t size = 0;
    std::string name;
};
struct asim_pool {
    std::string name;
    int kind = 0;
    std::vector<int> ldevs;                // the pool volumes; the first is the pool's LDEV
    std::vector<std::pair<int, int>> pgs;  // parity groups by the pool-by-PG form
};
struct asim_extvol {
    int pgno = 0, pgsub = 0;
    int port = 0, lun = 0, pathgrp = 0;
    std::array<uint8_t, 8> wwn{};
    std::vector<std::pair<int, std::array<uint8_t, 8>>> paths;  // port, WWN
};
struct asim_remoteport {
    std::array<uint8_t, 12> serial{};  // EBCDIC digits as sent
    int port = 0, rport = 0;
    uint8_t kind = 0;
    std::array<uint8_t, 16> addr{};
    int tcpport = 0;
};
struct asim_remotedkc {
    std::array<uint8_t, 12> serial{};
    uint8_t idkind = 0, rdkcbyte = 0;
    std::vector<std::pair<int, int>> paths;  // local, remote port
};
struct asim_provstate {
    std::map<int, asim_provldev> ldevs;
    std::map<int, asim_pool> pools;
    std::map<int, std::vector<int>> journals;  // journal id -> LDEVs
    std::map<int, std::string> rsgnames;       // resource groups registered by name
    std::map<std::pair<int, int>, int> pgrsg;  // parity group -> resource group
    std::map<std::pair<int, int>, std::pair<int, int>> pgattr;  // parity group -> CLPR, mode
    std::vector<asim_extvol> extvols;
    std::vector<asim_remotedkc> remotes;
    std::vector<asim_remoteport> remoteports;
};

struct asim_cfgstate {
    bool init = false;
    std::vector<asim_port> ports;
    std::vector<asim_vrlent> vrl;
    std::vector<asim_ldevvrl> ldevvrl;
    std::string sysdesc;
    std::array<uint8_t, 8> maskval{};
    uint8_t maskitem = 0;
    std::map<int, std::string> servers;  // number -> name
    int32_t nextreqid = 0x100;
    bool lockall = false;
    std::map<int, asim_lockholder> locks;  // resource group -> holder
    asim_lockholder allholder;
    int32_t releases = 0;  // SCSI reservations released
    std::vector<asim_cfgfault> faults;
    int32_t grow = 0;  // items a list gains after its page 0
    asim_provstate prov;
    std::vector<std::string> served;  // requests served, in order ("129", "245/6")
    asim_storestate store;            // pools, snapshots, last error
};

// A masked text of a request (CHAP user or secret): each byte XOR key, the
// high bit dropped, up to the first zero or n bytes.
std::string asim_unmask(const uint8_t* p, int n, uint8_t key);
// The masked form of a text the array answers: n bytes, at most n - 1 of the
// text and zeros behind, each XOR key with the high bit set.
void asim_mask(uint8_t* p, const std::string& clear, int n, uint8_t key);
