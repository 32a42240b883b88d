// Configuration records: groups, their devices, partner instances and
// LDEV-group entries, and the allowed-instance list of the IP command device
// relay. Records sit in intrusive doubly linked lists with sentinel heads
// (an empty list's head points at itself); they are allocated while the
// configuration file is read or completed from the arrays and live for the
// process. Only the records of a line that failed are freed again, by the
// parser that made them, before they are linked (cfgdev_free and friends).
//
// The sentinel of the main group list (cfg_grphead) is a whole cfggrp: its
// main links head the main list and its linked links head the linked list of
// groups that share a name with a main-list group (imported copy groups).
//
// Handles: a device handle is the cfgdev pointer; an instance handle is the
// cfginst pointer. Both stay valid for the life of the process.
//
// Process-wide state: the two list heads. cfgrec_reset (tests only) frees
// every record and empties the lists.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

enum : int32_t {
    CFG_NAMESZ = 32,       // group, device and local group names: 31 + NUL
    CFG_LDEVINFOSZ = 466,  // kept GETLDEV answer of a device
    CFG_SENTINEL_SER = 999999,
    CFG_AF_INET6 = 23,  // IPv6 family value inside the records
};

// Instance states.
enum : int32_t {
    CFGINST_FREE = 0,
    CFGINST_INUSE = 2,
    CFGINST_FAILED = -1,
    CFGINST_SENTINEL = 1,  // the group's instance sentinel: never free nor in use
};

// MU kinds of a device.
enum : int32_t { CFG_MU_NONE = 0, CFG_MU_MU = 1, CFG_MU_JNL = 2 };

// Status values that the list operations set (the reader's status word).
enum : int { CFG_ST_BADNAME = 2, CFG_ST_NOMEM = 3 };

// A 32-byte socket address as the records keep it: family (2 = IPv4, 23 =
// IPv6; converted only at the socket call), port in network byte order, then
// the IPv4 address at byte 4, or flow info at 4, the IPv6 address at 8 and the
// scope id at 24.
union cfg_sockaddr {
    struct {
        uint16_t family;
        uint16_t port;  // network byte order
    } hdr;
    sockaddr_in in;    // family field holds 2
    sockaddr_in6 in6;  // family field holds 23 (CFG_AF_INET6)
    uint8_t raw[32];
};
static_assert(sizeof(cfg_sockaddr) == 32);
static_assert(offsetof(sockaddr_in, sin_addr) == 4);
static_assert(offsetof(sockaddr_in6, sin6_addr) == 8);

struct cfginst {
    cfginst* next;
    cfginst* prev;
    cfg_sockaddr addr;
    int32_t state;  // CFGINST_*
    char addrtext[65];
    char svctext[64];
};
static_assert(sizeof(cfginst) == 184);
static_assert(offsetof(cfginst, addr) == 16);
static_assert(offsetof(cfginst, state) == 48);
static_assert(offsetof(cfginst, addrtext) == 52);
static_assert(offsetof(cfginst, svctext) == 117);

struct cfgldevg {
    cfgldevg* next;
    cfgldevg* prev;
    char lgname[CFG_NAMESZ];  // local group name
    int32_t serial;           // -1 for imported entries
    int32_t mun;              // MU number
    int32_t mukind;           // CFG_MU_*
    int32_t jnlflag;
    int32_t jnlno;
};
static_assert(sizeof(cfgldevg) == 72);
static_assert(offsetof(cfgldevg, serial) == 48);
static_assert(offsetof(cfgldevg, jnlno) == 64);

struct cfgdev {
    cfgdev* next;
    cfgdev* prev;
    char name[CFG_NAMESZ];
    int32_t port;  // port code (model/port_names.h)
    int32_t targ;
    int32_t lun;
    int32_t mun;     // MU number
    int32_t mukind;  // CFG_MU_*
    int32_t resv1;   // 0; 999999 in a group's device sentinel
    int32_t serial;  // array serial of a TULVM_LDEV device, else -1
    int32_t ldev;
    int32_t resv2;                     // 0
    int32_t uid;                       // unit id; -1 until resolved
    uint8_t ldevinfo[CFG_LDEVINFOSZ];  // kept GETLDEV answer (big-endian fields)
    cfgdev* cnext;                     // unit chain of the group; null when not a member
    cfgdev* cprev;
    int32_t jnlflag;  // bit 0: the device carries a journal number
    int32_t jnlno;
    int32_t resv3;    // 0
    int32_t vserial;  // virtual storage machine serial, 0 none
    int32_t vldev;    // LDEV number within that machine
};
static_assert(sizeof(cfgdev) == 600);
static_assert(offsetof(cfgdev, name) == 16);
static_assert(offsetof(cfgdev, port) == 48);
static_assert(offsetof(cfgdev, resv1) == 68);
static_assert(offsetof(cfgdev, uid) == 84);
static_assert(offsetof(cfgdev, ldevinfo) == 88);
static_assert(offsetof(cfgdev, cnext) == 560);
static_assert(offsetof(cfgdev, jnlflag) == 576);
static_assert(offsetof(cfgdev, vldev) == 592);

