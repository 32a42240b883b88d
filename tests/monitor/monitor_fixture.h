// Test environment of the monitor tests: units and configured devices built
// in code, a scripted array behind the monitor's request seam, the event-log
// entries and the log captured, the stepped clock, and every module reset.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "model/config_records.h"
#include "monitor/monitor_table.h"
#include "protocol/local_messages.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"
#include "tests/support/temp_root.h"

// One scripted volume answer: the request path's result and the data area.
struct mtest_vol {
    int rc = 0;
    uint8_t data[LCMD_DATASIZE] = {};
};

// The scripted array: answers by (unit id, LDEV, MU, local copy); an unknown
// volume answers SMPL. Requests are recorded.
struct mtest_array {
    std::map<std::tuple<int, int, int, int>, mtest_vol> vols;
    std::vector<lcmd_body> reqs;
    int relall = 0;
    std::vector<int> raised;
    int32_t readticks = 0;  // each request takes this long on the stepped clock
};

class MonTest : public ::testing::Test {
   public:
    // Sets the status fields of an answer.
    static void answer(mtest_vol& v, int status, bool svol, uint8_t flags = 0);

   protected:
    void SetUp() override;
    void TearDown() override;

    // Units: n units with data type 0, micro version mver (remote-copy,
    // local-copy byte), maxtulv/maxkesp 4/64, maxldev 65535 (within the
    // LDEV limit check), serials 64034 + index.
    void units(int n, uint8_t rc = 0x50, uint8_t lc = 0x50);
    // A device of group grp on unit uid at CL1-A (port 0), target 0, LUN lun,
    // MU mu of MU kind mukind, with the LDEV list ldevs.
    cfgdev* dev(const char* grp, const char* name, int uid, int lun, std::vector<int> ldevs,
                int mu = 0, int mukind = CFG_MU_NONE);
    // The scripted answer of a volume (kind 0: remote copy).
    mtest_vol& vol(int uid, int ldev, int mu = 0, int lcopy = 0);
    // Event-log entries written so far (texts).
    std::vector<std::string>& events();
    int count_events(const std::string& tag);

    tmproot root_;
    logcap cap_;
    stepclock clk_;
    mtest_array arr_;
};

bool has(const std::string& text, const std::string& part);

// An L_RQRY1 request for group grp, as a remote instance forwards it.
qry1_msg mtest_qry1(const char* grp);
