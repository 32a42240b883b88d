// Completion of the configuration from the arrays: whole reads of a
// configuration file against simulated arrays described in the simulation
// file's words (the real request path in between), and the answers the
// simulated array cannot give (a count beyond its page, an endless request
// to repeat) from a scripted request function.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "arraysim/simulated_array.h"
#include "arraysim/simulation_file.h"
#include "config/completion_requests.h"
#include "config/config_reader.h"
#include "config/ldev_groups.h"
#include "config/ldev_mapping.h"
#include "config/virtual_storage_read.h"
#include "instance/simulated_arrays.h"
#include "model/command_devices.h"
#include "model/config_queries.h"
#include "model/unit_table.h"
#include "model/virtual_storage.h"
#include "platform/instance_values.h"
#include "platform/number_text.h"
#include "tests/config/config_test_env.h"
#include "tests/support/stepped_clock.h"
#include "transport/identification_read.h"
#include "transport/request_path.h"
#include "transport/scsi_passthrough.h"

namespace {

std::vector<int> g_codes;  // command codes sent by unit id, in order
int counting_wrrdreq(lcmd_body* req, int size) {
    g_codes.push_back(req->lb_opcode);
    return tulvwrrdreq(req, size);
}

// The real array side: identification reads and every completion step,
// over the simulated arrays.
struct Completion : CfgTest {
    void SetUp() override {
        CfgTest::SetUp();
        asim_reset();
        scsipt_reset();
        scsipt_register(&scsipt_sim_backend);
        cmddev_proto_install();
        tulvmcfg_arrayops ops = tulvmcfg_getarrayops();
        ops.vunit_fromvseqnum = vunit_fromvseqnum;
        ops.getvlundata = getvlundata;
        ops.vunit_resolve = vunit_resolve;
        ops.setldevgrpdata = setldevgrpdata;
        ops.setldevdata = setldevdata;
        tulvmcfg_setarrayops(&ops);
        g_codes.clear();
        const cfg_arrayreq counting = {counting_wrrdreq, tulvwrrdsel, tulvgetportflag};
        cfg_setarrayreq(&counting);
    }
    void TearDown() override {
        cfg_setarrayreq(nullptr);
        scsipt_reset();
        asim_reset();
        CfgTest::TearDown();
    }
    // Declares the arrays, then reads the configuration.
    int readwith(const std::vector<std::string>& sim, const std::string& conf) {
        for (const std::string& line : sim) {
            std::string why;
            EXPECT_EQ(asim_loadline(line, &why), 0) << line << ": " << why;
        }
        return readtext(conf);
    }
    bool logged(const std::string& text) const { return cap_.log.find(text) != std::string::npos; }
    static int ndevs(const cfggrp* g) {
        int n = 0;
        for (const cfgdev* d = g->devs.next; d != &g->devs; d = d->next) ++n;
        return n;
    }
};

const char* const kMon = "TULVM_MON\n127.0.0.1 31010 1000 3000\n";

TEST_F(Completion, LdevGroupDevicesComeInPagesUnmappedLoggedPassedOverSilent) {
    std::vector<std::string> sim = {"array 64015 mixport 1", "cmddev 64015 256 flags 0x10"};
    std::string lg = "ldevgrp 64015 LG1";
    for (int i = 0; i < 13; ++i) {
        sim.push_back("ldev 64015 " + std::to_string(0x40 + i) + " CL1-B 0 " + std::to_string(i));
        lg += " dev" + std::to_string(i) + "=" + std::to_string(0x40 + i);
    }
    sim.push_back("ldev 64015 0x60 CL1-B 0 0xFFFE");
    lg += " unmapped=0x70 passed=0x60";
    sim.push_back(lg);
    sim.push_back("copygrp 64015 CG LG1:3");
    const int rc = readwith(sim, std::string(kMon) +
                                     "TULVM_CMD\nSIM:64015:256\n"
                                     "TULVM_LDEVG\nCG LG1 64015\n"
                                     "TULVM_INST\nCG 127.0.0.1 31011\n");
    ASSERT_EQ(rc, 0) << cap_.log;
    cfggrp* g = tulvmcfg_findgrp("CG", 0);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(ndevs(g), 13);
    const cfgdev* d12 = tulvmcfg_finddev("dev12");
    ASSERT_NE(d12, nullptr);
    EXPECT_EQ(d12->port, 10000 + 1);  // CL1-B, no host group
    EXPECT_EQ(d12->lun, 12);
    EXPECT_EQ(d12->mun, 3);  // from the copy group's slot
    EXPECT_EQ(d12->mukind, CFG_MU_MU);
    EXPECT_EQ(lb_getbe(d12->ldevinfo + 2, 2), 0x4Cu);  // its LDEV information
    EXPECT_TRUE(
        logged("LDEVGRPNAME(LG1)-DEVNAME(unmapped)-LDEV#(112) is not mapped with any LUNs."));
    EXPECT_FALSE(logged("passed"));
    EXPECT_EQ(tulvmcfg_finddev("passed"), nullptr);
}

TEST_F(Completion, FileWithoutDevicesImportsBothSidesOfACopyGroup) {
    const int rc = readwith(
        {"array 64015 mixport 1", "cmddev 64015 256 flags 0x90", "ldev 64015 1 CL1-A 0 1",
         "ldev 64015 2 CL1-A 0 2", "ldevgrp 64015 P a=1", "ldevgrp 64015 S b=2",
         "copygrp 64015 CP P:0 S:j5", "array 64016 mixport 1", "cmddev 64016 256 flags 0x90",
         "ldev 64016 1 CL1-A 0 1", "ldevgrp 64016 P c=1", "copygrp 64016 CP P"},
        std::string(kMon) + "TULVM_CMD\nSIM:64015:256\nSIM:64016:256\n");
    ASSERT_EQ(rc, 0) << cap_.log;
    cfggrp* main = tulvmcfg_findgrp("CP", 0);
    cfggrp* linked = tulvmcfg_findgrp("CP", 1);
    ASSERT_NE(main, nullptr);
    ASSERT_NE(linked, nullptr);
    ASSERT_EQ(ndevs(main), 1);
    ASSERT_EQ(ndevs(linked), 1);
    EXPECT_STREQ(main->devs.next->name, "a");
    EXPECT_STREQ(linked->devs.next->name, "b");
    EXPECT_EQ(linked->devs.next->mukind, CFG_MU_JNL);
    EXPECT_EQ(linked->devs.next->mun, 5);
    EXPECT_STREQ(main->ldevgs.next->lgname, "P");
    EXPECT_STREQ(linked->lgname, "S");
    // Both sides talk to this instance itself.
    EXPECT_STREQ(main->insts.next->addrtext, "127.0.0.1");
    EXPECT_STREQ(main->insts.next->svctext, "31010");
    // The second array's copy group of the same name is not imported again.
    EXPECT_TRUE(logged("setldevallgrpdata: SKIP : copygroup(CP) has already been defined.\n"));
    EXPECT_EQ(tulvmcfg_finddev("c"), nullptr);
}

// The instance entry of an imported group for a monitor named by a host
// name carries the address the name resolves to.
TEST_F(Completion, DefaultInstanceOfANamedMonitorHostHasItsAddress) {
    ASSERT_EQ(readwith({"array 64015 mixport 1", "cmddev 64015 256 flags 0x90",
                        "ldev 64015 1 CL1-A 0 1", "ldevgrp 64015 P a=1", "copygrp 64015 CP P"},
                       "TULVM_MON\nlocalhost 31010 1000 3000\nTULVM_CMD\nSIM:64015:256\n"),
              0)
        << cap_.log;
    const cfginst* in = tulvmcfg_findgrp("CP", 0)->insts.next;
    EXPECT_STREQ(in->addrtext, "localhost");
    EXPECT_EQ(in->addr.in.sin_addr.s_addr, htonl(0x7F000001));
    EXPECT_EQ(ntohs(in->addr.hdr.port), 31010);
}

// A group that the file names with instances only is skipped by its name
// before the import could reuse it, and the reader then refuses the group.
TEST_F(Completion, NamedGroupWithoutDevicesIsNeverReusedByTheImport) {
    const int rc =
        readwith({"array 64015 mixport 1", "cmddev 64015 256 flags 0x90", "ldev 64015 1 CL1-A 0 1",
                  "ldevgrp 64015 Q c=1", "copygrp 64015 OLD Q"},
                 std::string(kMon) + "TULVM_CMD\nSIM:64015:256\nTULVM_INST\nOLD 127.0.0.1 31011\n");
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(logged("setldevallgrpdata: SKIP : copygroup(OLD) has already been defined.\n"));
    EXPECT_EQ(tulvmcfg_finddev("c"), nullptr);
}

TEST_F(Completion, ImportReusesOnlyAMainGroupWithInstancesAndNothingElse) {
    int status = 0;
    cfginst* in = cfginst_new();
    ASSERT_EQ(tulvmcfg_addinst("G", in, &status), 0);
    EXPECT_EQ(tulvmcfg_impgrp("G", &status), tulvmcfg_findgrp("G", 0));
    EXPECT_EQ(status, 0);
    cfggrp* fresh = tulvmcfg_impgrp("H", &status);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(tulvmcfg_findgrp("H", 0), nullptr);  // on no list yet
    cfggrp_free(fresh);
}

TEST_F(Completion, LdevDevicesFindTheirPathWithHostGroupsAndAreMappedOnce) {
    const int rc =
        readwith({"array 64015 mixport 1", "cmddev 64015 256", "ldev 64015 0x20 CL2-A-2 0 5",
                  "array 64016", "cmddev 64016 256", "ldev 64016 0x21 CL2-A 0 6"},
                 std::string(kMon) +
                     "TULVM_CMD\nSIM:64015:256\nSIM:64016:256\n"
                     "TULVM_LDEV\nA a1 64015 0x20\nB b1 64015 0x20\nB b2 64016 0x21\n"
                     "TULVM_INST\nA 127.0.0.1 31011\nB 127.0.0.1 31012\n");
    ASSERT_EQ(rc, 0) << cap_.log;
    const cfgdev* a1 = tulvmcfg_finddev("a1");
    const cfgdev* b1 = tulvmcfg_finddev("b1");
    const cfgdev* b2 = tulvmcfg_finddev("b2");
    EXPECT_EQ(a1->port, (2 + 1) * 10000 + 16);  // extended port numbering
    EXPECT_EQ(b2->port, 16);                    // a plain port number
    EXPECT_EQ(a1->lun, 5);
    EXPECT_EQ(b1->port, a1->port);
    EXPECT_EQ(b1->uid, 0);
    EXPECT_EQ(lb_getbe(b1->ldevinfo + 2, 2), 0x20u);
    // The second device of the same LDEV took the first's path: one
    // LDEV_MAP_ALL_LN and one LDEV_MAP per LDEV, a GETLDEV per device.
    int maps = 0;
    int getldevs = 0;
    for (int c : g_codes) {
        maps += c == 0xDB;
        getldevs += c == 0xA0;
    }
    EXPECT_EQ(maps, 2);
    EXPECT_EQ(getldevs, 3);
}

TEST_F(Completion, DeviceOfAnUnmappedLdevFailsTheRead) {
    const int rc = readwith({"cmddev 64015 256"}, std::string(kMon) +
                                                      "TULVM_CMD\nSIM:64015:256\n"
                                                      "TULVM_LDEV\nA a1 64015 0x20\n"
                                                      "TULVM_INST\nA 127.0.0.1 31011\n");
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(
        logged("setldevdata: The device [Serial#(64015),LDEV#(32)] is not mapped to any "
               "logical units.:[GRPNAME(A),DEVNAME(a1)]\n"))
        << cap_.log;
}

TEST_F(Completion, VirtualStorageMachineOnTwoArraysBecomesOneUnit) {
    const std::vector<std::string> sim = {
        "cmddev 64015 256 flags 0x10",  "cmddev 64016 256 flags 0x10",
        "ldev 64015 5 CL1-A 0 1",       "ldev 64016 6 CL1-A 0 2",
        "vsm 64015 70000 2048 0x105=5", "vsm 64016 70000 4096 0x106=6"};
    const std::string conf = std::string(kMon) +
                             "TULVM_CMD\nSIM:64015:256\nSIM:64016:256\n"
                             "TULVM_VCMD\n64015\n64016\n70000\n"
                             "TULVM_DEV\nV v1 CL1-A2 0 1\n"
                             "TULVM_INST\nV 127.0.0.1 31011\n";
    ASSERT_EQ(readwith(sim, conf), 0) << cap_.log;
    ASSERT_EQ(tulvmcfg_nunit(), 3);
    EXPECT_EQ(vunit_toix(2), 2);
    EXPECT_EQ(cmdunit_serial_ix(2), 70000);
    EXPECT_EQ(cmdunit_vdkc_p(2)->maxldev, 4096);  // the larger of the two
    vdkc_ent* cur = nullptr;
    EXPECT_EQ(vdkc_select(2, -1, -1, &cur, nullptr), 0);
    vdkc_mark(cur);
    EXPECT_EQ(vdkc_select(2, -1, -1, &cur, nullptr), 1);
    // The device of the virtual unit was read through a physical one.
    EXPECT_EQ(lb_getbe(tulvmcfg_finddev("v1")->ldevinfo + 2, 2), 5u);

    // Against arrays that do not declare the machine the read fails.
    TearDown();
    SetUp();
    EXPECT_EQ(readwith({"cmddev 64015 256 flags 0x10", "cmddev 64016 256 flags 0x10",
                        "ldev 64015 5 CL1-A 0 1"},
                       conf),
              -1);
    EXPECT_TRUE(logged("Not Found Seqnum(#70000) from all defined CMDDEV(s).\n")) << cap_.log;
}

TEST_F(Completion, LdevOfAVirtualStorageMachineTranslatesBackToItsPhysicalLdev) {
    const int rc = readwith(
        {"cmddev 64015 256", "ldev 64015 0x20 CL1-A 0 5", "vsm 64015 70000 2048 0x105=0x20"},
        std::string(kMon) +
            "TULVM_CMD\nSIM:64015:256\n"
            "TULVM_LDEV\nA a1 64015 0x20\n"
            "TULVM_INST\nA 127.0.0.1 31011\n");
    ASSERT_EQ(rc, 0) << cap_.log;
    const cfgdev* a1 = tulvmcfg_finddev("a1");
    EXPECT_EQ(a1->vserial, 70000);
    EXPECT_EQ(a1->vldev, 0x105);
    EXPECT_EQ(tulvmcfg_vldevmark(), 1);
    lcmd_body req{};
    req.lb_serial = 70000;
    req.lb_ldev = 0x105;
    EXPECT_EQ(tulvmcfg_vldevtophys(&req), 1);
    EXPECT_EQ(req.lb_serial, 64015);
    EXPECT_EQ(req.lb_ldev, 0x20);
    req.lb_ldev = 0x106;
    EXPECT_EQ(tulvmcfg_vldevtophys(&req), 0);
}

TEST(AlpaRule, TargetAndLunOfAnArrayLun) {
    struct row {
        int mode;
        int alpa;
        int lunval;
        int targ;
        int lun;
    } rows[] = {
        {4, 0xEF, 19, 2, 3},    // loop-id table: LUN value / 8, % 8
        {4, 0x00, 19, -1, 19},  // no AL-PA: the table has no target
        {0, 0xE8, 19, 1, 19},   // loop id 1 in mode 0
        {4, -1, 19, -1, 19},    // unknown counts as 0xFF
    };
    for (const row& r : rows) {
        dg_fctblno = r.mode;
        int32_t t = 0;
        int32_t l = 0;
        cfg_alpatarg(r.alpa, r.lunval, &t, &l);
        EXPECT_EQ(t, r.targ) << r.mode << " " << r.alpa;
        EXPECT_EQ(l, r.lun) << r.mode << " " << r.alpa;
    }
    dg_fctblno = -1;
}

// ---- answers from a script ---------------------------------------------------

std::function<int(lcmd_body*)> g_script;
int scripted(lcmd_body* req, int) {
    return g_script(req);
}
int noprobe(lcmd_body*, int) {
    return 0;
}

struct Scripted : CfgTest {
    void SetUp() override {
        CfgTest::SetUp();
        const cfg_arrayreq s = {scripted, scripted, noprobe};
        cfg_setarrayreq(&s);
        ASSERT_EQ(cmddev_addunit(), 0);
        cmddev_ent* e = cmddev_add(0, "X", nullptr);
        e->cfgqry = 1;
        e->inuse = 1;
        ASSERT_EQ(cmdunit_create(1), 0);
        ebcdic_ltobuf(cmdunit_serial_p(0), 64015);
        cmdunit_microver_p(0)[0] = 0x50;
        cmdunit_get(0)->maxldev = 1024;
    }
    void TearDown() override {
        cfg_setarrayreq(nullptr);
        g_script = nullptr;
        CfgTest::TearDown();
    }
    stepclock clk;
};

TEST_F(Scripted, LastPageCountBeyondThePageIsBoundedByThePage) {
    int status = 0;
    cfgldevg* e = cfgldevg_new();
    std::strcpy(e->lgname, "LG");
    e->serial = 64015;
    ASSERT_EQ(tulvmcfg_addldevg("CG", e, &status), 0);
    g_script = [](lcmd_body* r) {
        uint8_t* d = r->lb_data;
        if (r->lb_port != 2) return 0;  // no copy group of that name
        std::memset(d, 0, LCMD_DATASIZE);
        lb_putbe(d, 1, 2);         // one page
        lb_putbe(d + 16, 500, 2);  // but 500 devices on it
        for (int i = 0; i < 12; ++i) {
            uint8_t* ent = d + 18 + 38 * i;
            std::snprintf(reinterpret_cast<char*>(ent), 32, "d%d", i);
            lb_putbe(ent + 32, static_cast<uint32_t>(i), 2);
            lb_putbe(ent + 36, static_cast<uint32_t>(i), 2);
        }
        return 0;
    };
    ASSERT_EQ(setldevgrpdata(), 0) << cap_.log;
    const cfggrp* g = tulvmcfg_findgrp("CG", 0);
    int n = 0;
    for (const cfgdev* d = g->devs.next; d != &g->devs; d = d->next) ++n;
    EXPECT_EQ(n, 12);
}

TEST_F(Scripted, ArrayThatNeverStopsAskingToRepeatIsGivenUp) {
    int vluninfo = 0;
    g_script = [&](lcmd_body* r) {
        uint8_t* d = r->lb_data;
        const int sub = r->lb_port;
        std::memset(d, 0, LCMD_DATASIZE);
        if (sub == 4) {  // one resource group: a virtual storage machine
            lb_putbe(d, 1, 2);
            lb_putbe(d + 16, 1, 2);
            d[52 + 14] = 1;
            lb_putbe(d + 52 + 18, 70000, 4);
        } else {
            ++vluninfo;
            lb_putbe(d, 0xFFFF, 2);
        }
        return 0;
    };
    EXPECT_EQ(getvlundata(), -1);
    EXPECT_NE(cap_.log.find("getvluninfo: DKC(Ser#:64015/vSer#:70000) asks to repeat "
                            "GET_CLI_PARAM(GETVDKCINFO) for more than 60 sec.; the read is "
                            "given up.\n"),
              std::string::npos)
        << cap_.log;
    // About a minute of repeats at their pace, then the end.
    EXPECT_GE(vluninfo, VLUN_REPEATSECS * 100 / VLUN_REPEATPACE);
    EXPECT_LE(vluninfo, VLUN_REPEATSECS * 100 / VLUN_REPEATPACE + 2);
}

}  // namespace

