// The L_CMD handler's own checks, before anything reaches an array: the
// body's size and the unit id against the configuration.
#include "instance/array_command_handler.h"

#include <gtest/gtest.h>

#include "model/unit_table.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"
#include "protocol/local_messages.h"

TEST(lcmdHandler, RefusesAWrongSizeAndAUnitOutsideTheConfiguration) {
    cmdunit_reset();
    ASSERT_EQ(cmdunit_create(1), 0);
    struct row {
        int32_t datalen;
        int32_t unit;
        int32_t rc;
    } rows[] = {
        {cm_clssize(L_CMD) - CM_HDRSIZE - 4, 0, -1},     // short body: as it came, -1
        {cm_clssize(L_CMD) - CM_HDRSIZE, 1, EX_ENOUNT},  // one unit only
        {cm_clssize(L_CMD) - CM_HDRSIZE, -1, EX_ENOUNT},
    };
    for (const row& r : rows) {
        lcmd_msg m{};
        m.lm_hdr.cls = L_CMD;
        m.lm_hdr.rc = -1;
        m.lm_hdr.datalen = r.datalen;
        m.lm_body.lb_opcode = 160;
        m.lm_body.lb_unit = r.unit;
        m.lm_body.lb_serial = -1;
        cm_msghdr* rep = tulvmd_lcmd(&m.lm_hdr, 9);
        ASSERT_EQ(rep, &m.lm_hdr);
        EXPECT_EQ(rep->rc, r.rc) << r.datalen << "/" << r.unit;
        EXPECT_EQ(rep->value, 9u);
        EXPECT_EQ(m.lm_body.lb_serial, -1);  // nothing was served
    }
    cmdunit_reset();
}
