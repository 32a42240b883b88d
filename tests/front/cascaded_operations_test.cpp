// The cascaded group routines over the fake pair instance: what each sends
// from the remote side for each (type, remote volume type, remote status),
// its result and its line; the cascaded create's checks of the two groups.
#include "front/cascaded_operations.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "front/pair_dispatch.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"
#include "tests/front/group_fixture.h"
#include "tests/support/log_capture.h"

namespace {

struct casrow {
    const char* what;
    uint32_t type;
    sidestate r;                            // the remote volume (the local one is SMPL)
    std::function<void(groupcase&)> extra;  // more state, or null
    int rc;
    const char* trace;  // what was sent that changes pairs
    const char* line;   // the log line ("" none checked)
};

void run(groupcase& t, const std::vector<casrow>& rows) {
    for (const casrow& r : rows) {
        SCOPED_TRACE(r.what);
        t.fp.devs.clear();
        t.add(SMPL, r.r);
        t.req.rq_type = r.type;
        t.req.rq_flags = 0;
        t.req.rq_smode = 0;
        t.req.rq_mu = -1;
        if (r.extra) r.extra(t);
        const size_t before = t.sent();
        logcap cap;
        EXPECT_EQ(pairop_exec("twinseize", &t.req), r.rc) << cap.log;
        EXPECT_EQ(t.trace(before), r.trace);
        if (*r.line) {
            EXPECT_NE(cap.log.find(r.line), std::string::npos) << cap.log;
        }
    }
}

void migrating(groupcase& t) {
    t.fp.devs[0].showpair[PS_R][105] = 0x20;
}

void mscas(groupcase& t) {
    t.req.rq_flags |= RQF_SPLITMODE;
    t.req.rq_smode = 2;
}

// The remote status moves to raw after the state change.
std::function<void(groupcase&)> movesto(uint8_t raw) {
    return [raw](groupcase& t) {
        for (int k = 0; k < 8; ++k) t.fp.devs[0].steps[PS_R].push_back(raw);
        t.fp.devs[0].steps[PS_R].push_front(t.fp.devs[0].showpair[PS_R][0]);
    };
}

}  // namespace

TEST_F(groupcase, CascadedSplitRows) {
    pairop_reset();
    run(*this,
        {
            {"123 on an S-VOL in PSUS: nothing, no wait", 123, S(RAW_PSUS), nullptr, 0, "", ""},
            {"123 on an S-VOL in SSUS: nothing", 123, S(RAW_SSUS), nullptr, 0, "", ""},
            {"123 on an S-VOL in SSWS: split, no wait", 123, S(RAW_SSWS), nullptr, 0, "RS", ""},
            {"123 on a P-VOL", 123, P(RAW_PAIR), nullptr, EX_INVVOL, "",
             "[twinseize] remote volume-type of dev1 is not for twinsever -RB -FGR 0.\n"},
            {"123 on an S-VOL in PAIR", 123, S(RAW_PAIR), nullptr, EX_INVSTP, "",
             "[twinseize] remote status of dev1 is not for twinsever -RB -FGR 0.\n"},
            {"117 on an S-VOL in SSWS: nothing", 117, S(RAW_SSWS), nullptr, 0, "", ""},
            {"117 on an S-VOL in PAIR: split, waits for SSWS", 117, S(RAW_PAIR), movesto(RAW_SSWS),
             0, "RS", ""},
            {"117 on a P-VOL", 117, P(RAW_PAIR), nullptr, EX_INVVOL, "",
             "[twinseize] remote volume-type of dev1 is not for twinsever -RS -FGR 0.\n"},
            {"117 on an S-VOL in COPY", 117, S(RAW_COPY), nullptr, EX_INVSTP, "",
             "[twinseize] remote status of dev1 is not for twinsever -RS -FGR 0.\n"},
            {"105 refuses COPY", 105, P(RAW_COPY), nullptr, EX_INVSTP, "",
             "[twinseize] remote volume of dev1 is COPY though cascaded -P is selected.\n"},
            {"125 refuses COPY", 125, P(RAW_COPY), nullptr, EX_INVSTP, "",
             "[twinseize] remote volume of dev1 is COPY though cascaded -P is selected.\n"},
            {"106 splits COPY", 106, P(RAW_COPY), movesto(RAW_PSUS), 0, "RS", ""},
            {"107 splits COPY", 107, P(RAW_COPY), movesto(RAW_PSUS), 0, "RS", ""},
            {"105 splits PAIR", 105, P(RAW_PAIR), movesto(RAW_PSUS), 0, "RS", ""},
            {"106 on PSUS: nothing", 106, P(RAW_PSUS), nullptr, 0, "", ""},
            {"106 on simplex", 106, SMPL, nullptr, EX_INVVOL, "",
             "[twinseize] remote volume of dev1 is SIMPLEX though cascaded twinsever is "
             "selected.\n"},
            {"106 on an S-VOL", 106, S(RAW_PAIR), nullptr, EX_INVVOL, "",
             "[twinseize] remote volume of dev1 is SVOL though cascaded twinsever is selected.\n"},
            {"106 on PDUB", 106, P(RAW_PDUB), nullptr, EX_INVSTP, "",
             "[twinseize] remote status of dev1 is not for cascaded twinsever.\n"},
            {"-mscas on a volume that is not ASYNC", 106, P(RAW_PAIR), mscas, EX_INVSTP, "",
             "[twinseize] cascade volume of dev1 is not ASYNC volume though cascade -mscas is "
             "selected.\n"},
            {"volume migration", 106, P(RAW_PAIR), migrating, EX_UNWOPT, "",
             "[twinseize] twinsever (except for twinsever -S) is not allowed in "
             "VolumeMigration(Orvaning).\n"},
            {"112 splits PAIR", 112, P(RAW_PAIR), movesto(RAW_PSUS), 0, "RS", ""},
            {"112 on PSUS: nothing", 112, P(RAW_PSUS), nullptr, 0, "", ""},
            {"112 on an S-VOL", 112, S(RAW_PAIR), nullptr, EX_INVVOL, "",
             "[twinseize] remote volume of dev1 is SVOL though cascaded twinsever is selected.\n"},
        });
}

