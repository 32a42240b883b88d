// A cascaded create pairs two remote volumes: the remote volume of device i
// of the main context A (the future P-VOL) and the remote volume of device
// i of the cascade context B (the future S-VOL). pairgrp_copyrdev puts B's
// remote half into A's local half, so that A's record then describes the
// new pair as an ordinary local-remote record does, and the checks below
// judge it as the ordinary checks (pairops/consistency_checks.h) judge
// theirs, naming the device by the cascade volume's configuration name
// (pd_lpeer2 after the copy). Each check logs one line headed by pg_cmd and
// returns 0 or a negative EX_ code.
#pragma once

#include <cstddef>

#include "pairops/group_context.h"

// How one field of a side travels from B's remote half to A's local half.
enum copyrdev_how : int {
    CRD_PLAIN = 0,  // every byte
    CRD_TEXT,       // a text cut to len - 1 characters, terminated
    CRD_NULFILL,    // bytes up to the first NUL, zeros behind it
    CRD_IFSET,      // every byte, only when B's first byte is nonzero
};
struct copyrdev_row {
    const char* name;  // the field as the logs and tests name it
    size_t off;        // offset in pairside
    size_t len;
    copyrdev_how how;
};
// The copied fields, one row each; every pairside field not in it stays.
extern const copyrdev_row copyrdev_tbl[];
extern const size_t copyrdev_rows;

// Copies device i's remote half of b into the local half of a by
// copyrdev_tbl; a's remote half and every other field stay. Returns 0.
int pairgrp_copyrdev(pairgrp* a, pairgrp* b, int i);

// The cascade volume (local half after the copy) is paired but neither an
// S-VOL nor against a remote P-VOL: -27 (EX_INCSTG).
int chk_voltype_cas(pairgrp* g, int i);
// A paired cascade volume's fence differs from rq_fence: -27.
int chk_fence_cas(pairgrp* g, int i);
// A paired cascade volume of another kind (-20, EX_ENQVOL) or another CTG
// (-42, EX_ENQCTG) than the first paired one (pg_refkind, pg_refctg).
int chk_ctgid_cas(pairgrp* g, int i);
// Volume sizes of both halves. -44 (EX_ENQSIZ).
int chk_volsize_cas(pairgrp* g, int i);
// The remote MU number: a remote-copy MU other than 0 needs journals; then
// within the array's limit. -36 (EX_INVMUN).
int chk_muno_cas(pairgrp* g, int i);
