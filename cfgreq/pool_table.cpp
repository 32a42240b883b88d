// Pool information readers, pool type and the pool table row (see pool_table.h).
#include "cfgreq/pool_table.h"

#include <cinttypes>
#include <cstring>

#include "cfgreq/paged_lists.h"
#include "cfgreq/request_table.h"
#include "model/user_files.h"
#include "platform/command_messages.h"
#include "protocol/exit_codes.h"

namespace {

// The older frame of the pool readers on top of the row's: flag byte 0, no
// port, the pool id where an LDEV would go.
void poolframe(lcmd_req* q, int id, lcmd_res* res, int poolid, int fmt, int32_t sel) {
    // Builds the frame from the row first, so the assignments below override what it set. The
    // format byte comes last because lcmd_req_page clears the data area.
    lcmd_req_start(q, id, res);
    q->sp.flags = 0;
    q->sp.port = 0;
    q->sp.ldev = static_cast<uint16_t>(poolid);
    q->sp.lun = sel;
    lcmd_req_page(q, 0);
    lw_be(&q->w, 1, static_cast<uint8_t>(fmt), 1);
}

// The unit and session of a device record instead of the context's.
void devframe(lcmd_req* q, const lcmd_poolrec* dev) {
    q->sp.unit = dev->unit;
    // The session is looked up by the device's own unit. A record without a context gets no
    // session and ext -1.
    q->sp.sessrec = dev->ctx != nullptr ? lcmd_authrow(dev->ctx->authtbl, dev->unit) : nullptr;
    q->sp.ext = dev->ctx != nullptr ? dev->ctx->ext : -1;
}

// Repeats the format byte on each later page, since the engine clears the data area before calling
// this.
void fmt3fill(lcmd_req* q, int, const void*) {
    lw_be(&q->w, 1, 3, 1);
}

// Format 3 seen by the paging engine: one page of four entries is one item,
// the item count is the page count at data 38; the table keeps a spare page.
constexpr lcmd_pagedesc kFmt3 = {
    -1,                              // laterrow
    LPS_COUNT,                       // page count as the item count
    38,                              // countoff
    1,                               // countwidth
    0,                               // pgoff
    0,                               // pgwidth
    1,                               // perpage: one page-sized item
    LCMD_POOLENT* LCMD_POOLPERPAGE,  // entsize
    184,                             // entoff
    0,                               // slot
    0,                               // tblent
    LPA_NEEDED,                      // pages 1 .. n - 1
    LPF_KEEP,                        // a failing page keeps the table
    false,                           // emptyzero
    nullptr,                         // entry
};

// Reads n bytes, high byte first, for n up to 8: 01 00 gives 256.
uint64_t be(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

const char* bmtext(const uint8_t* b) {
    static constexpr const char* kBm[] = {"FB", "PB", "PF", "NB"};
    if (b[48] == 0 && b[49] == 0) return "- ";
    // Two bytes holding 1 or 2 combine into an index: (1,1) gives 0, FB; (2,1) gives 1, PB; (1,2)
    // gives 2, PF; (2,2) gives 3, NB. A sum outside 0 to 3 prints the dash.
    const int v = b[48] + 2 * b[49] - 3;
    return v >= 0 && v <= 3 ? kBm[v] : "- ";
}

const char* polstext(uint8_t st) {
    static constexpr const char* kPols[] = {"POLN", "POLF", "POLS", "POLE"};
    return st >= 1 && st <= 4 ? kPols[st - 1] : "   -";
}

}  // namespace

int lcmd_getpoolinfo_cfg(lcmd_res* res, int poolid, const char* caller) {
    lcmd_req q;
    poolframe(&q, LR_GETPOOLINFO_CFG, res, poolid, 0, 0);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_getpoolinfo_zotpm(lcmd_res* res, int poolid, const char* caller) {
    lcmd_req q;
    // Format 1, with the caller's pmsel carried in the frame's lun field.
    poolframe(&q, LR_GETPOOLINFO_ZOTPM, res, poolid, 1, res->pmsel);
    return lcmd_req_send(&q, res, caller);
}

int lcmd_getpoolinfo_zotpm_dev(const lcmd_poolrec* dev, lcmd_res* res, int poolid,
                               const char* caller) {
    lcmd_req q;
    // There is no result record to start from, so devframe supplies unit and session. Clearing the
    // page again drops the format byte, which is why it is written a second time.
    poolframe(&q, LR_GETPOOLINFO_ZOTPM_DEV, nullptr, poolid, 1, 0);
    devframe(&q, dev);
    lcmd_req_page(&q, 0);
    lw_be(&q.w, 1, 1, 1);
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    memcpy(res->data, q.m.lm_body.lb_data, LCMD_DATASIZE);
    return 0;
}

int lcmd_getpoolinfo_zotpm_fmt2(lcmd_res* res, int poolid, const char* caller) {
    lcmd_req q;
    poolframe(&q, LR_GETPOOLINFO_ZOTPM_FMT2, res, poolid, 3, res->pmsel);
    // The engine counts pages as items; the result's count is not the page count.
    const int32_t count = res->count;
    // With 3 at data 38 the engine allocates 4 page-sized items and asks for pages 1 and 2,
    // leaving the spare one zeroed. If a later page fails, res->list keeps the pages read so far
    // and still has to be freed.
    int rc = lcmd_pages(&kFmt3, &q, fmt3fill, nullptr, res, &res->list, caller, false);
    // Put back on failure too, because the engine overwrites it with its own item count.
    res->count = count;
    // q holds the last reply received, so with several pages this is the last page, not the first.
    if (rc == 0) memcpy(res->data, q.m.lm_body.lb_data, LCMD_DATASIZE);
    return rc;
}

int lcmd_getpoolinfo_poolrec(lcmd_poolrec* dev, int poolid, const char* caller) {
    lcmd_req q;
    poolframe(&q, LR_GETPOOLINFO_POOLREC, nullptr, poolid, 2, 0);
    devframe(&q, dev);
    lcmd_req_page(&q, 0);
    lw_be(&q.w, 1, 2, 1);
    int rc = lcmd_req_xchg(&q, caller);
    if (rc < 0) return rc;
    // This copy is what lcmd_pooltype and lcmd_prtpoolinfo decode by offset. A failed exchange
    // leaves the record unchanged.
    memcpy(dev->info, q.m.lm_body.lb_data, sizeof dev->info);
    dev->serial = q.m.lm_body.lb_serial;
    return 0;
}

int lcmd_pooltype(lcmd_ctx* ctx, const lcmd_poolrec* dev, int poolid, char* out,
                  const char* caller) {
    // out needs 4 bytes, three letters and the terminator, and is written only on success. When
    // byte 1 is neither 0 nor 1 the type stays a dash.
    const uint8_t* b = dev->info;
    const char* name = "-";
    if (b[1] == 0) {
        name = b[33] != 0 ? "VB" : "CW";
    } else if (b[1] == 1 && b[2] == 0) {
        name = b[36] != 0 && b[88] == 1 ? "DM" : "ZOP";
    } else if (b[1] == 1) {
        bool tier = false;
        // A nonzero byte 37 settles the type from the record, where only 1 means RT. Zero leaves
        // it open, and the array is asked with format 1.
        if (b[37] != 0) {
            tier = b[37] == 1;
        } else {
            // Pool id -1 says that no request may be sent, so an open type ends here.
            if (poolid == -1) return EX_ENOSUP;
            lcmd_res r;
            memset(&r, 0, sizeof r);
            r.ctx = ctx;
            // Without a context the request runs under the device record's unit and session.
            int rc = ctx != nullptr ? lcmd_getpoolinfo_zotpm(&r, poolid, caller)
                                    : lcmd_getpoolinfo_zotpm_dev(dev, &r, poolid, caller);
            if (rc < 0) return rc;
            tier = r.data[37] != 0;
        }
        name = tier ? "RT" : "ZOT";
    }
    strcpy(out, name);
    return 0;
}

int lcmd_prtpoolinfo(const char* caller, const lcmd_poolrec* dev, int pid, uint64_t flags,
                     lcmd_ctx* ctx, const void*, int mode, int hdrcnt) {
    const uint8_t* b = dev->info;
    const bool alt = (flags & LCMD_POOL_ALTVIEW) != 0;
    // A skipped row returns hdrcnt unchanged, so a pending header is still printed above the next
    // row shown.
    if (b[0] == 0 || (alt && (b[36] == 0 || b[90] == 0))) return hdrcnt;
    const bool fmtcap = ctx != nullptr && ctx->objkind == LCMD_POOL_OBJFMTCAP;
    if (hdrcnt > 0) {
        ctl_outf(
            "PID  POLS U(%%)  LCNT SSCNT Available(MB) Capacity(MB) Snap_Used(MB) TL_CAP(MB) BM  "
            "TR_CAP(MB)  RCNT   Seq# Num LDEV# W(%%) H(%%) STIP    VCAP(%%) TYPE PM PT  POOL_NAME");
        if (fmtcap) ctl_outf("                         FMT_CAP(MB)");
        ctl_outf("\n");
        hdrcnt = 0;
    }
    const bool full = b[1] == 1;
    const bool ext = b[36] != 0;
    // The alternate view's byte is one higher than the percentage, since 0 there means no value: 1
    // prints as 0, 51 as 50.
    const int used = alt ? b[90] - 1 : b[7];
    const uint64_t avail = alt ? be(b + 100, 6) : be(b + 26, 6);
    const uint64_t cap = alt ? be(b + 92, 6) : be(b + 42, 6);
    // Keeps the sign of a 32-bit field: FF FF FF FF prints as -1.
    const auto i32 = [&](int off) { return static_cast<int32_t>(be(b + off, 4)); };

    // The number at offset 20 goes under LCNT for these pools and under SSCNT for the others. Each
    // branch pads the missing column with a dash to keep the row aligned.
    if (full) {
        ctl_outf("%03d  %4s %3d %6d", pid, polstext(b[0]), used, i32(20));
        if (ext && b[198] == 1)
            ctl_outf(" %5d", i32(200));
        else
            ctl_outf("     -");
    } else {
        ctl_outf("%03d  %4s %3d", pid, polstext(b[0]), used);
        ctl_outf("      - %5d", i32(20));
    }
    ctl_outf("  %12" PRIu64 " %12" PRIu64, avail, cap);
    // Byte 198 equal to 1 marks the snapshot fields as present, both the count at 200 and this
    // amount. The alternate view leaves the amount out.
    if (full && ext && b[198] == 1 && !alt)
        ctl_outf("  %12" PRIu64, be(b + 206, 6));
    else
        ctl_outf("             -");
    if (full) {
        ctl_outf(" %10" PRIu64 " %-2s", be(b + 14, 6), bmtext(b));
        if (ext)
            ctl_outf(" %11" PRIu64 " %5d", be(b + 80, 6), static_cast<int>(be(b + 86, 2)));
        else
            ctl_outf("           -     -");
    } else {
        ctl_outf("          - - ");
        ctl_outf("           -     -");
    }
    ctl_outf(" %6d %3d", dev->serial, static_cast<int>(be(b + 50, 2)));
    const int ldev = static_cast<int>(be(b + 52, 2));
    if (flags & LCMD_POOL_HEXLDEV)
        ctl_outf(" %5x", static_cast<unsigned>(ldev));
    else
        ctl_outf(" %5d", ldev);
    if (full && b[4] != 0)
        ctl_outf("  %3d", b[4]);
    else
        ctl_outf("    -");
    if (b[6] != 0)
        ctl_outf("  %3d", b[6]);
    else
        ctl_outf("    -");
    if (full && ext && b[199] == 1)
        ctl_outf(" YES");
    else if (full && ext && b[199] == 2)
        ctl_outf(" NO ");
    else
        ctl_outf(" -  ");
    // The top bit of byte 8 says whether a limit is present; a limit of 0xFFFF means none applies.
    if (full && (b[8] & 0x80) != 0) {
        const int vcap = static_cast<int>(be(b + 10, 2));
        if (vcap == 0xFFFF)
            ctl_outf("   UNLIMITED");
        else
            ctl_outf("   %9d", vcap);
    } else {
        ctl_outf("           -");
    }
    ctl_outf(" %4s", b[3] == 0 ? "OPEN" : "M/F ");
    // Both forms fill three columns, so the type lines up after them.
    if (b[33] != 0)
        ctl_outf(" %2s", b[32] == 1 ? "ST" : "NT");
    else
        ctl_outf(" %c ", b[32] == 1 ? 'S' : 'N');

    char type[4];
    // A nonzero mode passes no context and id -1, so printing sends no request. Otherwise a
    // request may go out while the row is half printed.
    const int rc = mode != 0 ? lcmd_pooltype(nullptr, dev, -1, type, caller)
                             : lcmd_pooltype(ctx, dev, pid, type, caller);
    if (rc < 0) {
        // Closes the half-printed row. The caller gets a negative code instead of a header count
        // and has to tell them apart.
        ctl_outf("\n");
        return rc;
    }
    ctl_outf(" %-3s", type);

    // The extra zeroed byte terminates a name that fills all 32 bytes.
    char name[33] = {};
    memcpy(name, b + 472, 32);
    const char* shown = name[0] != 0 ? name : "-";
    // The name is padded only when the FMT_CAP column follows it; otherwise it ends the row.
    if (fmtcap) {
        ctl_outf(" %-32s", shown);
        if (ext && b[219] != 0)
            ctl_outf(" %12" PRIu64, be(b + 222, 6));
        else
            ctl_outf("            -");
    } else {
        ctl_outf(" %s", shown);
    }
    ctl_outf("\n");
    return hdrcnt;
}
