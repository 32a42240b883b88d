// Event wait and volume check of twinhold and twinprobe: one class-11
// request to the local instance, the reply's results copied into the command
// record, the status lines and the command's result.
#include "front/status/volume_check.h"

#include <cstring>

#include "front/loop/command_loop.h"
#include "front/status/command_routines.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"
#include "protocol/pair_status.h"

// One command record goes through three stages here: its names and options are packed into a
// request, the reply that overwrites that request is unpacked back into the record, and a result
// function turns the record into a printed line and an exit value. ppevt_volchk drives the order,
// and the result functions read only the record, so they depend on the unpacking having run. The
// status arrives as a bitmap with one bit per raw status, which is compared with the row bitmaps
// of pairstat_tbl to choose a name or a code.
static_assert(WTEVT_DEVNAMEOFF == offsetof(wtevt_req, devname));
// The space for the pair volume name ends exactly where statmask begins, so a name shorter than
// WTEVT_DEVNAMESZ cannot spill into the mask that is stored after it.
static_assert(WTEVT_DEVNAMEOFF + WTEVT_DEVNAMESZ == offsetof(wtevt_req, statmask));
static_assert(offsetof(wtevt_req, grpname) + sizeof(wtevt_req::grpname) == WTEVT_DEVNAMEOFF);

namespace {

// These values are used directly as indexes into pairstat_tbl, so their order has to follow the
// order of its rows.
enum : int { ROW_SMPL = 0, ROW_COPY, ROW_PAIR, ROW_PSUS, ROW_PSUSE, ROW_PSUE, ROW_UDEF, ROW_SSUS };

constexpr uint32_t RAW_PAIRJNL = 1u << 12;  // raw status 12: PAIR of a journal volume
constexpr uint32_t RAW_SUSJNL = 1u << 13;   // raw status 13: PSUS of a journal volume
// Fixed addends of the encoded status beside the status codes of the table.
constexpr int ENC_PAIRJNL = 7;
constexpr int ENC_SUSJNL = 8;
constexpr int ENC_OTHER = 9;

// True when at least one bit of e belongs to the row, even if other bits do not.
bool shares(uint32_t e, int row) {
    return (e & pairstat_tbl[row].bitmap) != 0;
}
// True when e has no bit outside the row. An empty bitmap therefore passes for each row, which
// makes the order of the callers' tests matter.
bool within(uint32_t e, int row) {
    return (e & ~pairstat_tbl[row].bitmap) == 0;
}

// Fences that place a volume in a consistency group or a journal.
bool ctgfence(int fence) {
    return fence == 4 || fence == 14 || fence == 10 || fence == 11 || fence == 12;
}

// Extra addend of the encoded status, non-zero only for a remote copy (bit 0 of copymode clear)
// whose volume is a P-VOL or S-VOL with fence 4 or 14.
int jnladdend(const ppevt_cmd* cmd) {
    if (cmd->copymode & 1) return 0;
    if (cmd->volstat != 2 && cmd->volstat != 3) return 0;
    return (cmd->fence == 4 || cmd->fence == 14) ? PPEVT_JNLADD : 0;
}

const char* volname(int r) {
    return r == 1 ? "SMPL" : r == 2 ? "P-VOL" : "S-VOL";
}

// The reading of a suspended or paired state: the plain name, or the names of
// all statuses when the journal-variant names were asked for.
const char* holdname(uint32_t e, int row) {
    return ppevt_dspside ? stattostr(e) : pairstat_tbl[row].name;
}

int hold_result(const char* prog, const ppevt_cmd* cmd) {
    // With a real time-out, a successful reply already means the wait ended, so the status bits
    // are not looked at. Only -1 goes on to report the current status as the result.
    if (cmd->timeout != -1) {
        ctl_outf("%s : Wait status done.\n", prog);
        return 0;
    }
    const char* name = nullptr;
    int rc = ppevt_holdcode(cmd->statbits, (cmd->flags & PPEVT_F_SVOLSIDE) != 0, &name);
    if (rc == EX_INCSTG) {
        ctl_errf("%s :Inconsistent status.(status = %s)\n", prog, name);
        dg_logf("%s :Inconsistent status.(status = %s),(bitmap = 0x%08x)\n", prog, name,
                cmd->statbits);
        return rc;
    }
    ctl_outf("%s : status is %s.\n", prog, name);
    return rc;
}

int probe_result(const char* prog, const ppevt_cmd* cmd) {
    int r = cmd->volstat;
    const char* stat = stattostr(cmd->statbits);
    bool blk = (cmd->blocked & 1) != 0;
    // Two spacings of the same text: the formats with MINAP put a space before the last %s
    // themselves, the others rely on the leading space in blk1.
    const char* blk1 = blk ? " LDEV = BLOCKED " : "";
    const char* blk2 = blk ? "LDEV = BLOCKED " : "";
    if (r == 1) {
        ctl_outf("%s : Volstat is %s.[status = %s%s]\n", prog, volname(r), stat, blk1);
    } else if (r == 2 || r == 3) {
        bool ctg = ctgfence(cmd->fence);
        const char* fn = ppevt_fencename(cmd->fence);
        if (cmd->copymode & 1) {
            if (ctg)
                ctl_outf("%s : Volstat is %s.[status = %s CTGID = %d%s]\n", prog, volname(r), stat,
                         cmd->ctgid, blk1);
            else
                ctl_outf("%s : Volstat is %s.[status = %s%s]\n", prog, volname(r), stat, blk1);
        } else if (ctg) {
            // The reply carries the number plus one, with 0 for none: a minap of 3 prints MINAP =
            // 2, and 1 prints MINAP = 0.
            if (cmd->minap != 0)
                ctl_outf("%s : Volstat is %s.[status = %s fence = %s CTGID = %d MINAP = %d %s]\n",
                         prog, volname(r), stat, fn, cmd->ctgid, cmd->minap - 1, blk2);
            else
                ctl_outf("%s : Volstat is %s.[status = %s fence = %s CTGID = %d%s]\n", prog,
                         volname(r), stat, fn, cmd->ctgid, blk1);
        } else if (cmd->minap != 0) {
            ctl_outf("%s : Volstat is %s.[status = %s fence = %s MINAP = %d %s]\n", prog,
                     volname(r), stat, fn, cmd->minap - 1, blk2);
        } else {
            ctl_outf("%s : Volstat is %s.[status = %s fence = %s%s]\n", prog, volname(r), stat, fn,
                     blk1);
        }
    } else {
        ctl_errf("%s : Volstat code error(code = %d).\n", prog, r);
        return EX_INVRCD;
    }
    // Without an encoding flag the exit value is just the volume kind, 1 to 3.
    if (!(cmd->flags & (PPEVT_F_ENCOLD | PPEVT_F_ENCODE))) return r;
    return ppevt_volenc(cmd);
}

}  // namespace

