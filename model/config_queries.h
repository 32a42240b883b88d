// Configuration queries: how the rest of the instance looks at what the
// configuration reader built (config/config_reader.h) after the read. Plain
// lookups over the group lists of model/config_records.h; none allocates memory.
//
// Handles: a device handle is the cfgdev pointer, an instance handle the
// cfginst pointer; both stay valid for the life of the process.
//
// Group names: a group of the main list is found by its name. A group of the
// linked list shares its name with a main-list group and is found only when
// the caller passes the very text stored in that group (the name pointer that
// an iterator such as tulvmcfg_nextgrp handed out); any other text with that
// name finds the main-list group.
//
// Concurrency: the lists do not change after the read, except the instance
// states (one aligned int each), which the monitor and the message handlers
// change without a lock.
#pragma once

#include <cstdint>

#include "model/config_records.h"

// ---- groups and devices ------------------------------------------------------

// Group of that name in the main list (list 0) or the linked list (list 1).
cfggrp* tulvmcfg_findgrp(const char* name, int list);
// Linked-list group whose stored name is name itself, else the main-list group
// of that name, else null.
cfggrp* tulvmcfg_grpbyname(const char* name);
// First device of the group (dev null) or the device after dev; null after the
// last or when the group is missing.
cfgdev* tulvmcfg_nextdev(const char* grpname, const cfgdev* dev);
// The same along the group's unit chain (one representative per array, or per
// array and journal; only groups with a CTQM mode have one).
cfgdev* tulvmcfg_nextrep(const char* grpname, const cfgdev* dev);
// Device of a linked-list group whose stored name is name itself, else the
// first device of that name in the main list, else null.
cfgdev* tulvmcfg_finddev(const char* name);
cfgdev* tulvmcfg_finddev_main(const char* name);
cfgdev* tulvmcfg_finddev_linked(const char* name);
// Device of that name in the given group (found as tulvmcfg_grpbyname).
cfgdev* tulvmcfg_finddev_grp(const char* grpname, const char* name);
// Name of the group of the device that tulvmcfg_finddev finds; null when none.
const char* tulvmcfg_devgrpname(const char* devname);
// Name of the group whose device list holds dev (main list, then linked).
const char* tulvmcfg_recgrpname(const cfgdev* dev);
// Stored name / LDEV information of the device that tulvmcfg_finddev finds.
const char* tulvmcfg_devname(const char* name);
uint8_t* tulvmcfg_devldevinfo(const char* name);

// ---- device accessors (a null handle reads as 0 / null) ---------------------
int32_t cfgdev_uid(const cfgdev* dev);
int32_t cfgdev_port(const cfgdev* dev);
int32_t cfgdev_targ(const cfgdev* dev);
int32_t cfgdev_lun(const cfgdev* dev);
int32_t cfgdev_mun(const cfgdev* dev);
uint8_t* cfgdev_ldevinfo(cfgdev* dev);    // the 466 bytes
uint8_t* cfgdev_ldevinfo64(cfgdev* dev);  // byte 64 of them
// Big-endian 16-bit value at bytes 438-439 of the LDEV information.
int32_t cfgdev_monval(const cfgdev* dev);
// 64 when the device is a member of its group's unit chain, else 0.
int32_t cfgdev_isrep(const cfgdev* dev);
int32_t cfgdev_jnlflag(const cfgdev* dev);
int32_t cfgdev_jnlno(const cfgdev* dev);
int32_t cfgdev_resv(const cfgdev* dev);   // the field after the journal number (0)

// ---- partner instances -------------------------------------------------------

enum : int {
    CFG_NXI_NEXT = 10,  // free entry after inst, else from the start; then in use
    CFG_NXI_WRAP = 11,  // as NEXT, and at the list's end the first entry
    CFG_NXI_PLAIN = 12, // the entry after inst (the first when inst is null)
};

// The iteration over the group's instance list:
//  NEXT/WRAP: the first free (state 0) entry after inst, else the first free
//  one from the start; without any free entry the same for state 2 (in use).
//  A found entry answers (it may be inst itself). Otherwise, and always in
//  PLAIN mode, the entry after inst (the first for null). At the end of the
//  list null, except WRAP, which then answers the first entry.
// Null for a missing group or an empty list.
cfginst* tulvmcfg_nextinst(const char* grpname, const cfginst* inst, int mode);
cfginst* tulvnxhst(const char* grpname, const cfginst* inst);
cfginst* tulvmcfg_nextinst_wrap(const char* grpname, const cfginst* inst);
cfginst* tulvnxhstaddr(const char* grpname, const cfginst* inst);

// Finds in the group the entry with the same family, port and address as
// addr; sets its state and the state of every matching entry of every group
// of the main list. 0, or -1 when the group or the entry is missing.
int tulvmcfg_setinststat(const char* grpname, const cfg_sockaddr* addr, int32_t state);

// The group's current remote instance: tulvnxhst(group, null). Null without
// the group or an instance. (Debug-control sub-operation 8.)
cfginst* tulvmcfg_curinst(const char* grpname);

// Marks the current instance failed (-1) everywhere, takes the next one
// (wrapping) into use (2) everywhere and answers it; null when the group has
// no instance. With two instances the group alternates between them.
// (Debug-control sub-operation 9.)
cfginst* tulvmcfg_switchinst(const char* grpname);

// Texts of a socket address as the debug-control reply and the log show
// them: the dotted IPv4 text, or the IPv6 text (dl_inet_ntop), cut to
// addrsz - 1; the service name that the service database gives for the port,
// else the port number in decimal, cut to svcsz - 1. Both always terminated.
// A null addr gives two empty texts. Returns 0, or -1 for null addr.
int tulvmcfg_insttext(const cfg_sockaddr* addr, char* addrtext, int addrsz, char* svctext,
                      int svcsz);

// ---- monitor and CTQM settings -------------------------------------------------
const char* tulvmcfg_monip();     // address text of TULVM_MON, or "NONE"
const char* tulvmcfg_monsvc();    // service text
int32_t tulvmcfg_monpoll();
int32_t tulvmcfg_montimeout();
cfg_sockaddr* tulvmcfg_monaddr(); // the instance's own socket address

// The group's CTQM mode (0 none, 1 run, 2 freeze/run); 0 for every existing
// group while TULVM_CTQM_DISABLE is set (any value); -1 without the group.
int32_t tulvmcfg_ctqmmode(const char* grpname);
// The group's CTQM interval; -1 without the group.
int32_t tulvmcfg_ctqmintvl(const char* grpname);
// -1 without the group; with TULVM_CTQM_DISABLE set or mode 0: 128 when the
// group's multi-array mark is set, else 0; otherwise the mode.
int32_t tulvmcfg_ctqmstate(const char* grpname);
