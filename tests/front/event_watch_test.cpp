// twinwatch's event monitor against a scripted fake instance: the event read
// and its selector, the stream of replies with one event each, the line
// formats, the header every twenty lines, the -s and resource-group filters
// and the failures that end the stream.
#include "front/status/event_watch.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "front/status/command_routines.h"
#include "protocol/exit_codes.h"
#include "tests/front/event_fixture.h"

namespace {

const char* const HDR =
    "Group    Pair vol       Port  targ# lun#   LDEV#...Oldstat code -> Newstat code\n";

struct evt {
    int32_t kind = 1;
    uint8_t oldc = 2, newc = 6;
    const char* grp = "oradb";
    const char* vol = "oradev1";
    int32_t port = 0;  // "CL1-A "
    uint32_t tgt = 1, lun = 2, mu = 0;
    uint16_t ldev = 300;
    int32_t unit = 0;
    uint16_t rsg = 0;
};

// One reply of the stream; last marks the end of the stream.
std::function<void(uint8_t*, int)> reply(const evt& e, bool last) {
    return [e, last](uint8_t* p, int) {
        auto* m = reinterpret_cast<rdevt_msg*>(p);
        std::memset(p + CM_HDRSIZE, 0, sizeof(rdevt_msg) - sizeof(cm_msghdr));
        snprintf(m->grpname, sizeof m->grpname, "%s", e.grp);
        snprintf(m->vol.devname, sizeof m->vol.devname, "%s", e.vol);
        m->evtkind = e.kind;
        m->stat[0] = e.oldc;
        m->stat[1] = e.newc;
        m->vol.port = e.port;
        m->vol.target = e.tgt;
        m->vol.lun = e.lun;
        m->vol.mu = e.mu;
        m->vol.ldev = e.ldev;
        m->vol.unitid = e.unit;
        m->vol.rsgid = e.rsg;
        m->vol.opcode = last ? EVT_STATUS : EVT_MORE;
    };
}

// A whole stream: the events in order, the last one marked.
fakeinst_ans stream(const std::vector<evt>& evs) {
    fakeinst_ans a;
    a.edit = reply(evs[0], evs.size() == 1);
    for (size_t i = 1; i < evs.size(); i++) {
        fakeinst_ans::follow f;
        f.edit = reply(evs[i], i + 1 == evs.size());
        a.more.push_back(f);
    }
    return a;
}

struct monfix : evtfix {
    void SetUp() override {
        evtfix::SetUp();
        cmd.cmdid = PPEVT_WATCH;
        cmd.flags = 0;
        cmd.tgtkind = PPEVT_TGT_UNKNOWN;
        cmd.group[0] = '\0';
    }
    evtout run() {
        return evt_capture([&] { return ppevt_monitor("twinwatch", &cmd); });
    }
};

TEST_F(monfix, NoEventAndTheSelectorBits) {
    struct row {
        uint32_t flags;
        uint8_t copymode;
        uint32_t sel;
    } rows[] = {
        {0, 0, 0},
        {PPEVT_F_ALLSND, 0, 1},
        {PPEVT_F_RESEVT, 1, 2},
        {PPEVT_F_NOWAIT, 0, 4},
        {PPEVT_F_ALLSND | PPEVT_F_RESEVT | PPEVT_F_NOWAIT | PPEVT_F_STATUS, 1, 7},
    };
    size_t n = 0;
    for (const row& r : rows) {
        cmd.flags = r.flags;
        cmd.copymode = r.copymode;
        evt none;
        none.kind = 0;
        fi.push(L_RDEVT, stream({none}));
        evtout o = run();
        EXPECT_EQ(o.rc, 0) << r.sel;
        EXPECT_EQ(o.out, "No event. \n");
        EXPECT_EQ(o.err, "");
        auto q = req(n++);
        ASSERT_EQ(q.size(), size_t(L_RDEVT_SIZE));
        auto* m = reinterpret_cast<const rdevt_msg*>(q.data());
        EXPECT_EQ(m->hdr.cls, L_RDEVT);
        EXPECT_EQ(m->vol.opcode, r.sel);
        EXPECT_EQ(m->vol.flags, r.copymode);
        EXPECT_EQ(m->grpname[0], '\0');
        EXPECT_EQ(m->vol.devname[0], '\0');
    }
    EXPECT_EQ(fi.unexpected(), 0);
}

TEST_F(monfix, TwentyOneEventsHeaderBeforeFirstAndTwentyFirst) {
    std::vector<evt> evs(21);
    for (int i = 0; i < 21; i++) evs[i].ldev = static_cast<uint16_t>(100 + i);
    fi.push(L_RDEVT, stream(evs));
    evtout o = run();
    EXPECT_EQ(o.rc, 21);
    EXPECT_EQ(o.err, "");
    std::string want;
    for (int i = 0; i < 21; i++) {
        if (i == 0 || i == 20) want += HDR;
        char line[128];
        snprintf(
            line, sizeof line,
            "oradb    oradev1        CL1-A     1    2     %3d...PAIR    0x02 -> PSUE    0x06\n",
            100 + i);
        want += line;
    }
    EXPECT_EQ(o.out, want);
    EXPECT_EQ(fi.count(L_RDEVT), 1);  // one request, the rest streamed
}

// Line layouts: remote and local copy, status change and I/O error, status
// names of the vocabulary (journal variant for 11; UNDEF without a row).
TEST_F(monfix, LineFormats) {
    struct row {
        uint8_t copymode;
        evt e;
        const char* line;
    };
    evt a;  // defaults
    evt b;
    b.kind = 2;
    b.oldc = 11;
    b.grp = "G1";
    b.vol = "v";
    b.port = 17;
    b.unit = 2;
    b.tgt = 15;
    b.lun = 7;
    b.ldev = 65279;
    evt c = a;
    c.mu = 3;
    c.oldc = 14;
    c.newc = 15;
    evt d = b;
    d.mu = 9;
    d.oldc = 10;
    const row rows[] = {
        {0, a, "oradb    oradev1        CL1-A     1    2     300...PAIR    0x02 -> PSUE    0x06\n"},
        {0, b, "G1       v              CL2-B2   15    7   65279...RCPY    0x0b -> I/O error\n"},
        {1, c, "oradb    oradev1        CL1-A     1    2-3   300...SSUS    0x0e -> UNDEF   0x0f\n"},
        {1, d, "G1       v              CL2-B2   15    7-9 65279...PDUB    0x0a -> I/O error\n"},
    };
    for (const row& r : rows) {
        cmd.copymode = r.copymode;
        fi.push(L_RDEVT, stream({r.e}));
        evtout o = run();
        EXPECT_EQ(o.rc, 1);
        EXPECT_EQ(o.out, std::string(HDR) + r.line);
        EXPECT_EQ(o.err, "");
    }
    // With TULVMDSPSIDE the journal variants of 12..14 are shown.
    ppevt_dspside = 1;
    cmd.copymode = 1;
    fi.push(L_RDEVT, stream({c}));
    evtout o = run();
    EXPECT_EQ(
        o.out,
        std::string(HDR) +
            "oradb    oradev1        CL1-A     1    2-3   300...SSWS    0x0e -> UNDEF   0x0f\n");
}

// -s keeps only new statuses of the mask; codes of 15 and more never match,
// whatever the mask; I/O errors are not filtered by -s.
TEST_F(monfix, StatusFilter) {
    cmd.flags = PPEVT_F_STATUS;
    cmd.statmask = pairstat_tbl[2].bitmap;  // -s pair: raw 2 and 12
    std::vector<evt> evs(6);
    const uint8_t codes[] = {2, 11, 12, 6, 15, 200};
    for (int i = 0; i < 6; i++) {
        evs[i].newc = codes[i];
        evs[i].ldev = static_cast<uint16_t>(i);
    }
    evt io;
    io.kind = 2;
    io.ldev = 99;
    evs.push_back(io);
    fi.push(L_RDEVT, stream(evs));
    evtout o = run();
    EXPECT_EQ(o.rc, 3);
    EXPECT_EQ(
        o.out,
        std::string(HDR) +
            "oradb    oradev1        CL1-A     1    2       0...PAIR    0x02 -> PAIR    0x02\n"
            "oradb    oradev1        CL1-A     1    2       2...PAIR    0x02 -> PAIR    0x0c\n"
            "oradb    oradev1        CL1-A     1    2      99...PAIR    0x02 -> I/O error\n");

    // A mask with every bit set still never matches 15 or above.
    cmd.statmask = 0xFFFFFFFFu;
    evt hi;
    hi.newc = 31;
    evt hi2;
    hi2.newc = 15;
    fi.push(L_RDEVT, stream({hi, hi2}));
    o = run();
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "No such specified status. \n");
}