struct cfggrp {
    cfggrp* next;  // main group list
    cfggrp* prev;
    cfgdev devs;    // sentinel of the device list; its cnext/cprev head the unit chain
    cfginst insts;  // sentinel of the instance list (state CFGINST_SENTINEL)
    char name[CFG_NAMESZ];
    int32_t multi;      // 1: devices on more than one array or journal (seldevdata)
    int32_t pathid;     // 0, or 1..255 from TULVM_INSTP
    int32_t ctqmmode;   // 0 none, 1 run, 2 freeze/run
    int32_t ctqmintvl;  // -1 none
    cfggrp* lnext;      // linked group list; null when not a member
    cfggrp* lprev;
    cfgldevg ldevgs;          // sentinel of the LDEV-group list
    char lgname[CFG_NAMESZ];  // local group name of the first LDEV-group entry
};
static_assert(sizeof(cfggrp) == 968);
static_assert(offsetof(cfggrp, devs) == 16);
static_assert(offsetof(cfggrp, insts) == 616);
static_assert(offsetof(cfggrp, name) == 800);
static_assert(offsetof(cfggrp, multi) == 832);
static_assert(offsetof(cfggrp, lnext) == 848);
static_assert(offsetof(cfggrp, ldevgs) == 864);
static_assert(offsetof(cfggrp, lgname) == 936);

// ---- list heads ----------------------------------------------------------

// Sentinel of the main list (next/prev) and of the linked list (lnext/lprev).
cfggrp* cfg_grphead();
// Sentinel of the allowed-instance list (TULVM_ALLOW_INST entries).
cfginst* cfg_allowhead();

// Frees every group, device, instance and LDEV-group record and every
// allowed-instance entry, and leaves all lists empty. Tests only.
void cfgrec_reset();

// ---- records -------------------------------------------------------------

// Zeroed records with self-pointing (unlinked) links, or null when out of
// memory. cfgdev_new sets uid and serial to -1 and leaves the chain links
// null; cfginst_new sets the state to CFGINST_FREE.
cfgdev* cfgdev_new();
cfginst* cfginst_new();
cfgldevg* cfgldevg_new();
// Free a record that was never linked (a line that failed). Null is ignored.
void cfgdev_free(cfgdev* dev);
void cfginst_free(cfginst* inst);
void cfgldevg_free(cfgldevg* ent);

// Appends inst at the end of the allowed-instance list.
void cfg_addallow(cfginst* inst);

// ---- groups --------------------------------------------------------------

// The group of that name in the main list, or a new zeroed group appended at
// its end: empty device, instance and LDEV-group lists, instance sentinel
// state 1, device sentinel resv1 999999, unit chain empty, not on the linked
// list, CTQM interval -1. Out of memory: *status = 3 and null. A name of 32
// characters or more, or null, cannot be stored: *status = 2 and null.
cfggrp* tulvmcfg_getgrp(const char* name, int* status);

// Finds or creates the group, then appends dev (from cfgdev_new) at the end
// of its device list. 0, or -1 with *status set as by tulvmcfg_getgrp.
int tulvmcfg_adddev(const char* grpname, cfgdev* dev, int* status);

// Finds or creates the group, sets inst's state to 2 (in use) and appends it
// to the group's instance list. 0 or -1.
int tulvmcfg_addinst(const char* grpname, cfginst* inst, int* status);

// Finds or creates the group and sets its path id. 0 or -1.
int tulvmcfg_setpathid(const char* grpname, int32_t pathid, int* status);

// Finds or creates the group, appends ent to its LDEV-group list and, when
// the group's local group name is empty, copies the entry's into it. 0 or -1.
int tulvmcfg_addldevg(const char* grpname, cfgldevg* ent, int* status);

// Links an imported group (made by the caller, not on any list; its name is
// set to name when it differs). No main-list group of that name: appended to
// the main list. One exists, the linked list has none of that name and grp
// has no instance entry: appended to the linked list. Otherwise nothing
// changes (the caller keeps grp). Returns 0.
int tulvmcfg_linkgrp(const char* name, cfggrp* grp);

// A zeroed group with empty lists as tulvmcfg_getgrp makes it, on no list,
// or null when out of memory; cfggrp_free releases one that is on no list.
cfggrp* cfggrp_new(const char* name);
void cfggrp_free(cfggrp* grp);

// Name of the group after the named one in the main list (list 0) or the
// linked list (list 1); the first group's name when name is null; null after
// the last, when the named group is not on that list, or for another list.
// The text is the group's stored name.
const char* tulvmcfg_nextgrp(const char* name, int list);

// ---- group checks (end of the configuration read) ------------------------

// For every group of the main list (which = 0) or the linked list (1): sets
// the multi-array mark when its devices lie on more than one array (array
// serials of their units, so two units of one array count as one) or, among
// devices with a journal flag, carry a journal number other than the first
// device's. nunit is the number of unit ids (devices whose unit id lies
// outside 0..nunit-1 read as dead units). Returns 0, -1 for another which.
int seldevdata(cfggrp* head, int nunit, int which);

// For every group of the chosen list with a CTQM mode: builds the unit chain,
// one representative device per array serial (per array serial and journal
// number when the devices carry journal numbers), in order of first
// appearance. A group that mixes devices with and without journal numbers
// logs "ERROR: Both SEQ# with JNLG# and SEQ# without JNLG# are mixed in the
// group(%s) : devname(%s)\n" and fails (-1). Rebuilding a chain is allowed.
int setuidchain(cfggrp* head, int which);

// ---- device-record accessors ----------------------------------------------

// MU kind of a device (CFG_MU_*); 0 for null.
int32_t cfgdev_mukind(const cfgdev* dev);
// Partition number: the big-endian 16-bit value at bytes 382-383 of the
// device's LDEV information; 0 for null.
int32_t cfgdev_slprno(const cfgdev* dev);
