// The pair group context: one pairgrp for the group a pair-operation request
// names, one pairdev per device of the group, and per side a list of
// dkcnode records, one per array (and journal) met on that side.
//
// Local and remote halves are one struct each (pairside, pairgrp_side),
// indexed by side (PS_L, PS_R): a field the design calls pd_l<x> / pd_r<x>
// is pd_side[PS_L].<x> / pd_side[PS_R].<x>, and pg_l<x> / pg_r<x> is
// pg_side[s].<x>. Code that works on either side takes the side as an
// argument.
//
// Life: pairgrp_open (or pairgrp_open_cas) builds the context from the
// local instance's configuration stream (L_RDCFG); the queries
// (pairops/pair_queries.h) fill both halves of each device, the checks
// (pairops/consistency_checks.h) read them; pairgrp_free releases it, also
// after a failed open (null, or a partly built context). Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cfgreq/ldev_requests.h"
#include "pairops/pair_request.h"

enum pair_side : int {
    PS_L = 0,  // the local instance's side
    PS_R = 1,  // the partner instance's side
    PS_NSIDES = 2,
};

enum : int {
    PAIRDEV_LDEVSZ = 466,     // LDEV information block
    PAIRDEV_INFOSZ = 506,     // journal-group and pool information
    PAIRDEV_SEQSZ = 404,      // sequence data
    PAIRDEV_CTQMSZ = 406,     // sync-point data block
    PAIRDEV_IDSZ = 14,        // volume identifiers
    PAIRGRP_IDENTSZ = 33,     // pg_lident / pg_rident: 32 bytes and a NUL
    PAIRGRP_MAXDEVS = 65536,  // longest configuration stream an open accepts
};

// One array (and journal) met on one side.
struct dkcnode {
    dkcnode* dn_next;
    dkcnode* dn_prev;
    int32_t dn_serial;  // array serial
    int32_t dn_devix;   // index of the device whose entry created the node
    int32_t dn_mark;    // set by the state-change requests in collect mode
    int32_t dn_jnlid;
    uint8_t dn_jgiven;  // nonzero when the configuration entry names a journal
    uint8_t dn_cstat[4];
};

// One side of a device: configuration entry, pair status reply (spNNN: data
// byte NNN of the SHOWPAIR reply), LDEV information (glNNN: byte NNN of the
// GETLDEV block) and the later queries' results.
struct pairside {
    // status group (pairstat_norm; -1 none), raw status 0..14 (-1 none),
    // fence level, volume type (0 P-VOL, 1 S-VOL, 2 SMPL)
    int32_t stat, stcode, fence, voltype;
    int32_t ser1, ser2;  // the two serials of the pair status reply
    // configuration entry
    int32_t serial, cfgval, port, targ, lun, mun;
    int32_t cfgw1, cfgw2;
    int32_t unit;     // unit index of the entry (bounded by lcmd_authrow before use)
    int32_t cfgv3;    // target-numbering mode of the port, or 100
    int32_t savedmu;  // configured MU saved before a SHOWPAIRP echo replaced mun; -1
    int32_t jnlid;    // journal id of the entry
    uint8_t cfgattr, cfgmu, jgiven, jnl, multidkc;
    uint8_t crflag;  // set by the create requests
    // pair status reply
    int32_t sp18, sp32, sp92, sp94, sp96, sp97, sp98, sp100, sp101, sp102;
    uint8_t sp40, sp41, sp50, sp104, sp105, sp120, sp121, sp122, sp123;
    uint8_t sp161, sp163, sp214, sp251, sp296;
    int32_t sp162, sp164, sp246, sp247, sp250;
    uint16_t sp434;
    uint8_t attr;    // data byte 42: bit 7 journal volume, bit 0 CTG of a sync pair
    uint8_t ctg;     // data byte 43
    uint8_t jnlgid;  // data byte 160
    uint8_t repb97;  // body byte 97: nonzero when the instance refuses the device
    char sp60[13];   // product text, at most 12 characters
    char sp168[32];  // text, always terminated
    char peer1[32], peer2[32], peer3[64];
    uint8_t sp425[9];
    uint8_t id1[PAIRDEV_IDSZ], id2[PAIRDEV_IDSZ];
    // LDEV information
    uint8_t ldev[PAIRDEV_LDEVSZ];
    int32_t glval;   // AL-PA byte of the port (block byte 258)
    uint16_t gl268;  // host-group LUN
    int32_t gl382, gl434, gl436, gl438;
    uint64_t cap1, cap2;  // local side only
    uint8_t mudata;       // lb_mu of the GETLDEV reply, sent back by the state changes
    uint8_t maxmu_rc, maxmu_lc;
    // journal, pool, sequence and sync-point data (later queries)
    int32_t jnlword, poolword, repser, repunit;
    uint8_t jnlinfo[PAIRDEV_INFOSZ];
    uint8_t poolinfo[PAIRDEV_INFOSZ];
    uint8_t seqdata[PAIRDEV_SEQSZ];
    uint8_t ctqm[PAIRDEV_CTQMSZ];
};

