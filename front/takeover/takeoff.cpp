// twinshed: takes a cascaded configuration of two groups off and puts it back
// the other way round, step by step on both sides. The local volume of the
// main group decides which of two fixed seven-step sequences runs (the P-VOL
// or the S-VOL one); step 1 finds the journal MU under which the asynchronous
// pairs of the cascade are found; the other steps are splits, creates and
// resyncs through the pair-operation dispatcher, and one wait for PAIR.
//
// The sequences are data: one row per operation names its type, the group it
// acts on, its MU, the flags it sets or clears, the command line it prints
// before it runs, the STEP line it logs when it fails, and the type to try
// instead when the array refuses the first with -34 or -28. One engine runs
// the rows. Nothing is undone when a step fails: the STEP line in the log
// says how far the run came.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "front/groups/pair_dispatch.h"
#include "front/status/command_routines.h"
#include "front/takeover/check_table.h"
#include "front/takeover/format_check.h"
#include "front/takeover/message_switch.h"
#include "pairops/pair_request.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"
#include "protocol/pair_status.h"

namespace {

// ---------------------------------------------------------------- texts

// What a text takes, in order: p program name; g group and volume (of the
// row's group); c the second group and volume after the main one; f "TULV"
// and the journal MU number; j the two journal ids; t ticks; r a code.
enum argset : uint8_t {
    AS_P,     // p
    AS_PR,    // p r
    AS_PG,    // p g
    AS_PGR,   // p g r
    AS_PGF,   // p g f
    AS_PGFR,  // p g f r
    AS_PGTR,  // p g t r
    AS_PCFJ,  // p g c f j
    AS_PGJ,   // p g j
    AS_G,     // g
    AS_GF,    // g f
    AS_CFJ,   // g c f j
    AS_GJ,    // g j
};
constexpr const char* argletters[] = {
    "s",         "sd",    "sss", "sssd", "ssssd",    "ssssdd", "sssdd",
    "ssssssddd", "sssdd", "ss",  "sssd", "sssssddd", "ssdd",
};

enum text : uint8_t {
    T_NONE,
    T_PROBE_RET,
    T_NOTPAIR,
    T_CODEERR,
    T_DONE,
    T_PROBE_CF_RET,
    T_PROBE_F_RET,
    T_NOTYJ,
    T_NOTYJ_CAS,
    T_HOLD_P,
    T_HOLD_S,
    // Progress lines.
    T_SEVER_SF,
    T_SEVER,
    T_SEVER_S,
    T_FORM_GS,
    T_SEVER_F,
    T_REJOIN,
    T_REJOIN_F,
    T_SEVER_FS,
    T_FORM_VL,
    // STEP lines.
    T_STEP2_SEVER_SF,
    T_STEP2_SEVER_RF,
    T_STEP3_SEVER,
    T_STEP3_SEVER_S,
    T_STEP4_FORM_GS,
    T_STEP4_SEVER_F,
    T_STEP5_REJOIN,
    T_STEP6_REJOIN_F,
    T_STEP2_SEVER_S,
    T_STEP2_SEVER_R,
    T_STEP3_SEVER_FS,
    T_STEP4_FORM_VL,
    T_STEP4_SEVER,
    T_STEP7_REJOIN,
    T_COUNT,
};

struct text_row {
    text id;
    argset args;
    const char* fmt;
};

constexpr text_row texts[] = {
    {T_NONE, AS_P, "%s"},
    {T_PROBE_RET, AS_PGR, "%s : 'twinprobe -g %s %s' returned [%d].\n"},
    {T_NOTPAIR, AS_PG, "%s : '%s %s' must be specified on PAIR state.\n"},
    {T_CODEERR, AS_PR, "%s : Volstat code error(code = %d).\n"},
    {T_DONE, AS_P, "%s : twinshed done.\n"},
    {T_PROBE_CF_RET, AS_PGFR, "%s : 'twinprobe -g %s %s -c -F%s %d' returned [%d].\n"},
    {T_PROBE_F_RET, AS_PGFR, "%s : 'twinprobe -g %s %s -F%s %d' returned [%d].\n"},
    {T_NOTYJ, AS_PG, "%s : '%s %s' must be specified YJ volume and PVOL_PAIR state.\n"},
    {T_NOTYJ_CAS, AS_PG,
     "%s : '%s %s' cascading must be specified YJ volume and PVOL_PAIR state.\n"},
    {T_HOLD_P, AS_PGTR, "%s : 'twinhold -g %s %s -s pair -l -t %d' returned [%d].\n"},
    {T_HOLD_S, AS_PGTR, "%s : 'twinhold -g %s %s -ss pair -l -t %d' returned [%d].\n"},
    {T_SEVER_SF, AS_PGF, "%s : 'twinsever -g %s %s -S -F%s %d' is in progress.\n"},
    {T_SEVER, AS_PG, "%s : 'twinsever -g %s %s' is in progress.\n"},
    {T_SEVER_S, AS_PG, "%s : 'twinsever -g %s %s -S' is in progress.\n"},
    {T_FORM_GS, AS_PCFJ,
     "%s : 'twinform -g %s %s -gs %s %s -F%s %d -nocopy -f async -jp %d -js %d' is in "
     "progress.\n"},
    {T_SEVER_F, AS_PGF, "%s : 'twinsever -g %s %s -F%s %d' is in progress.\n"},
    {T_REJOIN, AS_PG, "%s : 'twinrejoin -g %s %s' is in progress.\n"},
    {T_REJOIN_F, AS_PGF, "%s : 'twinrejoin -g %s %s -F%s %d' is in progress.\n"},
    {T_SEVER_FS, AS_PGF, "%s : 'twinsever -g %s %s -F%s %d -S' is in progress.\n"},
    {T_FORM_VL, AS_PGJ,
     "%s : 'twinform -g %s %s -vl -nocopy -f async -jp %d -js %d' is in progress.\n"},
    {T_STEP2_SEVER_SF, AS_GF, "STEP2 : 'twinsever -g %s %s -S -F%s %d' was failed.\n"},
    {T_STEP2_SEVER_RF, AS_GF, "STEP2 : 'twinsever -g %s %s -R -F%s %d' was failed.\n"},
    {T_STEP3_SEVER, AS_G, "STEP3 : 'twinsever -g %s %s' was failed.\n"},
    {T_STEP3_SEVER_S, AS_G, "STEP3 : 'twinsever -g %s %s -S' was failed.\n"},
    {T_STEP4_FORM_GS, AS_CFJ,
     "STEP4 : 'twinform -g %s %s -gs %s %s -F%s %d -nocopy -f async -jp %d -js %d' was "
     "failed.\n"},
    {T_STEP4_SEVER_F, AS_GF, "STEP4 : 'twinsever -g %s %s -F%s %d' was failed.\n"},
    {T_STEP5_REJOIN, AS_G, "STEP5 : 'twinrejoin -g %s %s' was failed.\n"},
    // The last step of the P-VOL sequence logs itself as STEP6.
    {T_STEP6_REJOIN_F, AS_GF, "STEP6 : 'twinrejoin -g %s %s -F%s %d' was failed.\n"},
    {T_STEP2_SEVER_S, AS_G, "STEP2 : 'twinsever -g %s %s -S' was failed.\n"},
    {T_STEP2_SEVER_R, AS_G, "STEP2 : 'twinsever -g %s %s -R' was failed.\n"},
    {T_STEP3_SEVER_FS, AS_GF, "STEP3 : 'twinsever -g %s %s -F%s %d -S' was failed.\n"},
    {T_STEP4_FORM_VL, AS_GJ,
     "STEP4 : 'twinform -g %s %s -vl -nocopy -f async -jp %d -js %d' was failed.\n"},
    {T_STEP4_SEVER, AS_G, "STEP4 : 'twinsever -g %s %s' was failed.\n"},
    {T_STEP7_REJOIN, AS_G, "STEP7 : 'twinrejoin -g %s %s' was failed.\n"},
};

constexpr bool texts_sound() {
    if (std::size(texts) != T_COUNT) return false;
    for (size_t i = 0; i < std::size(texts); ++i)
        if (texts[i].id != i || !fmt_takes(texts[i].fmt, argletters[texts[i].args])) return false;
    return true;
}
static_assert(texts_sound(), "a takeoff text is out of place or takes other arguments");

// ---------------------------------------------------------------- sequences

enum group_sel : uint8_t { GR_MAIN, GR_SECOND };
enum mu_form : uint8_t {
    MU_KEEP,  // the MU the previous operation left
    MU_NONE,  // -1
    MU_J,     // the journal MU found in step 1
};
enum op_kind : uint8_t { K_OP, K_WAIT };

struct op_row {
    int step = 0;
    op_kind kind = K_OP;
    int32_t family = 0;  // 1 create, 2 split, 3 resync
    uint32_t type = 0;
    group_sel grp = GR_MAIN;
    mu_form mu = MU_KEEP;
    uint32_t set = 0;     // rq_flags set (a wait: check flags added)
    uint32_t clr = 0;     // rq_flags cleared
    bool create = false;  // the create fields of step 4
    int32_t side = 0;     // rq_side, 0 keeps it
    text progress = T_NONE;
    text failed = T_NONE;
    // Tried instead when the array refuses the type with -34 or -28; the
    // flags fbclr are cleared after it succeeds.
    uint32_t fbtype = 0;
    text fbfailed = T_NONE;
    uint32_t fbclr = 0;
};

constexpr uint32_t SVOL_STATUSES = PPEVT_F_SVOLSIDE;

constexpr op_row pvol_seq[] = {
    {.step = 2,
     .family = 2,
     .type = RQT_CASCADE + RQT_DELETE_S,
     .mu = MU_J,
     .progress = T_SEVER_SF,
     .failed = T_STEP2_SEVER_SF,
     .fbtype = RQT_CASCADE + RQT_DELETE_R,
     .fbfailed = T_STEP2_SEVER_RF},
    {.step = 3,
     .family = 2,
     .type = RQT_SPLIT,
     .mu = MU_NONE,
     .progress = T_SEVER,
     .failed = T_STEP3_SEVER},
    {.step = 3,
     .family = 2,
     .type = RQT_DELETE_S,
     .grp = GR_SECOND,
     .progress = T_SEVER_S,
     .failed = T_STEP3_SEVER_S},
    {.step = 4,
     .family = 1,
     .type = RQT_CASCADE + RQT_CREATE_NOCOPY,
     .mu = MU_J,
     .create = true,
     .progress = T_FORM_GS,
     .failed = T_STEP4_FORM_GS},
    {.step = 4,
     .family = 2,
     .type = RQT_CASCADE + RQT_SPLIT,
     .progress = T_SEVER_F,
     .failed = T_STEP4_SEVER_F},
    {.step = 5,
     .family = 3,
     .type = RQT_RESYNC,
     .mu = MU_NONE,
     .clr = RQF_FENCE,
     .progress = T_REJOIN,
     .failed = T_STEP5_REJOIN},
    {.step = 6, .kind = K_WAIT, .failed = T_HOLD_P},
    {.step = 7,
     .family = 3,
     .type = RQT_CASCADE + RQT_RESYNC,
     .mu = MU_J,
     .progress = T_REJOIN_F,
     .failed = T_STEP6_REJOIN_F},
};

constexpr op_row svol_seq[] = {
    {.step = 2,
     .family = 2,
     .type = RQT_DELETE_S,
     .grp = GR_SECOND,
     .progress = T_SEVER_S,
     .failed = T_STEP2_SEVER_S,
     .fbtype = RQT_DELETE_R,
     .fbfailed = T_STEP2_SEVER_R,
     .fbclr = RQF_LOCALONLY},
    {.step = 3, .family = 2, .type = RQT_SPLIT, .progress = T_SEVER, .failed = T_STEP3_SEVER},
    {.step = 3,
     .family = 2,
     .type = RQT_CASCADE + RQT_DELETE_S,
     .mu = MU_J,
     .progress = T_SEVER_FS,
     .failed = T_STEP3_SEVER_FS},
    {.step = 4,
     .family = 1,
     .type = RQT_CREATE_NOCOPY,
     .grp = GR_SECOND,
     .mu = MU_NONE,
     .set = RQF_PRIMARY,
     .create = true,
     .side = RQS_LOCAL,
     .progress = T_FORM_VL,
     .failed = T_STEP4_FORM_VL},
    {.step = 4,
     .family = 2,
     .type = RQT_SPLIT,
     .grp = GR_SECOND,
     .progress = T_SEVER,
     .failed = T_STEP4_SEVER},
    {.step = 5,
     .family = 3,
     .type = RQT_RESYNC,
     .clr = RQF_FENCE,
     .progress = T_REJOIN,
     .failed = T_STEP5_REJOIN},
    {.step = 6, .kind = K_WAIT, .set = SVOL_STATUSES, .failed = T_HOLD_S},
    {.step = 7,
     .family = 3,
     .type = RQT_RESYNC,
     .grp = GR_SECOND,
     .progress = T_REJOIN,
     .failed = T_STEP7_REJOIN},
};

// ---------------------------------------------------------------- the engine

constexpr int32_t OP_TICKS = 720000;  // two hours
constexpr const char* MU_WORD = "TULV";
constexpr uint32_t PAIR_BITS = 0x1004;
constexpr uint32_t WAIT_FLAGS = PPEVT_F_STATUS | PPEVT_F_LOCAL;

struct takeoff_run {
    const char* prog;
    const ppevt_cmd* main;
    const ppevt_cmd* second;
    const msgout_hold* out;
    pairop_req reqs[2];  // the main request, and the second group's behind it
    ppevt_cmd chk;       // every check and wait; the command's records stay untouched
    int j;               // journal MU number 1 or 2
    uint8_t fence;       // of the asynchronous P-VOL found in step 1
    uint8_t pace;
    uint8_t ctgid;
    uint8_t pjid;  // journal id of that P-VOL
    uint8_t sjid;  // of the asynchronous S-VOL
};

// The values a line may take.
struct line_args {
    const ppevt_cmd* rec;  // the group the line names
    int32_t rc;
    int32_t ticks;
};

const char* volword(const ppevt_cmd* r) {
    return r->tgtkind == PPEVT_TGT_GROUP ? " " : r->pairvol;
}

enum channel : uint8_t { CH_O, CH_E, CH_L };

void writeline(const takeoff_run& t, text id, channel ch, const line_args& a) {
    const text_row& tx = texts[id];
    const char* g = a.rec->group;
    const char* v = volword(a.rec);
    const char* g2 = t.second->group;
    const char* v2 = volword(t.second);
    int jp = t.reqs[0].rq_jp, js = t.reqs[0].rq_js;
    const char* p = t.prog;
    char buf[1024];
    switch (tx.args) {
        case AS_P:
            std::snprintf(buf, sizeof buf, tx.fmt, p);
            break;
        case AS_PR:
            std::snprintf(buf, sizeof buf, tx.fmt, p, a.rc);
            break;
        case AS_PG:
            std::snprintf(buf, sizeof buf, tx.fmt, p, g, v);
            break;
        case AS_PGR:
            std::snprintf(buf, sizeof buf, tx.fmt, p, g, v, a.rc);
            break;
        case AS_PGF:
            std::snprintf(buf, sizeof buf, tx.fmt, p, g, v, MU_WORD, t.j);
            break;
        case AS_PGFR:
            std::snprintf(buf, sizeof buf, tx.fmt, p, g, v, MU_WORD, t.j, a.rc);
            break;
        case AS_PGTR:
            std::snprintf(buf, sizeof buf, tx.fmt, p, g, v, a.ticks, a.rc);
            break;
        case AS_PCFJ:
            std::snprintf(buf, sizeof buf, tx.fmt, p, g, v, g2, v2, MU_WORD, t.j, jp, js);
            break;
        case AS_PGJ:
            std::snprintf(buf, sizeof buf, tx.fmt, p, g, v, jp, js);
            break;
        case AS_G:
            std::snprintf(buf, sizeof buf, tx.fmt, g, v);
            break;
        case AS_GF:
            std::snprintf(buf, sizeof buf, tx.fmt, g, v, MU_WORD, t.j);
            break;
        case AS_CFJ:
            std::snprintf(buf, sizeof buf, tx.fmt, g, v, g2, v2, MU_WORD, t.j, jp, js);
            break;
        case AS_GJ:
            std::snprintf(buf, sizeof buf, tx.fmt, g, v, jp, js);
            break;
    }
    if (ch == CH_L)
        dg_logf("%s", buf);
    else
        t.out->print(ch == CH_E, buf);
}

void say(const takeoff_run& t, text id, const line_args& a) {
    writeline(t, id, CH_O, a);
}
void complain(const takeoff_run& t, text id, const line_args& a) {
    writeline(t, id, CH_E, a);
}
void logline(const takeoff_run& t, text id, const line_args& a) {
    writeline(t, id, CH_L, a);
}

int mu_of(const takeoff_run& t) {
    return (t.main->copymode & 1) ? t.j : PPEVT_FORCEMU_REMOTE + t.j;
}

bool asyncfence(int fence) {
    return fence == 4 || fence == 14;
}
bool asyncpair(const ppevt_cmd& c) {
    return asyncfence(c.fence) && (c.statbits & ~PAIR_BITS) == 0;
}

// One volume check of rec's group with the check record: remote or local,
// under force MU mu.
int check(takeoff_run& t, const ppevt_cmd* rec, bool remote, int32_t mu) {
    ppevt_cmd& k = t.chk;
    std::memcpy(k.group, rec->group, sizeof k.group);
    std::memcpy(k.pairvol, rec->pairvol, sizeof k.pairvol);
    k.tgtkind = rec->tgtkind;
    k.cmdid = PPEVT_PROBE;
    k.timeout = -1;
    k.forcemu = mu;
    if (remote)
        k.flags |= PPEVT_F_REMOTE;
    else
        k.flags &= ~PPEVT_F_REMOTE;
    return ppevt_chkvol(t.prog, &k);
}

void take_pvol(takeoff_run& t) {
    t.fence = t.chk.fence;
    t.pace = t.chk.pace;
    t.ctgid = t.chk.ctgid;
    t.pjid = t.chk.jid;
}

// Step 1 of the P-VOL sequence: the remote volume of the second group an
// asynchronous S-VOL in PAIR under MU(j), its local one an asynchronous P-VOL
// in PAIR. Then j changes to the other journal MU. Returns 0 or the result.
int pvol_search(takeoff_run& t) {
    for (;;) {
        int rc = check(t, t.second, true, mu_of(t));
        int v = rc & 0xFF;
        if (rc >= 0 && v == 3 && asyncpair(t.chk)) {
            t.sjid = t.chk.jid;
            int lrc = check(t, t.second, false, -1);
            if (lrc >= 0 && (lrc & 0xFF) == 2 && asyncpair(t.chk)) {
                take_pvol(t);
                t.j = 3 - t.j;
                return 0;
            }
            complain(t, T_PROBE_CF_RET, {t.second, lrc, 0});
            return lrc < 0 ? lrc : EX_VOLCRE;
        }
        if (rc >= 0 && t.j == 1 && (v == 1 || v == 3)) {
            t.j = 2;
            continue;
        }
        if (rc >= 0) {
            complain(t, T_NOTYJ, {t.second, rc, 0});
            return EX_VOLCRE;
        }
        complain(t, T_PROBE_F_RET, {t.second, rc, 0});
        return rc;
    }
}

// Step 1 of the S-VOL sequence: the remote volume of the main group an
// asynchronous P-VOL in PAIR under MU(j), the remote one of the second group
// an asynchronous S-VOL in PAIR under the same MU. j stays.
int svol_search(takeoff_run& t) {
    for (;;) {
        int rc = check(t, t.main, true, mu_of(t));
        int v = rc & 0xFF;
        if (rc >= 0 && v == 2 && asyncpair(t.chk)) {
            take_pvol(t);
            int src = check(t, t.second, true, mu_of(t));
            if (src >= 0 && (src & 0xFF) == 3 && asyncpair(t.chk)) {
                t.sjid = t.chk.jid;
                return 0;
            }
            complain(t, T_PROBE_CF_RET, {t.second, src, 0});
            return src < 0 ? src : EX_VOLCRE;
        }
        if (rc >= 0 && t.j == 1 && v == 1) {
            t.j = 2;
            continue;
        }
        if (rc >= 0) {
            complain(t, T_NOTYJ_CAS, {t.main, rc, 0});
            return EX_VOLCRE;
        }
        complain(t, T_PROBE_CF_RET, {t.main, rc, 0});
        return rc;
    }
}

// The fields of the step-4 creates, from what step 1 found and the -jp and
// -js options.
void createfields(takeoff_run& t) {
    pairop_req& q = t.reqs[0];
    q.rq_flags |= RQF_FENCE | RQF_CTGID | RQF_JP | RQF_JS;
    q.rq_fence = t.fence >= 10 ? t.fence - 10 : t.fence;
    if (t.fence >= 10)
        q.rq_flags |= RQF_CTGOP;
    else
        q.rq_flags &= ~RQF_CTGOP;
    q.rq_pace = t.pace;
    q.rq_posbase = 1;
    q.rq_ctgid = t.ctgid;
    q.rq_jp = (t.main->flags & PPEVT_F_JP) ? t.main->jp_jid : t.pjid;
    q.rq_js = (t.main->flags & PPEVT_F_JS) ? t.main->js_jid : t.sjid;
}

void setgroup(pairop_req& q, const ppevt_cmd* rec) {
    std::memcpy(q.rq_group, rec->group, sizeof q.rq_group);
    q.rq_group[sizeof q.rq_group - 1] = '\0';
    std::memset(q.rq_pairvol, 0, sizeof q.rq_pairvol);
    if (rec->tgtkind != PPEVT_TGT_GROUP) {
        std::memcpy(q.rq_pairvol, rec->pairvol, sizeof q.rq_pairvol);
        q.rq_pairvol[sizeof q.rq_pairvol - 1] = '\0';
    }
    q.rq_kind = rec->tgtkind;
}

// One pair operation of type type. An operation on the second group goes
// through the main request with the second group's names and kind, and the
// main group's are put back afterwards.
int runop(takeoff_run& t, const op_row& r, uint32_t type) {
    pairop_req& q = t.reqs[0];
    q.rq_family = r.family;
    q.rq_type = type;
    if (r.grp == GR_SECOND) setgroup(q, t.second);
    int rc = pairop_exec(t.prog, t.reqs);
    if (r.grp == GR_SECOND) setgroup(q, t.main);
    return rc;
}

// The wait of step 6 until the main group's local volumes are PAIR.
int waitpair(takeoff_run& t, const op_row& r) {
    ppevt_cmd& k = t.chk;
    std::memcpy(k.group, t.main->group, sizeof k.group);
    std::memcpy(k.pairvol, t.main->pairvol, sizeof k.pairvol);
    k.tgtkind = t.main->tgtkind;
    k.cmdid = PPEVT_HOLD;
    int row = strtostat(pairstat_tbl, "pair");
    if (row >= 0) k.statmask |= pairstat_tbl[row].bitmap;
    k.flags |= WAIT_FLAGS | r.set;
    k.forcemu = -1;
    k.timeout = (t.main->flags & PPEVT_F_TIMEOUT) ? t.main->timeout : OP_TICKS;
    return ppevt_chkvol(t.prog, &k);
}

bool refused(int rc) {
    return rc == EX_INVVOL || rc == EX_INVSTP;
}

int runsequence(takeoff_run& t, const op_row* seq, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const op_row& r = seq[i];
        const ppevt_cmd* rec = r.grp == GR_SECOND ? t.second : t.main;
        if (r.kind == K_WAIT) {
            int rc = waitpair(t, r);
            if (rc != 0) {
                complain(t, r.failed, {t.main, rc, t.chk.timeout});
                return rc;
            }
            continue;
        }
        pairop_req& q = t.reqs[0];
        if (r.mu == MU_NONE) q.rq_mu = -1;
        if (r.mu == MU_J) q.rq_mu = mu_of(t);
        q.rq_flags = (q.rq_flags | r.set) & ~r.clr;
        if (r.side != 0) q.rq_side = r.side;
        if (r.create) createfields(t);
        say(t, r.progress, {rec, 0, 0});
        int rc = runop(t, r, r.type);
        if (rc != 0 && r.fbtype != 0 && refused(rc)) {
            rc = runop(t, r, r.fbtype);
            if (rc != 0) {
                logline(t, r.fbfailed, {rec, rc, 0});
                return rc;
            }
            q.rq_flags &= ~r.fbclr;
            continue;
        }
        if (rc != 0) {
            logline(t, r.failed, {rec, rc, 0});
            return rc;
        }
    }
    return 0;
}

