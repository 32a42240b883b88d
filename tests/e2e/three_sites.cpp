// The three-site configuration (three_sites.h).
#include "tests/e2e/three_sites.h"

#include <cstdio>

namespace {

std::string mon(int port) {
    return "TULVM_MON\n127.0.0.1 " + std::to_string(port) + " 1000 3000\n";
}

// One row of the TULVM_INST section without its heading, so that startall can put several rows
// under one heading.
std::string partner(const std::string& grp, int port) {
    return grp + " 127.0.0.1 " + std::to_string(port) + "\n";
}

}  // namespace

three_sites_text three_sites_default() {
    three_sites_text t;
    // The literals join into one string, so each row needs its own newline. Every pair stands
    // twice, once from each end with P and S swapped: volume 1 of 64034 under MU 1 names 64036
    // volume 1, and the reverse row names 64034. A change to one row needs its counterpart changed
    // too.
    t.arrays =
        "array  64034 maxmu 4 3\ncmddev 64034 0\nldev   64034 1 CL1-A 0 1\nldev   64034 2 CL1-A 0 "
        "2\n"
        "array  64035 maxmu 4 3\ncmddev 64035 0\nldev   64035 1 CL1-A 0 1\nldev   64035 2 CL1-A 0 "
        "2\n"
        "array  64036 maxmu 4 3\ncmddev 64036 0\nldev   64036 1 CL1-A 0 1\nldev   64036 2 CL1-A 0 "
        "2\n"
        // G1: A-B, synchronous, MU 0
        "pair 64034 1 0 tulv P PAIR 64035 1 fence never\n"
        "pair 64035 1 0 tulv S PAIR 64034 1 fence never\n"
        "pair 64034 2 0 tulv P PAIR 64035 2 fence never\n"
        "pair 64035 2 0 tulv S PAIR 64034 2 fence never\n"
        // G2: A-C, journal pairs under MU 1 in consistency group 0
        "pair 64034 1 1 tulv P PAIR 64036 1 fence async ctg 0 jnl 1\n"
        "pair 64036 1 1 tulv S PAIR 64034 1 fence async ctg 0 jnl 2\n"
        "pair 64034 2 1 tulv P PAIR 64036 2 fence async ctg 0 jnl 1\n"
        "pair 64036 2 1 tulv S PAIR 64034 2 fence async ctg 0 jnl 2\n"
        "ctg 64034 0 sent 1\nctg 64036 0 sent 1\n";
    return t;
}

void ThreeSites::SetUp() {
    // custom_ has to be set before SetUp runs, for instance in the subclass's constructor.
    if (!custom_) startall(three_sites_default());
}

// The simulator has to run first, because the configurations quote the command device names it
// reports. A failed ASSERT returns from here at once, leaving later processes unstarted.
void ThreeSites::startall(const three_sites_text& t) {
    const std::string simpath = env.root() + "/arrays.sim";
    FILE* f = fopen(simpath.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(t.arrays.c_str(), f);
    // Closing flushes the buffered text, so arraysim finds the whole file when it starts.
    ASSERT_EQ(fclose(f), 0);
    sim = std::make_unique<asimproc>(env.root(), std::vector<std::string>{"-f", simpath}, 3);
    ASSERT_TRUE(sim->ok());
    int port[3];
    // All ports are chosen before any text is built, since instance 0's configuration already
    // names those of 1 and 2.
    for (int& p : port) p = e2e_freeport();
    const long serial[3] = {SITE_A, SITE_B, SITE_C};
    std::string cmd[3];
    for (int n = 0; n < 3; ++n) {
        const asimproc_dev* d = sim->dev(serial[n], 0);
        ASSERT_NE(d, nullptr) << serial[n];
        cmd[n] = "TULVM_CMD\n" + d->name + "\n";
    }
    // devices by port, target and LUN (CL1-A 0 1, CL1-A 0 2) on each array
    auto dev = [](const char* grp, const char* name, int lun, const std::string& mu) {
        // An empty mu drops the last word: LUN 1 of G1 gives "G1 d1 CL1-A 0 1", while "h1" on G2
        // gives "G2 e1 CL1-A 0 1 h1".
        return std::string(grp) + " " + name + " CL1-A 0 " + std::to_string(lun) +
               (mu.empty() ? "" : " " + mu) + "\n";
    };
    inst[0].conf = mon(port[0]) + cmd[0] + "TULVM_DEV\n" + dev("G1", "d1", 1, "") +
                   dev("G1", "d2", 2, "") + dev("G2", "e1", 1, "h1") + dev("G2", "e2", 2, "h1") +
                   "TULVM_INST\n" + partner("G1", port[1]) + partner("G2", port[2]);
    // G2's partners aren't mutual everywhere: instance 0 names 2, but 1 and 2 name each other.
    inst[1].conf = mon(port[1]) + cmd[1] + "TULVM_DEV\n" + dev("G1", "d1", 1, "") +
                   dev("G1", "d2", 2, "") + dev("G2", "e1", 1, "h2") + dev("G2", "e2", 2, "h2") +
                   "TULVM_INST\n" + partner("G1", port[0]) + partner("G2", port[2]);
    inst[2].conf = mon(port[2]) + cmd[2] + "TULVM_DEV\n" + dev("G2", "e1", 1, t.g2mu_c) +
                   dev("G2", "e2", 2, t.g2mu_c) + "TULVM_INST\n" + partner("G2", port[1]);
    for (int n = 0; n < 3; ++n) {
        inst[n].inst = n;
        inst[n].env.push_back("TULVM_IPSCPORT=" + std::to_string(e2e_freeport()));
        ASSERT_TRUE(env.start(&inst[n])) << env.instlog();
    }
}

runres ThreeSites::run(const std::string& name, const std::vector<std::string>& args, int n,
                       int timeout_ms) {
    return env.run(name, args, n, {}, timeout_ms);
}

std::string ThreeSites::table(long serial) {
    std::string out;
    // sim is null until startall has created it.
    sim->ctl(serial, "show", &out);
    return out;
}