struct rsgrow {
    uint32_t instflags;
    bool table;  // cmd has the process's table
    int32_t unit;
    uint32_t rsg;
    int expect;
};

// The resource-group filter: unit ids and group ids from the instance index
// the user's table and bitmap only within their bounds.
TEST_F(monfix, ResourceGroupFilterTable) {
    // Two records: unit 0 not in use, unit 1 in use with groups 0, 5 and 1023.
    auto* tbl = static_cast<usrauth_rec*>(calloc(2, sizeof(usrauth_rec)));
    ASSERT_NE(tbl, nullptr);
    // Installed as the process's table, which the fixture's reset frees.
    usrauth_st.table = tbl;
    usrauth_st.capacity = 2;
    tbl[1].serial = 64015;
    tbl[1].rsgmap[0] = 0x80 | 0x04;  // groups 0 and 5
    tbl[1].rsgmap[127] = 0x01;       // group 1023
    const uint32_t ALL = 0xFFFFFFFFu;
    const rsgrow rows[] = {
        {0x00010000u, true, 7, 5000, 1},  // the instance has no resource groups
        {ALL, false, 7, 5000, 1},         // no table: nothing to check
        {ALL, true, 0, 0, 1},             // record not in use, no group
        {ALL, true, 0, 5, 0},             // record not in use, a group
        {ALL, true, 0, 1024, 0},          // beyond the bitmap
        {ALL, true, 0, 65535, 0},
        {ALL, true, 1, 0, 1},  // bit 0 set
        {ALL, true, 1, 5, 1},  // bit 5 set
        {ALL, true, 1, 6, 0},  // bit 6 clear
        {ALL, true, 1, 1023, 1},
        {ALL, true, 1, 1024, 0},
        {ALL, true, 2, 0, 0},  // unit beyond the table
        {ALL, true, -1, 0, 0},
        {ALL, true, 1000000, 5, 0},
        {0x80000000u, true, 1, 6, 0},
    };
    for (const rsgrow& r : rows) {
        dg_instflags = r.instflags;
        cmd.authtbl = r.table ? tbl : nullptr;
        EXPECT_EQ(ppevt_rsgshow(&cmd, r.unit, r.rsg), r.expect)
            << std::hex << r.instflags << std::dec << " unit " << r.unit << " rsg " << r.rsg;
    }
    // A table other than the process's has no known size: nothing is shown.
    usrauth_rec other[2]{};
    cmd.authtbl = other;
    dg_instflags = ALL;
    EXPECT_EQ(ppevt_rsgshow(&cmd, 0, 0), 0);

    // Through the monitor: filtered events neither print nor count.
    cmd.authtbl = tbl;
    std::vector<evt> evs(4);
    evs[0].unit = 1, evs[0].rsg = 5, evs[0].ldev = 1;
    evs[1].unit = 1, evs[1].rsg = 6, evs[1].ldev = 2;
    evs[2].unit = 9, evs[2].rsg = 0, evs[2].ldev = 3;
    evs[3].kind = 2, evs[3].unit = 1, evs[3].rsg = 2000, evs[3].ldev = 4;
    fi.push(L_RDEVT, stream(evs));
    evtout o = run();
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(
        o.out,
        std::string(HDR) +
            "oradb    oradev1        CL1-A1    1    2       1...PAIR    0x02 -> PSUE    0x06\n");
    EXPECT_EQ(o.err, "");
}