TEST_F(groupcase, CascadedResyncRows) {
    pairop_reset();
    run(*this,
        {
            {"103 on a P-VOL in PAIR: nothing", 103, P(RAW_PAIR), nullptr, 0, "", ""},
            {"103 on a P-VOL in COPY: nothing", 103, P(RAW_COPY), nullptr, 0, "", ""},
            {"103 on a P-VOL in PSUS: resync", 103, P(RAW_PSUS), nullptr, 0, "RC", ""},
            {"103 on a P-VOL in PSUE: resync", 103, P(RAW_PSUE), nullptr, 0, "RC", ""},
            {"103 on an S-VOL", 103, S(RAW_PSUS), nullptr, EX_INVVOL, "",
             "[twinseize] remote volume of dev1 is SVOL though cascaded resync is selected.\n"},
            {"103 on simplex", 103, SMPL, nullptr, EX_INVVOL, "",
             "[twinseize] remote volume of dev1 is SIMPLEX though cascaded resync is selected.\n"},
            {"103 on a P-VOL in SSWS", 103, P(RAW_SSWS), nullptr, EX_INVSTP, "",
             "[twinseize] remote status of dev1 is not for cascaded resync.\n"},
            {"115 on an S-VOL in SSWS: resync", 115, S(RAW_SSWS), nullptr, 0, "RC", ""},
            {"115 on an S-VOL in PAIR: nothing", 115, S(RAW_PAIR), nullptr, 0, "", ""},
            {"115 on a P-VOL: nothing", 115, P(RAW_PSUS), nullptr, 0, "", ""},
            {"115 on simplex", 115, SMPL, nullptr, EX_INVVOL, "",
             "[twinseize] cascade volume of dev1:MU#0 is SIMPLEX though 'cascaded resync -swaps' "
             "is selected.\n"},
            {"115 on an S-VOL in PSUS", 115, S(RAW_PSUS), nullptr, EX_INVSTP, "",
             "[twinseize] cascade status of dev1:MU#0 is not for 'cascaded resync -swaps'(3:3).\n"},
            {"migration", 103, P(RAW_PSUS), migrating, EX_UNWCMD, "",
             "[twinseize] twinrejoin is not allowed in VolumeMigration(Orvaning).\n"},
        });
}

TEST_F(groupcase, CascadedDeleteRows) {
    pairop_reset();
    run(*this, {
                   {"108 on simplex: nothing, no wait", 108, SMPL, nullptr, 0, "", ""},
                   {"108 on a P-VOL", 108, P(RAW_PAIR), movesto(RAW_SMPL), 0, "RD", ""},
                   {"108 on an S-VOL", 108, S(RAW_PAIR), nullptr, EX_INVVOL, "",
                    "[twinseize] pairstatus or voltype is not for twinsever -S -FYH/-FGR 0.: "
                    "voltype:S-VOL, status:PAIR, devname:dev1\n"},
                   {"109 on an S-VOL", 109, S(RAW_PAIR), movesto(RAW_SMPL), 0, "RD", ""},
                   {"109 on a P-VOL", 109, P(RAW_PSUS), nullptr, EX_INVVOL, "",
                    "[twinseize] pairstatus or voltype is not for twinsever -R -FYH/-FGR 0.: "
                    "voltype:P-VOL, status:PSUS, devname:dev1\n"},
               });
}