int32_t ppevt_wtevtsubfn(const ppevt_cmd* cmd) {
    int32_t fn = WTEVT_VCHK;
    if (cmd->cmdid == PPEVT_HOLD)
        fn = (cmd->flags & PPEVT_F_LOCAL) ? WTEVT_WAITLCL : WTEVT_WAITRMT;
    else if (cmd->cmdid == PPEVT_PROBE && (cmd->flags & PPEVT_F_REMOTE))
        fn = WTEVT_VCHKRMT;
    // Only the two wait functions have an S-VOL form; a volume check keeps its function even with
    // this flag set.
    if (cmd->flags & PPEVT_F_SVOLSIDE) {
        if (fn == WTEVT_WAITRMT) fn = WTEVT_WAITRMT_S;
        if (fn == WTEVT_WAITLCL) fn = WTEVT_WAITLCL_S;
    }
    return fn;
}

// Clearing the request first supplies the zero bytes behind both names, since the copies below do
// not write a terminator. When a name is too long, the function returns with the request still all
// zero and prints nothing.
int ppevt_wtevtfill(const ppevt_cmd* cmd, wtevt_req* req) {
    std::memset(req, 0, sizeof *req);
    size_t glen = strnlen(cmd->group, sizeof cmd->group);
    size_t vlen = 0;
    if (cmd->tgtkind != PPEVT_TGT_GROUP) vlen = strnlen(cmd->pairvol, sizeof cmd->pairvol);
    // A cut name could name another configured device: refuse, never shorten.
    if (glen >= sizeof req->grpname || vlen >= WTEVT_DEVNAMESZ) return EX_INVARG;
    req->subfn = ppevt_wtevtsubfn(cmd);
    req->copyflags = cmd->copymode;
    std::memcpy(req->grpname, cmd->group, glen);
    // The pair-volume field runs on over the three reply bytes behind it.
    std::memcpy(reinterpret_cast<char*>(req) + WTEVT_DEVNAMEOFF, cmd->pairvol, vlen);
    req->statmask = cmd->statmask;
    req->timeout = cmd->timeout;
    req->interval = cmd->interval;
    req->musel = cmd->forcemu;
    return 0;
}

// Copies the results out of the reply; hold_result and probe_result take their values from the
// record, so this must come before them.
void ppevt_wtevtget(const wtevt_req* rep, ppevt_cmd* cmd) {
    cmd->minap = rep->minap;
    cmd->blocked = rep->blocked;
    cmd->jid = rep->ans160;
    cmd->volstat = rep->volstat;
    cmd->fence = rep->fence;
    cmd->pace = rep->ans40;
    cmd->ctgid = rep->ctgid;
    cmd->statbits = rep->statbmp;
    cmd->attr = rep->qmgrp;
}

// Each code yields a string literal, never null, so callers print the result unchecked.
const char* ppevt_fencename(int fence) {
    switch (fence) {
        case 4:
            return "ASYNC";
        case 0:
        case 10:
            return "NEVER";
        case 1:
        case 11:
            return "STATUS";
        default:
            return "DATA";
    }
}

