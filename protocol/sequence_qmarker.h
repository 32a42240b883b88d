// What an array answers about its consistency groups: the sequence table
// read by the sync-point wait, the Q-Marker state of one volume, and the
// Q-Marker order written to a volume. Offsets are data-area offsets of the
// request (lcmd_body::lb_data); multi-byte numbers are big-endian.
//
// Sequence table (GETSEQDATA, codes 34..37, page p = code - 34): data byte 0
// the volume's CTGID, 1 non-zero when the volume is in a consistency group,
// 3-6 the volume's current sequence, then 64 entries of 6 bytes at 7 + 6e for
// CTGIDs 64p + e: state (1 active), INC, sequence.
//
// Q-Marker state (GETCTQMDATA, code 38; code 17 travels as 38 with data byte
// 4 = 1, the lock flag): status of the group at this volume (BITMAPSTAT of the
// P-VOL side: 1 NML, 2 NSUS), INC, sent (latest) and committed markers,
// PROMOSTAT of the P-VOL side (1: a marker can be committed), the S-VOL
// side's BITMAPSTAT, received marker (0xFFFFFFFF: none pending), written-out
// marker and PROMOSTAT, kind and lock bytes.
//
// Q-Marker order (SETCTQMORDER, code 39, written and never read back): order
// code, value byte and marker; the request path sets data bytes 468-471 to
// 0xFF on this write.
#pragma once

#include <cstdint>

enum : int {
    // ---- sequence table ----
    SEQ_CODE = 34,  // page 0; page p is SEQ_CODE + p
    SEQ_REQSZ = 404,
    SEQ_NPAGES = 4,
    SEQ_PAGEENT = 64,  // entries per page
    SEQ_NCTG = 256,    // CTGIDs 0..255
    SEQ_CTGID = 0,
    SEQ_INCTG = 1,
    SEQ_CURSEQ = 3,  // 4 bytes
    SEQ_ENTRIES = 7,
    SEQ_ENTSZ = 6,
    SEQ_PAGESZ = SEQ_PAGEENT * SEQ_ENTSZ,  // 384 bytes: data 7..390 of a page
    SEQ_ENT_STATE = 0,
    SEQ_ENT_INC = 1,
    SEQ_ENT_SEQ = 2,  // 4 bytes
    SEQ_ACTIVE = 1,

    // ---- Q-Marker state ----
    QM_CODE_LOCK = 17,  // read with the lock flag
    QM_CODE = 38,
    QM_REQSZ = 406,
    QM_RSV0 = 0,
    QM_STATUS = 1,
    QM_INC = 2,
    QM_SENT = 3,  // 4 bytes
    QM_CMMT = 7,  // 4 bytes
    QM_PPROMO = 11,
    QM_LOCKFLAG = 4,  // request: 1 = read with the lock flag (code 17)
    QM_RSV391 = 391,  // 3 bytes, of which:
    QM_SBITMAP = 392,
    QM_RECV = 394,    // 4 bytes
    QM_RSV398 = 398,  // 4 bytes:
    QM_SDFW = 398,
    QM_SPROMO = 402,
    QM_KIND = 404,
    QM_LOCK = 405,

    // ---- Q-Marker order ----
    QMO_CODE = 39,
    QMO_REQSZ = 472,
    QMO_ORDER = 1,
    QMO_VALUE = 4,
    QMO_MARKER = 5,     // 4 bytes
    QMO_TRAILER = 468,  // 4 bytes of 0xFF on the wire
};

static_assert(SEQ_ENTRIES + SEQ_PAGESZ == 391);
static_assert(SEQ_NPAGES * SEQ_PAGEENT == SEQ_NCTG);
static_assert(QM_LOCK < 512 && QMO_TRAILER + 4 <= 512);

// Q-Marker order codes.
enum : int {
    QMO_FREEZE = 1,     // before the marker in FRZ/RUN
    QMO_RUN = 2,        // the marker in RUN
    QMO_RESUME = 4,     // the marker after order 1 in FRZ/RUN
    QMO_COMMIT = 5,     // commit a marker
    QMO_SUSPEND = 6,    // suspend (value 8)
    QMO_RSV7 = 7,       // named, never sent
    QMO_PRESUSP = 8,    // before the suspension when the kind byte is 1
    QMO_SUSPALL = 106,  // sent as order 6, to every volume
};