// A failure ends the stream with its code; the lines printed before it stay.
TEST_F(monfix, FailureOnThirdReplyKeepsLines) {
    struct row {
        int32_t rc;    // return code of the third reply
        int32_t kind;  // event kind of the third reply
        int expect;
        const char* err;
    } rows[] = {
        {EX_ENOGRP, 1, EX_ENOGRP, "twinwatch[03] : execution error.\n"},
        {5, 1, EX_INVRCD, "twinwatch[03] : Return code error(rc = 5).\n"},
        {0, 7, EX_INVRCD, "twinwatch[03] : Return event error(event = 7).\n"},
    };
    for (const row& r : rows) {
        // The failing reply ends the stream, so nothing is left unread.
        std::vector<evt> evs(3);
        for (int i = 0; i < 3; i++) evs[i].ldev = static_cast<uint16_t>(i);
        evs[2].kind = r.kind;
        fakeinst_ans a = stream(evs);
        a.more[1].rc = r.rc;
        fi.push(L_RDEVT, a);
        logs.clear();
        evtout o = run();
        EXPECT_EQ(o.rc, r.expect);
        EXPECT_EQ(
            o.out,
            std::string(HDR) +
                "oradb    oradev1        CL1-A     1    2       0...PAIR    0x02 -> PSUE    0x06\n"
                "oradb    oradev1        CL1-A     1    2       1...PAIR    0x02 -> PSUE    "
                "0x06\n");
        EXPECT_EQ(o.err, r.err);
    }
    EXPECT_EQ(fi.count(L_RDEVT), 3);
}