namespace {

// An older array that answers every GETLDEV with another LDEV: the device is
// asked again 31 ports lower, then kept with an empty LDEV information block
// and a warning that names it.
TEST_F(Scripted, OlderArrayNamingAnotherLdevTwiceKeepsAnEmptyBlockAndWarns) {
    cmdunit_get(0)->datatype = 0;
    cmdunit_get(0)->raidtype = 2;
    cfgdev* d = cfgdev_new();
    std::strcpy(d->name, "old1");
    d->serial = 64015;
    d->ldev = 0x20;
    int status = 0;
    ASSERT_EQ(tulvmcfg_adddev("A", d, &status), 0);
    std::vector<int> ports;
    g_script = [&](lcmd_body* r) {
        uint8_t* a = r->lb_data;
        std::memset(a, 0, LCMD_DATASIZE);
        if (r->lb_opcode == 0xD5) {  // mapped once, at port 70
            lb_putbe(a + 6, 1, 2);
            a[8] = 70;
            a[11] = 1;
        } else if (r->lb_opcode == LB_OP_GETLDEV) {
            ports.push_back(r->lb_port);
            lb_putbe(a, 1, 2);
            lb_putbe(a + 2, 0x99, 2);  // another LDEV
        }
        return 0;
    };
    ASSERT_EQ(setldevdata(0), 0) << cap_.log;
    EXPECT_EQ(ports, (std::vector<int>{70, 39}));
    EXPECT_EQ(d->port, 70);
    EXPECT_EQ(lb_getbe(d->ldevinfo, 2), 0u);  // all zero
    EXPECT_NE(cap_.log.find("setldevdata: WARNING: no LDEV information for [devname:old1] "
                            "(Seq#:64015,LDEV#:32)"),
              std::string::npos)
        << cap_.log;
}

}  // namespace