struct pairdev {
    char pd_name[32];
    uint8_t pd_mode;  // rq_mode: bit 0 local-copy instance
    pairside pd_side[PS_NSIDES];
    // hard data
    uint8_t pd_hd0, pd_hd16, pd_hd24, pd_hd32, pd_hd12, pd_hd38, pd_hd62, pd_hd68;
    int32_t pd_hd64;
    uint64_t pd_hd2, pd_hd8;
    int32_t pd_hd40[4];
    // LDEV mapping record (cfgreq/ldev_requests.h); its ext is pd_ext: the
    // extension word of the next by-address, journal or pool request (-1 none)
    lcmd_pairmap pd_map;
    void* pd_reqlink;
    void* pd_cfglink;
};

struct pairgrp_side {
    char ident[PAIRGRP_IDENTSZ];  // name text of that side's configuration, terminated
    int32_t ctgid;                // consistency-group id obtained (-1)
    int32_t maxctg;               // largest consistency-group id of the array (-1)
    int32_t grpctg;               // CTG found in use by the group operations (-1)
    dkcnode nodes;                // head of the node list
};

struct pairgrp {
    int32_t pg_devcnt;
    char pg_name[32];
    pairop_req* pg_req;  // not owned
    const char* pg_cmd;  // not owned; heads every log line
    pairgrp_side pg_side[PS_NSIDES];
    int32_t pg_refctg, pg_refkind, pg_dsgctgid;
    int32_t pg_qfirst;  // 255
    uint8_t pg_qcollect, pg_qrecorded, pg_qside, pg_qflag;
    int32_t pg_opval, pg_opstate;
    pairdev* pg_devs;  // owned
};

// Opens the context of the group the request names (rq_group; rq_pairvol
// unless rq_kind is RQK_GROUP) from the local instance's L_RDCFG stream: a
// count pass, then a second pass that fills the devices. 0 with the new
// context in *out, or a negative code:
//  -3   the group or pair-volume name does not fit the request's 32-byte
//       field (logged; nothing sent);
//  -9   the group name of the stream's last reply is not the requested one;
//  -11  out of memory: *out null, except when a node could not be made
//       (the partly built context is left in *out; the rest of the stream
//       is read first);
//  -30  the second pass did not give the counted entries ending with
//       0x100 (a restart, an early or a missing end);
//  the cm_sndrcv / cm_rcv code of a failed exchange.
// Every failure other than a failed node logs "[%s] L_RDCFG ERROR :rc = %d\n"
// when an exchange or the second pass failed, frees what was built and
// leaves *out null. The open never reads more replies than its first count.
int pairgrp_open(pairgrp** out, pairop_req* req, const char* cmd);
// The context of the cascaded group: rq_group and rq_pairvol of req[1];
// rq_kind, rq_mode, rq_mu and rq_flags of req[0]. No ident is kept, device
// 0 is marked as having opened a node, the largest CTG ids stay 0.
int pairgrp_open_cas(pairgrp** out, pairop_req* req, const char* cmd);
// Releases the device array, every node of both lists and the context; null
// does nothing.
void pairgrp_free(pairgrp* g);