// An instance that never marks the last reply cannot keep twinwatch reading:
// the stream ends at the bound with -30, a message and a log line, and the
// lines printed stay. A marked reply at the bound is still a normal end.
TEST_F(monfix, ReplyStreamWithoutEndIsBounded) {
    ppevt_mon_st.replymax = 3;
    std::vector<evt> evs(3);
    for (int i = 0; i < 3; i++) evs[i].ldev = static_cast<uint16_t>(i);
    fakeinst_ans a = stream(evs);
    a.more.back().edit = reply(evs[2], false);  // the mark never comes
    fi.push(L_RDEVT, a);
    logs.clear();
    evtout o = run();
    EXPECT_EQ(o.rc, EX_INVRCD);
    std::string lines;
    for (int i = 0; i < 3; i++) {
        char line[128];
        snprintf(
            line, sizeof line,
            "oradb    oradev1        CL1-A     1    2     %3d...PAIR    0x02 -> PSUE    0x06\n", i);
        lines += line;
    }
    EXPECT_EQ(o.out, HDR + lines);
    EXPECT_EQ(o.err, "twinwatch[03] : Reply stream without end(replies = 3).\n");
    EXPECT_NE(logs.log.find("twinwatch[03] : Reply stream without end(replies = 3).\n"),
              std::string::npos)
        << logs.log;

    fi.push(L_RDEVT, stream(evs));
    o = run();
    EXPECT_EQ(o.rc, 3);
    EXPECT_EQ(o.out, HDR + lines);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(fi.count(L_RDEVT), 2);
}

// The result counts the lines only when the last reply carries an event;
// -nomsg silences everything but the result.
TEST_F(monfix, LastReplyDecidesAndNoMessages) {
    std::vector<evt> evs(3);
    evs[2].kind = 0;
    fi.push(L_RDEVT, stream(evs));
    evtout o = run();
    EXPECT_EQ(o.rc, 0);
    EXPECT_NE(o.out.find("No event. \n"), std::string::npos);

    cmd_msgout = 0;
    fi.push(L_RDEVT, stream(std::vector<evt>(2)));
    o = run();
    EXPECT_EQ(o.rc, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
}

}  // namespace