// Tests run from single states to the mixed row, and the first row that holds all bits of e wins.
// An empty bitmap fits the first row and so reads as SMPL. Each path sets *name, including the
// inconsistent one, so the caller can print it whatever the return value.
int ppevt_holdcode(uint32_t e, bool svol, const char** name) {
    if (within(e, ROW_SMPL)) {
        *name = pairstat_tbl[ROW_SMPL].name;
        return pairstat_tbl[ROW_SMPL].code;
    }
    if (within(e, ROW_COPY)) {
        *name = stattostr(e);
        return pairstat_tbl[ROW_COPY].code;
    }
    if (within(e, ROW_PAIR)) {
        *name = holdname(e, ROW_PAIR);
        return pairstat_tbl[ROW_PAIR].code;
    }
    if (!svol && within(e, ROW_PSUS)) {
        *name = holdname(e, ROW_PSUS);
        return pairstat_tbl[ROW_PSUS].code;
    }
    // The S-VOL reading answers with the code of the P-VOL's suspended state.
    if (svol && within(e, ROW_SSUS)) {
        *name = holdname(e, ROW_SSUS);
        return pairstat_tbl[ROW_PSUS].code;
    }
    // Last resort for mixtures: bits that still fit the combined row get its code, and a single
    // bit outside it makes the status inconsistent.
    if (!within(e, ROW_PSUSE)) {
        *name = stattostr(e);
        return EX_INCSTG;
    }
    *name = pairstat_tbl[ROW_PSUSE].name;
    return pairstat_tbl[ROW_PSUSE].code;
}

// The tens digit comes from the volume kind and the units from the status code. For a remote P-VOL
// with fence 1 the base is 10 * 2 + 0 = 20, so PAIR with code 3 gives 23; the same S-VOL state
// gives 33.
int ppevt_volenc(const ppevt_cmd* cmd) {
    uint32_t e = cmd->statbits;
    int r = cmd->volstat;
    int x = jnladdend(cmd);
    // Gates the separate journal codes: a local-copy P-VOL in PAIR with raw bit 12 set gives 20 +
    // 7 = 27 rather than 23.
    bool special = x != 0 || (cmd->copymode & 1);
    int base = 10 * r + x;
    // For these three rows one matching bit decides the result, whatever else is set, so they have
    // to be tested before the paired and suspended rows.
    if (shares(e, ROW_COPY)) return base + pairstat_tbl[ROW_COPY].code;
    if (shares(e, ROW_PSUSE)) return base + pairstat_tbl[ROW_PSUSE].code;
    if (shares(e, ROW_UDEF)) return base + pairstat_tbl[ROW_UDEF].code;
    // Here any suspended bit wins and PAIR needs the whole bitmap to agree, while the other
    // encoding below does the reverse. If both flags are set, this one is tried first.
    if (cmd->flags & PPEVT_F_ENCOLD) {
        if (shares(e, ROW_PSUS) || shares(e, ROW_SSUS))
            return base +
                   ((special && (e & RAW_SUSJNL)) ? ENC_SUSJNL : pairstat_tbl[ROW_PSUS].code);
        if (within(e, ROW_PAIR))
            return base +
                   ((special && (e & RAW_PAIRJNL)) ? ENC_PAIRJNL : pairstat_tbl[ROW_PAIR].code);
    }
    if (cmd->flags & PPEVT_F_ENCODE) {
        if (shares(e, ROW_PAIR))
            return base +
                   ((special && (e & RAW_PAIRJNL)) ? ENC_PAIRJNL : pairstat_tbl[ROW_PAIR].code);
        if (within(e, ROW_PSUS) || within(e, ROW_SSUS))
            return base +
                   ((special && (e & RAW_SUSJNL)) ? ENC_SUSJNL : pairstat_tbl[ROW_PSUS].code);
    }
    if (within(e, ROW_SMPL)) return pairstat_tbl[ROW_SMPL].code + 10;
    // The fallback leaves out the addend x, so a P-VOL gives 29 and an S-VOL 39 whatever the
    // fence.
    return 10 * r + ENC_OTHER;
}

int ppevt_volchk(const char* prog, ppevt_cmd* cmd) {
    wtevt_req req;
    size_t glen, vlen;
    // This check comes first because it reports a long name to the user, whereas ppevt_wtevtfill
    // refuses one without a message.
    int rc = ppevt_namefit(prog, cmd, sizeof req.grpname, WTEVT_DEVNAMESZ, &glen, &vlen);
    if (rc == 0) rc = ppevt_wtevtfill(cmd, &req);
    if (rc != 0) return rc;
    // A time-out on the local host is retried by the executor, silently.
    rc = ppevt_sndrcv(prog, &req, L_WTEVT, L_WTEVT_SIZE, EX_EWSLTO);
    // On failure the record keeps its earlier result fields, because the reply is copied only
    // after a clean exchange.
    if (rc != 0) return rc;
    ppevt_wtevtget(&req, cmd);
    if (cmd->cmdid == PPEVT_HOLD) return hold_result(prog, cmd);
    return probe_result(prog, cmd);
}
