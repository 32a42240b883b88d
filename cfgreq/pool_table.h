// Pool information (GETPOOLINFO, opcode 0x81) in its four formats, the name
// of a pool's type, and the printer of one row of the pool table.
//
// The readers use the older frame: flag byte 0 (0x40 with an extension), -1
// at 196 and 228, 0xFF at 242, the pool id at 220, the unit at 232 and the
// unit's session at data 472-475; data byte 1 selects the format. None of
// them honours check-only mode. Each failure logs
// "[%s] L_CMD(<path>) ERROR :rc = %d\n" and returns the code.
#pragma once

#include <cstdint>

#include "cfgreq/request_frame.h"

enum : int {
    LCMD_POOLINFOSZ = 506,     // format-2 bytes a device record keeps
    LCMD_POOLENT = 80,         // format-3 entry
    LCMD_POOLPERPAGE = 4,      // format-3 entries a page (data 184-503)
    LCMD_POOL_OBJFMTCAP = 26,  // context objkind that adds the FMT_CAP column
};

enum : uint64_t {
    LCMD_POOL_HEXLDEV = 0x2000,      // LDEV# in hexadecimal
    LCMD_POOL_ALTVIEW = 0x40000000,  // the alternative capacity view
};

// The format-2 pool information of one device, laid out as the pair engine's
// device record keeps it: data bytes 0..505 of the reply, the serial the
// reply brought at 196, the unit of the device and the context it belongs to
// (whose authentication table gives the session; may be null).
struct lcmd_poolrec {
    uint8_t info[LCMD_POOLINFOSZ];
    int32_t serial;
    int32_t unit;
    lcmd_ctx* ctx;
};

// Format 0: 212 = 0; the 512 reply bytes into res->data. Path "GETPOOLINFO".
int lcmd_getpoolinfo_cfg(lcmd_res* res, int poolid, const char* caller);
// Format 1: 212 = res->pmsel; reply into res->data, srvserial, unitecho.
// Path "GETPOOLINFO/ZOTPM".
int lcmd_getpoolinfo_zotpm(lcmd_res* res, int poolid, const char* caller);
// Format 1 for a device: 212 = 0, the device's unit and its unit's session in
// dev->ctx; the 512 reply bytes into res->data (nothing else of res).
int lcmd_getpoolinfo_zotpm_dev(const lcmd_poolrec* dev, lcmd_res* res, int poolid,
                               const char* caller);
// Format 3, paged: 212 = res->pmsel; the first reply's data byte 38 is the
// number of pages (pages 1 .. n-1 are asked); res->list receives a table of
// (n + 1) x 4 entries of 80 bytes (calloc; the caller frees it, also after a
// failing later page, which keeps what was copied). res->data holds the last
// page, srvserial and unitecho its serial and unit. 0, -11, or the failing
// page's code (path "GETPOOLINFO/ZOTPM/FMT2").
int lcmd_getpoolinfo_zotpm_fmt2(lcmd_res* res, int poolid, const char* caller);
// Format 2 into a device record (for callers without the pair engine's
// reader): dev->info and dev->serial from the reply, with dev->unit and the
// session of dev->ctx sent. Path "GETPOOLINFO".
int lcmd_getpoolinfo_poolrec(lcmd_poolrec* dev, int poolid, const char* caller);

// The type name of dev's pool ("CW", "VB", "ZOP", "DM", "RT", "ZOT" or "-")
// into out (at least 4 bytes). A tiered pool whose record does not say
// whether it is real-time tiered reads format 1: with ctx through it on a
// private result record, without (ctx null: the marker form) through dev.
// 0; -46 when that read is needed and poolid is -1; or the read's code.
int lcmd_pooltype(lcmd_ctx* ctx, const lcmd_poolrec* dev, int poolid, char* out,
                  const char* caller);

// Prints dev's row of the pool table on standard output (while the message
// switch is on; the logic, reads included, runs whatever it is). With
// hdrcnt > 0 the header goes first and the counter becomes 0. mode != 0 asks
// the pool type without context and pool id. Returns the header counter, or
// the pool type's code after ending the row early with "\n".
int lcmd_prtpoolinfo(const char* caller, const lcmd_poolrec* dev, int pid, uint64_t flags,
                     lcmd_ctx* ctx, const void* unused, int mode, int hdrcnt);