// Preparation step 2: the two requests and the check record.
void prepare(takeoff_run& t) {
    const ppevt_cmd* m = t.main;
    const ppevt_cmd* s = t.second;
    pairop_req& sq = t.reqs[1];
    sq.rq_flags = s->flags;
    setgroup(sq, s);
    pairop_req& q = t.reqs[0];
    q.rq_flags = m->flags & RQF_TARGETS;
    setgroup(q, m);
    q.rq_mode = m->copymode;
    q.rq_msgflag = m->msgflag;
    q.rq_waitticks = OP_TICKS;
    q.rq_mu = -1;
    q.rq_units = m->authtbl;
    ppevt_cmd& k = t.chk;
    k.authtbl = m->authtbl;
    k.flags = m->flags & RQF_TARGETS;
    k.tgtkind = m->tgtkind;
    k.copymode = m->copymode;
    k.msgflag = m->msgflag;
    std::memcpy(k.group, m->group, sizeof k.group);
    std::memcpy(k.pairvol, m->pairvol, sizeof k.pairvol);
    k.cmdid = PPEVT_PROBE;
    k.timeout = -1;
    k.forcemu = -1;
}

int32_t run(takeoff_run& t) {
    prepare(t);
    int rc = ppevt_chkvol(t.prog, &t.chk);
    if (rc < 0) {
        complain(t, T_PROBE_RET, {t.main, rc, 0});
        return rc;
    }
    int v = rc & 0xFF;
    if (v == 1 || (t.chk.statbits & ~PAIR_BITS) != 0) {
        complain(t, T_NOTPAIR, {t.main, rc, 0});
        return EX_VOLCRE;
    }
    t.j = 1;
    if (v == 2) {
        rc = pvol_search(t);
        if (rc == 0) rc = runsequence(t, pvol_seq, std::size(pvol_seq));
    } else if (v == 3) {
        rc = svol_search(t);
        if (rc == 0) rc = runsequence(t, svol_seq, std::size(svol_seq));
    } else {
        line_args a{t.main, rc, 0};
        complain(t, T_CODEERR, a);
        logline(t, T_CODEERR, a);
        rc = EX_INVRCD;
    }
    if (rc == 0) say(t, T_DONE, {t.main, 0, 0});
    return rc;
}

}  // namespace

int ppevt_takeoff(const char* prog, ppevt_cmd* cmd) {
    msgout_hold out;
    takeoff_run t{};
    t.prog = prog;
    t.main = cmd;
    t.second = &ppevt_seccmd;
    t.out = &out;
    return run(t);
}
