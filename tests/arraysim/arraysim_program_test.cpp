// The arraysim program: prints the identification blocks of the devices it
// is given, refuses bad arguments. Run as a user would (ppevt_runas: argument
// vector, bounded in time, the child always reaped).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/command_runner.h"
#include "tests/support/temp_root.h"

namespace {

runres run(const std::vector<std::string>& args) {
    tmproot root;
    return ppevt_runas(ppevt_bin("arraysim"), "arraysim", args, root.dir());
}

TEST(ArraySimApp, PrintsIdentificationBlocks) {
    runres r = run({"-a", "64015:256:0x40", "-id", "0xF004", "-type", "xh"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("SIM:64015:256 identification block at LBA 0xf004\n", 0), 0u) << r.out;
    // "KELBRIN TWIN VOL..." and, on the line of bytes 112-127, the flag 0x40 at 117.
    EXPECT_NE(r.out.find("0000: 4b 45 4c 42 52 49 4e 20 54 57 49 4e 20 56 4f 4c\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("0070: 00 00 00 00 00 40"), std::string::npos);
    EXPECT_NE(r.out.find(" 54 59 50 45 20 58 48"), std::string::npos);  // "TYPE XH"
    EXPECT_NE(r.out.find("01f0:"), std::string::npos);
}

TEST(ArraySimApp, RefusesBadArguments) {
    for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                  {"-a"},
                                                                  {"-a", "64015"},
                                                                  {"-a", "x:1"},
                                                                  {"-a", "1:70000"},
                                                                  {"-a", "1:1", "-id", "5"},
                                                                  {"-a", "1:1", "-type", "zz"},
                                                                  {"-b", "1"}}) {
        SCOPED_TRACE(args.empty() ? "" : args[0]);
        EXPECT_EQ(run(args).status, 1);
    }
}

}  // namespace