// First node of head's list, in creation order, with that serial, the same
// bit 0 of the journal-given byte and, when that bit is set, the same
// journal id; null when none.
dkcnode* dkcnode_find(dkcnode* head, int32_t serial, uint8_t jgiven, uint8_t jnlid);
dkcnode* dkcnode_sfind(pairgrp* g, int side, int32_t serial, uint8_t jgiven, uint8_t jnlid);
inline dkcnode* dkcnode_lfind(pairgrp* g, int32_t serial, uint8_t jgiven, uint8_t jnlid) {
    return dkcnode_sfind(g, PS_L, serial, jgiven, jnlid);
}
inline dkcnode* dkcnode_rfind(pairgrp* g, int32_t serial, uint8_t jgiven, uint8_t jnlid) {
    return dkcnode_sfind(g, PS_R, serial, jgiven, jnlid);
}
// Makes a zeroed node for (serial, jgiven, jnlid) created by device devix and
// puts it right behind the head of the side's list. Null when out of memory.
dkcnode* dkcnode_add(pairgrp* g, int side, int32_t serial, uint8_t jgiven, uint8_t jnlid,
                     int32_t devix);

// Process-wide state of this module: the allocator of contexts, device
// arrays and nodes (calloc; tests make it fail).
struct pairgrp_state {
    void* (*alloc)(size_t count, size_t size);
};
extern pairgrp_state pairgrp_st;
// Test seam: calloc again.
void pairgrp_reset();

// ---- accessors by device index (0 <= i < pg_devcnt; not checked) ------------
inline pairside& pairgrp_dside(pairgrp* g, int i, int s) {
    return g->pg_devs[i].pd_side[s];
}
int32_t pairgrp_stat(pairgrp* g, int i, int s);
int32_t pairgrp_stcode(pairgrp* g, int i, int s);
// The fence level; a journal volume (attr bit 7) on a remote-copy instance
// (pd_mode bit 0 clear) is ASYNC: 4 is stored and returned.
int32_t pairgrp_fence(pairgrp* g, int i, int s);
int32_t pairgrp_voltype(pairgrp* g, int i, int s);
// The big-endian LDEV count at the head of the side's LDEV information; 0:
// the volume does not exist.
int32_t pairgrp_ldevcnt(pairgrp* g, int i, int s);
// Port name text of the side's port code and unit (port_names' static buffer).
const char* pairgrp_portname(const pairdev* dv, int s);

inline int32_t pairgrp_lstat(pairgrp* g, int i) {
    return pairgrp_stat(g, i, PS_L);
}
inline int32_t pairgrp_rstat(pairgrp* g, int i) {
    return pairgrp_stat(g, i, PS_R);
}
inline int32_t pairgrp_lstcode(pairgrp* g, int i) {
    return pairgrp_stcode(g, i, PS_L);
}
inline int32_t pairgrp_rstcode(pairgrp* g, int i) {
    return pairgrp_stcode(g, i, PS_R);
}
inline int32_t pairgrp_lfence(pairgrp* g, int i) {
    return pairgrp_fence(g, i, PS_L);
}
inline int32_t pairgrp_rfence(pairgrp* g, int i) {
    return pairgrp_fence(g, i, PS_R);
}
inline int32_t pairgrp_lvoltype(pairgrp* g, int i) {
    return pairgrp_voltype(g, i, PS_L);
}
inline int32_t pairgrp_rvoltype(pairgrp* g, int i) {
    return pairgrp_voltype(g, i, PS_R);
}
inline int32_t pairgrp_lldevcnt(pairgrp* g, int i) {
    return pairgrp_ldevcnt(g, i, PS_L);
}
inline int32_t pairgrp_rldevcnt(pairgrp* g, int i) {
    return pairgrp_ldevcnt(g, i, PS_R);
}
inline const char* pairgrp_lportname(const pairdev* dv) {
    return pairgrp_portname(dv, PS_L);
}
inline const char* pairgrp_rportname(const pairdev* dv) {
    return pairgrp_portname(dv, PS_R);
}

// Fills side s of device i from a configuration entry (the local stream or
// the partner's R_RDCFG answer): the entry fields, savedmu -1, the attribute
// bits (cfgmu only while rq_mu is -1), the journal flag, and the node rule
// (a new node marks the device with cfgattr 0x40). pd_name and pd_mode are
// set from the entry and the request. 0, or -11 when a node could not be made.
struct rdcfg_entry;
int pairdev_fillcfg(pairgrp* g, int i, int s, const rdcfg_entry& e);
