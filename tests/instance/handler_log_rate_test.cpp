// Requests any local user can send at will: a flood of refused ones writes
// the first line of its kind and then at most one a second with the count of
// those left out, never one line per request.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "instance/array_command_handler.h"
#include "instance/config_stream_handler.h"
#include "model/config_records.h"
#include "model/unit_table.h"
#include "platform/log_throttle.h"
#include "protocol/command_bodies.h"
#include "protocol/config_stream.h"
#include "protocol/local_messages.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"

namespace {

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void lcmd_refused(int32_t datalen, int32_t unit) {
    lcmd_msg m{};
    m.lm_hdr.cls = L_CMD;
    m.lm_hdr.rc = -1;
    m.lm_hdr.datalen = datalen;
    m.lm_body.lb_opcode = 160;
    m.lm_body.lb_unit = unit;
    tulvmd_lcmd(&m.lm_hdr, 1);
}

void rdcfg_nogroup() {
    lrdcfg_msg m{};
    m.hdr.cls = L_RDCFG;
    m.hdr.datalen = int{L_RDCFG_SIZE} - int{CM_HDRSIZE};
    std::memcpy(m.grpname, "NOSUCH", 6);
    tulvmd_rdcfg(&m.hdr, 1);
}

}  // namespace

TEST(HandlerLogRate, FloodOfRefusedLocalRequestsGivesAHandfulOfLines) {
    struct row {
        const char* what;
        void (*send)();
        const char* line;
    } rows[] = {
        {"L_CMD of a wrong size", [] { lcmd_refused(cm_clssize(L_CMD) - CM_HDRSIZE - 4, 0); },
         "tulvmd: L_CMD of "},
        {"L_CMD for no unit", [] { lcmd_refused(cm_clssize(L_CMD) - CM_HDRSIZE, -1); },
         "for unit -1 refused: no such unit"},
        {"L_RDCFG of no group", rdcfg_nogroup, "tulvmd: L_RDCFG: no group NOSUCH"},
    };
    cmdunit_reset();
    cfgrec_reset();
    ASSERT_EQ(cmdunit_create(1), 0);
    for (const row& r : rows) {
        // far past any time an earlier row or test let a line of the kind through
        stepclock clk{(int64_t{1} << 50) + int64_t{100000} * (&r - rows)};
        logcap cap;
        for (int i = 0; i < 10000; ++i) r.send();
        EXPECT_EQ(count_of(cap.log, r.line), 1u) << r.what << "\n" << cap.log.substr(0, 400);
        clk.advance_ms(DG_LOGRATE_MS);
        r.send();
        EXPECT_EQ(count_of(cap.log, r.line), 2u) << r.what;
        EXPECT_EQ(count_of(cap.log, "9999 more lines like the next were left out"), 1u) << r.what;
    }
    cmdunit_reset();
}
