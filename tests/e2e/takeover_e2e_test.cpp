// twinseize end to end, as a new user meets it: two instances (0 and 1,
// each the other's partner for G1 = d1, d2) over one arraysim process serving
// both arrays (64034 and 64035) as IP command devices; G1 starts in PAIR with
// fence DATA and instance 0 holding the P-VOLs. Each scenario starts its own
// arrays and instances, so that none depends on what another left.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/number_text.h"
#include "tests/e2e/e2e_env.h"
#include "tests/support/arraysim_process.h"

namespace {

constexpr long kA0 = 64034, kA1 = 64035;

// The arrays; mver sets both micro-version bytes, the first the remote-copy
// level of the group.
std::string arrays(const std::string& mver) {
    std::string s;
    for (long a : {kA0, kA1}) {
        const std::string n = std::to_string(a);
        s += "array " + n + (mver.empty() ? "" : " mver " + mver) + "\ncmddev " + n + " 0\n";
        s += "ldev " + n + " 1 CL1-A 0 1\nldev " + n + " 2 CL1-A 0 2\n";
    }
    for (const char* l : {"1", "2"}) {
        s += std::string("pair 64034 ") + l + " 0 tulv P PAIR 64035 " + l + " fence data\n";
        s += std::string("pair 64035 ") + l + " 0 tulv S PAIR 64034 " + l + " fence data\n";
    }
    return s;
}

// montimeout: the monitor's time-out in ticks; an I/O to an IP command
// device waits half of it.
std::string conf(int own, int partner, const std::string& cmddev, int montimeout) {
    return "TULVM_MON\n127.0.0.1 " + std::to_string(own) + " 100 " + std::to_string(montimeout) +
           "\nTULVM_CMD\n" + cmddev +
           "\nTULVM_DEV\nG1 d1 CL1-A 0 1\nG1 d2 CL1-A 0 2\nTULVM_INST\nG1 127.0.0.1 " +
           std::to_string(partner) + "\n";
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class Takeover : public ::testing::Test {
   protected:
    void SetUp() override { start("", 3000); }

    void start(const std::string& mver, int montimeout) {
        const std::string simpath = env.root() + "/arrays.sim";
        FILE* f = fopen(simpath.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(arrays(mver).c_str(), f);
        ASSERT_EQ(fclose(f), 0);
        sim = std::make_unique<asimproc>(env.root(), std::vector<std::string>{"-f", simpath}, 2);
        ASSERT_TRUE(sim->ok());
        const int p0 = e2e_freeport(), p1 = e2e_freeport();
        i0 = e2e_instance{0, conf(p0, p1, sim->dev(kA0, 0)->name, montimeout), ""};
        i1 = e2e_instance{1, conf(p1, p0, sim->dev(kA1, 0)->name, montimeout), ""};
        i0.env.push_back("TULVM_IPSCPORT=" + std::to_string(e2e_freeport()));
        i1.env.push_back("TULVM_IPSCPORT=" + std::to_string(e2e_freeport()));
        ASSERT_TRUE(env.start(&i0)) << env.instlog();
        ASSERT_TRUE(env.start(&i1)) << env.instlog();
    }

    // A command as the user runs it against instance inst.
    runres run(const std::string& name, const std::vector<std::string>& args, int inst) {
        return env.run(name, args, inst, {}, 120000);
    }
    // The local volume of G1 as instance inst sees it; SSWS under its own
    // name.
    std::string probe(int inst) {
        runres r = env.run("twinprobe", {"-g", "G1"}, inst, {{"TULVMDSPSIDE", "1"}});
        return r.out + r.err;
    }

    e2e_env env;
    std::unique_ptr<asimproc> sim;
    e2e_instance i0, i1;
};

const char kSwapHint[] =
    "twinseize :\nAfter the recovery from failure(e.g. FC link down),you have to re-synchronize "
    "original PVOL based on SVOL using\n 'twinrejoin -g G1 -swaps -c 3' while APP has be running "
    "on this HOST for Fast Failback Performance.\n\n";

}  // namespace

// On the P-VOL host of a healthy pair there is nothing to take over; from the
// S-VOL host the pair is swapped, and swapped back from the first host.
TEST_F(Takeover, SwapAndSwapBack) {
    runres r = run("twinseize", {"-g", "G1"}, 0);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(probe(0), "Volstat is P-VOL.[status = PAIR fence = DATA]")) << probe(0);

    r = run("twinseize", {"-g", "G1"}, 1);
    EXPECT_EQ(r.status, 1) << r.out << r.err << env.instlog();
    EXPECT_EQ(r.out, "twinseize : Swap-Takeover done.\n");
    EXPECT_EQ(r.err, "");
    // The swap resync copies before the pair is PAIR again.
    runres h = run("twinhold", {"-g", "G1", "-s", "pair", "-t", "30"}, 1);
    EXPECT_EQ(h.status, 0) << h.out << h.err;
    EXPECT_TRUE(has(probe(1), "Volstat is P-VOL.[status = PAIR fence = DATA]")) << probe(1);
    EXPECT_TRUE(has(probe(0), "Volstat is S-VOL.[status = PAIR fence = DATA]")) << probe(0);
    // -c shows the partner's volume.
    runres c = run("twinprobe", {"-g", "G1", "-c"}, 1);
    EXPECT_TRUE(has(c.out, "Volstat is S-VOL.[status = PAIR fence = DATA]")) << c.out << c.err;

    r = run("twinseize", {"-g", "G1"}, 0);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "twinseize : Swap-Takeover done.\n");
    h = run("twinhold", {"-g", "G1", "-s", "pair", "-t", "30"}, 0);
    EXPECT_EQ(h.status, 0) << h.out << h.err;
    EXPECT_TRUE(has(probe(0), "Volstat is P-VOL.[status = PAIR fence = DATA]")) << probe(0);
    EXPECT_TRUE(has(probe(1), "Volstat is S-VOL.[status = PAIR fence = DATA]")) << probe(1);
}

