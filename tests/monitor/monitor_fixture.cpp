// Test environment of the monitor tests.
#include "tests/monitor/monitor_fixture.h"

#include <cstring>

#include "model/command_devices.h"
#include "model/config_records.h"
#include "model/config_state.h"
#include "model/unit_table.h"
#include "platform/clock_timers.h"
#include "platform/event_log.h"
#include "platform/instance_values.h"
#include "platform/number_text.h"
#include "protocol/showpair_answer.h"

namespace {

// The hooks below take no context argument, so they reach the running test's arr_ through this
// pointer; it is valid only between SetUp and TearDown, and they use it without a null check.
mtest_array* arr = nullptr;
std::vector<std::string> evts;

void sink(int, int, const char* text) {
    evts.push_back(text);
}

int script(lcmd_body* req, int) {
    // Copied before lb_data is overwritten, so tests see the request as it was sent.
    arr->reqs.push_back(*req);
    if (arr->readticks > 0) tm_sleep(arr->readticks);
    // Clearing first means an unscripted volume returns zeros with result 0, not bytes left from
    // the request.
    std::memset(req->lb_data, 0, sizeof req->lb_data);
    auto it = arr->vols.find({req->lb_unit, req->lb_ldev, req->lb_mun, req->lb_flags & 1});
    if (it == arr->vols.end()) return 0;  // SMPL
    std::memcpy(req->lb_data, it->second.data, sizeof req->lb_data);
    return it->second.rc;
}

int relall() {
    return ++arr->relall;
}

int raise_(int sig) {
    arr->raised.push_back(sig);
    return 0;
}

void resetall() {
    mon_reset();
    cfgrec_reset();
    cmddev_reset();
    cmdunit_reset();
    tulvmcfg_reset();
    dgmgr_reset();
    dgctl_reset();
    dgevt_reset();
}

}  // namespace

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

void MonTest::SetUp() {
    resetall();
    // A test may call TearDown and SetUp again on the same object, so old answers and recorded
    // requests must be dropped here.
    arr_ = mtest_array{};
    arr = &arr_;
    evts.clear();
    dg_evtsetsink(sink);
    mon.reqfn = script;
    mon.relallfn = relall;
    dg_mgr.raisefn = raise_;
}

void MonTest::TearDown() {
    resetall();
    arr = nullptr;
}

void MonTest::units(int n, uint8_t rc, uint8_t lc) {
    // A failed ASSERT leaves only this function; the calling test carries on.
    ASSERT_EQ(cmdunit_create(n), 0);
    for (int u = 0; u < n; ++u) {
        *cmdunit_datatype_p(u) = 0;
        *cmdunit_raidtype_p(u) = 3;
        cmdunit_setgeom(u, 65535, 64);
        cmdunit_setlimits(u, 4, 64, 0, 0);
        cmdunit_microver_p(u)[0] = rc;
        cmdunit_microver_p(u)[1] = lc;
        ebcdic_ltobuf(cmdunit_serial_p(u), 64034 + u);
    }
}

cfgdev* MonTest::dev(const char* grp, const char* name, int uid, int lun, std::vector<int> ldevs,
                     int mu, int mukind) {
    cfgdev* d = cfgdev_new();
    std::snprintf(d->name, sizeof d->name, "%s", name);
    d->uid = uid;
    d->port = 0;
    d->targ = 0;
    d->lun = lun;
    d->mun = mu;
    d->mukind = mukind;
    // Two-byte count, then two bytes per LDEV: {5, 6} is stored as 00 02 00 05 00 06.
    lb_putbe(d->ldevinfo, static_cast<uint32_t>(ldevs.size()), 2);
    for (size_t i = 0; i < ldevs.size() && i < 232; ++i)
        lb_putbe(d->ldevinfo + 2 + 2 * i, static_cast<uint32_t>(ldevs[i]), 2);
    int st = 0;
    EXPECT_EQ(tulvmcfg_adddev(grp, d, &st), 0);
    return d;
}

mtest_vol& MonTest::vol(int uid, int ldev, int mu, int lcopy) {
    // First use creates a zeroed entry, and the reference stays valid as others are added. Use 0
    // or 1 for lcopy, because script looks up only the lowest flag bit.
    return arr_.vols[{uid, ldev, mu, lcopy}];
}

// Sets three bytes and leaves rc and the other data alone; omitting flags resets that byte to 0.
void MonTest::answer(mtest_vol& v, int status, bool svol, uint8_t flags) {
    v.data[SP_STATUS] = static_cast<uint8_t>(status);
    v.data[SP_ROLE] = svol ? SP_ROLE_SVOL : 0;
    v.data[SP_FLAGS] = flags;
}

std::vector<std::string>& MonTest::events() {
    return evts;
}

int MonTest::count_events(const std::string& tag) {
    int n = 0;
    for (const std::string& e : evts) n += has(e, tag) ? 1 : 0;
    return n;
}

qry1_msg mtest_qry1(const char* grp) {
    qry1_msg m{};
    m.hdr.cls = L_RQRY1;
    m.hdr.datalen = int{L_QRY1_SIZE} - int{CM_HDRSIZE};
    // The zeroed last byte is never written, so an overlong name is cut but stays terminated.
    std::strncpy(m.grpname, grp, sizeof m.grpname - 1);
    return m;
}
