#include "front/groups/pair_dispatch.h"

#include <gtest/gtest.h>

#include <map>

#include "pairops/pair_request.h"
#include "protocol/exit_codes.h"
#include "tests/support/fake_dispatcher.h"
#include "tests/support/log_capture.h"

// Every type value 0..255: the routine it reaches, or -26 with no routine
// called (and so nothing sent).
TEST(pairop_exec, TypeTableOverAllValues) {
    const std::map<uint32_t, pairop_routine> want = {
        {1, PAIROP_CREATE},    {2, PAIROP_CREATE},    {3, PAIROP_CREATE},
        {14, PAIROP_CREATE},   {15, PAIROP_CREATE},   {24, PAIROP_CREATE},
        {5, PAIROP_SPLIT},     {6, PAIROP_SPLIT},     {7, PAIROP_SPLIT},
        {13, PAIROP_SPLIT},    {16, PAIROP_SPLIT},    {17, PAIROP_SPLIT},
        {23, PAIROP_SPLIT},    {25, PAIROP_SPLIT},    {8, PAIROP_DELETE},
        {9, PAIROP_DELETE},    {11, PAIROP_LSPLIT},   {12, PAIROP_CREATESPLIT},
        {101, PAIROP_CCREATE}, {102, PAIROP_CCREATE}, {124, PAIROP_CCREATE},
        {103, PAIROP_CRESYNC}, {115, PAIROP_CRESYNC}, {105, PAIROP_CSPLIT},
        {106, PAIROP_CSPLIT},  {107, PAIROP_CSPLIT},  {117, PAIROP_CSPLIT},
        {123, PAIROP_CSPLIT},  {125, PAIROP_CSPLIT},  {108, PAIROP_CDELETE},
        {109, PAIROP_CDELETE}, {112, PAIROP_RSPLIT},
    };
    fakedisp_install();
    for (uint32_t t = 0; t < 256; ++t) {
        pairop_req req{};
        req.rq_type = t;
        size_t before = fakedisp_calls().size();
        fakedisp_push(-7);  // a routine's result comes back unchanged
        int rc = pairop_exec("twinseize", &req);
        auto it = want.find(t);
        if (it == want.end()) {
            EXPECT_EQ(rc, EX_UNWCMD) << t;
            EXPECT_EQ(fakedisp_calls().size(), before) << t;
            fakedisp_remove();  // drop the unused result
            fakedisp_install();
            continue;
        }
        EXPECT_EQ(rc, -7) << t;
        ASSERT_EQ(fakedisp_calls().size(), before + 1) << t;
        EXPECT_EQ(fakedisp_calls().back().routine, it->second) << t;
        EXPECT_EQ(fakedisp_calls().back().cmd, "twinseize");
        EXPECT_EQ(fakedisp_calls().back().req.rq_type, t);
    }
    fakedisp_remove();
}

// The routine works on the caller's record: flag 0x200 that the split sets
// for a type-13 request is there for the caller's next request.
TEST(pairop_exec, ChangesOfTheRoutineStayInTheCallersRequest) {
    fakedisp_install();
    fakedisp_action(PAIROP_SPLIT, [](pairop_req* r) {
        if (r->rq_type == RQT_PVOL_PSUE) r->rq_flags |= RQF_LOCALONLY;
    });
    pairop_req req{};
    req.rq_type = RQT_PVOL_PSUE;
    EXPECT_EQ(pairop_exec("twinseize", &req), 0);
    EXPECT_NE(req.rq_flags & RQF_LOCALONLY, 0u);
    req.rq_type = RQT_DELETE_S;
    EXPECT_EQ(pairop_exec("twinseize", &req), 0);
    ASSERT_EQ(fakedisp_calls().size(), 2u);
    EXPECT_NE(fakedisp_calls()[1].req.rq_flags & RQF_LOCALONLY, 0u);
    fakedisp_remove();
}

// A routine the program does not have yet never answers success.
TEST(pairop_exec, MissingRoutineAnswersNotSupportedWithALine) {
    pairop_reset();
    // every routine is built in: take one away
    ASSERT_NE(pairop_setroutine(PAIROP_CCREATE, nullptr), nullptr);
    pairop_req req{};
    req.rq_type = RQT_CASCADE + RQT_CREATE;
    logcap cap;
    EXPECT_EQ(pairop_exec("twinseize", &req), EX_ENOSUP);
    EXPECT_NE(
        cap.log.find("[twinseize] pair operation type 101 (pairop_ccreate) is not available\n"),
        std::string::npos)
        << cap.log;
    req.rq_type = 4;
    cap.clear();
    EXPECT_EQ(pairop_exec("twinseize", &req), EX_UNWCMD);
    EXPECT_EQ(cap.log, "");
    pairop_reset();
}
