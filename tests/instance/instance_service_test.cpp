#include "instance/instance_service.h"

#include <gtest/gtest.h>

#include <cstring>

#include "protocol/exit_codes.h"
#include "protocol/local_messages.h"

// Without a monitor the monitor's classes answer EX_ESTMON at their own size;
// a request of another size is answered as it came, with -1.
TEST(nomonitor, AnswersMonitorStoppedOnlyForWellSizedRequests) {
    struct row {
        int32_t cls;
        int32_t datalen;
        int32_t rc;
    } rows[] = {
        {L_RDEVT, cm_clssize(L_RDEVT) - CM_HDRSIZE, EX_ESTMON},
        {L_WTEVT, cm_clssize(L_WTEVT) - CM_HDRSIZE, EX_ESTMON},
        {L_WTSYN, cm_clssize(L_WTSYN) - CM_HDRSIZE, EX_ESTMON},
        {L_WTEVT, 16, -1},
        {L_RDEVT, L_RDEVT_SIZE, -1},
    };
    for (const row& r : rows) {
        alignas(8) unsigned char buf[CM_MAXMSG] = {};
        auto* req = reinterpret_cast<cm_msghdr*>(buf);
        req->cls = r.cls;
        req->rc = -1;
        req->datalen = r.datalen;
        cm_msghdr* rep = tulvmd_nomonitor(req, 7);
        ASSERT_EQ(rep, req);
        EXPECT_EQ(rep->rc, r.rc) << r.cls << "/" << r.datalen;
        EXPECT_EQ(rep->value, 7u);
        EXPECT_EQ(rep->datalen, r.datalen);
    }
}
