// Test environment of the configuration reader tests.
#include "tests/config/config_test_env.h"

#include <netdb.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "model/command_devices.h"
#include "model/config_queries.h"
#include "model/config_records.h"
#include "model/unit_table.h"
#include "platform/event_log.h"
#include "platform/host_address.h"
#include "platform/instance_number.h"
#include "platform/instance_values.h"
#include "platform/number_text.h"
#include "tests/support/fake_host.h"

// Stands in for the storage array behind the configuration reader, so that tests can run it on
// text files without real devices. SetUp points this global at the fixture's own array
// description, and fresh() clears the reader's state and installs the fake callbacks. Those
// callbacks are plain functions with no context argument, so they find the test's data through
// this pointer, which must be set before a configuration is read.
cfgtest_array* cfgtest_cur = nullptr;

namespace {

// "localhost" is the only name the tests resolve by name.
hostent* hosttable(const char* name) {
    return fakehost_v4(name, "localhost", "127.0.0.1");
}

int fake_idread(cmddev_ent* ent) {
    auto it = cfgtest_cur->devs.find(ent->name);
    // A device the test did not register fails with -19 and is not counted as a read.
    if (it == cfgtest_cur->devs.end()) return -19;
    cfgtest_dev& d = it->second;
    // Counted before the rc check, so reads that are told to fail show up too; those leave the
    // unit tables untouched.
    ++d.reads;
    if (d.rc != 0) return d.rc;
    int u = ent->uid;
    ebcdic_ltobuf(cmdunit_serial_p(u), d.serial);
    *cmdunit_vseqnum_p(u) = d.vseqnum;
    *cmdunit_slprflag_p(u) = static_cast<uint8_t>(d.slpr);
    std::memset(cmdunit_slprmap_p(u), 0, 32);
    cmdunit_slprmap_p(u)[0] = d.slprbyte;
    *cmdunit_curdev_p(u) = ent;
    // The descriptor is made up from the unit number, so unit 3 gets 103.
    cmdunit_setfd_ix(u, 100 + u);
    ent->ready = CMDDEV_READY;
    return 0;
}

int fake_ldevgrp() {
    ++cfgtest_cur->ldevgrp_calls;
    cfggrp* head = cfg_grphead();
    for (cfggrp* g = head->next; g != head; g = g->next) {
        // The list is circular, so a next pointer back to its own head means the group has no
        // ldevgs entries and gets no device.
        if (g->ldevgs.next == &g->ldevgs) continue;
        cfgdev* d = cfgdev_new();
        std::snprintf(d->name, sizeof d->name, "%s", cfgtest_cur->ldevgrp_dev.c_str());
        d->uid = 0;
        d->ldev = 0x40;
        int st = 0;
        if (tulvmcfg_adddev(g->name, d, &st) != 0) return -1;
    }
    return 0;
}

int fake_ldevdata(int which) {
    cfgtest_cur->ldevdata_calls.push_back(which);
    cfggrp* head = cfg_grphead();
    for (cfggrp* g = head->next; g != head; g = g->next)
        for (cfgdev* d = g->devs.next; d != &g->devs; d = d->next) {
            // A serial of -1 skips the lookup. Otherwise the lowest unit with that serial wins,
            // and uid stays as it was if none matches.
            if (d->serial != -1) {
                for (int u = 0; u < tulvmcfg_nuid(); ++u)
                    if (cmdunit_serial_ix(u) == d->serial) {
                        d->uid = u;
                        break;
                    }
            }
            d->ldevinfo[438] = 0x12;
            d->ldevinfo[439] = 0x34;
        }
    return 0;
}

int fake_ok() { return 0; }

void unsetvars() {
    unsetenv("TULVMINST");
    unsetenv("TULVM_CTQM_DISABLE");
    unsetenv("TULVM_CONF");
}

}  // namespace

tulvmcfg_arrayops cfgtest_ops() {
    tulvmcfg_arrayops ops{};
    ops.idread = fake_idread;
    ops.vunit_fromvseqnum = fake_ok;
    ops.getvlundata = fake_ok;
    ops.vunit_resolve = fake_ok;
    ops.setldevgrpdata = fake_ldevgrp;
    ops.setldevdata = fake_ldevdata;
    ops.sslbind = fake_ok;
    return ops;
}

void cfgtest_resetall() {
    tulvmcfg_reset();
    cfgrec_reset();
    cmddev_reset();
    cmdunit_reset();
    tulvinst_reset();
    dl_ipv6reset();
    // Set after dl_ipv6reset() so that the reset cannot undo it.
    dl_ip6.hostlookup = hosttable;
    dg_fctblno = -1;
}

void CfgTest::SetUp() {
    unsetvars();
    cfgtest_cur = &arr_;
    fresh();
}

void CfgTest::TearDown() {
    // Runs while cfgtest_cur is still valid; the pointer is cleared only afterwards.
    cfgtest_resetall();
    cfgtest_cur = nullptr;
    dgevt_reset();
    unsetvars();
}

void CfgTest::fresh() {
    // The reset comes first so that it cannot drop the callbacks installed below. arr_ is not
    // touched, so its read counts carry on across calls within a test.
    cfgtest_resetall();
    tulvmcfg_arrayops ops = cfgtest_ops();
    tulvmcfg_setarrayops(&ops);
    cap_.clear();
}

std::string CfgTest::write(const std::string& text, const std::string& name) {
    std::string path = root_.path(name);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed out. Binary mode keeps line endings exactly as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

int CfgTest::readtext(const std::string& text) { return tulvmcfgrdf(write(text).c_str()); }