// With an array down every request to it waits out its I/O time-out: the
// instances of these scenarios wait 2 s, not 15.
class TakeoverArrayDown : public Takeover {
   protected:
    void SetUp() override { start("", 400); }
};

// The P-VOL's array is down and the link between the arrays too: the S-VOL
// host suspends its volumes for the takeover (SSWS); the swap resync cannot
// reach the other array, so the user gets the -swaps hint.
TEST_F(TakeoverArrayDown, SvolSsusWithArrayAndLinkDown) {
    ASSERT_EQ(sim->ctl(kA0, "down"), 0);
    ASSERT_EQ(sim->ctl(kA1, "link down 64034"), 0);
    ASSERT_EQ(sim->ctl(kA0, "link down 64035"), 0);
    sim->suspends(kA1);
    runres r = run("twinseize", {"-g", "G1"}, 1);
    EXPECT_EQ(r.status, 5) << r.out << r.err << env.instlog();
    EXPECT_EQ(r.out, std::string(kSwapHint) + "twinseize : SVOL_SSUS-Takeover done.\n");
    EXPECT_TRUE(has(probe(1), "Volstat is S-VOL.[status = SSWS fence = DATA]")) << probe(1);
    // The swap suspends as the S-VOL's array got them: addressed from the S-VOL
    // side alone (no P-VOL serial, LDEV or address, no identity block).
    const auto sent = sim->suspends(kA1);
    ASSERT_EQ(sent.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::vector<uint8_t>& d = sent[i];
        const uint8_t ldev = static_cast<uint8_t>(i + 1);  // d1, d2: LDEVs 1, 2 at LUNs 1, 2
        std::vector<uint8_t> want(152, 0);
        want[0] = 0x63, want[1] = 2, want[3] = ldev, want[41] = 0x80, want[42] = 2;
        want[50] = ldev;  // S-VOL address: CL1-A, target 0, the entry's LUN
        for (int k : {0, 1, 2, 3, 40, 41, 42, 44, 45, 46, 47, 48, 49, 50, 51})
            EXPECT_EQ(d[k], want[k]) << "data byte " << k;
        for (int k = 4; k < 18; ++k) EXPECT_EQ(d[k], 0) << "P-VOL serial, data byte " << k;
        for (int k = 136; k < 152; ++k) EXPECT_EQ(d[k], 0) << "identity, data byte " << k;
        // the S-VOL serial as the local status read gave it: this array's
        char ser[13] = {};
        for (int k = 0; k < 12; ++k) ser[k] = static_cast<char>(d[18 + k]);
        EXPECT_EQ(ebcdic_atol(ser), kA1);
    }
}

// A pair broken by a fault: the P-VOL host suspends its volumes with error
// status on its own side.
TEST_F(Takeover, PvolPsueAfterAFault) {
    for (const char* l : {"1", "2"})
        ASSERT_EQ(sim->ctl(kA0, std::string("fault pair ") + l + " 0 tulv"), 0);
    ASSERT_TRUE(has(probe(0), "status = PSUE")) << probe(0);
    runres r = run("twinseize", {"-g", "G1"}, 0);
    EXPECT_EQ(r.status, 4) << r.out << r.err << env.instlog();
    EXPECT_EQ(r.out, "twinseize : PVOL_PSUE-Takeover done.\n");
    EXPECT_TRUE(has(probe(0), "Volstat is P-VOL.[status = PSUE fence = DATA]")) << probe(0);
}

// -l is the takeover by the P-VOL host only: refused on the S-VOL host.
TEST_F(Takeover, LocalOnlyRefusedOnTheSvolHost) {
    runres r = run("twinseize", {"-g", "G1", "-l"}, 1);
    EXPECT_EQ(r.status, 224) << r.out << r.err;
    EXPECT_EQ(r.err.rfind("twinseize : Volstat is SVOL ...To be confirmed.\n", 0), 0u) << r.err;
    EXPECT_TRUE(has(probe(1), "Volstat is S-VOL.[status = PAIR fence = DATA]")) << probe(1);
}

// Arrays below remote-copy level 3 have no SSWS: with the P-VOL's array
// down the S-VOL host makes its volumes simplex.
class TakeoverOldArrays : public Takeover {
   protected:
    void SetUp() override { start("2 80", 400); }
};

TEST_F(TakeoverOldArrays, SvolSimplexWithTheArrayDown) {
    ASSERT_EQ(sim->ctl(kA0, "down"), 0);
    runres r = run("twinseize", {"-g", "G1"}, 1);
    EXPECT_EQ(r.status, 2) << r.out << r.err << env.instlog();
    EXPECT_EQ(r.out, "twinseize : SVOL_SMPL-Takeover done.\n");
    EXPECT_TRUE(has(probe(1), "Volstat is SMPL.")) << probe(1);
}
