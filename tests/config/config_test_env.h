// Test environment of the configuration reader tests: a temporary directory
// for the files, every module's state reset, a host table in place of the
// system look-up (no name ever reaches DNS), and a scripted array side
// (identification reads by device name, LDEV groups and LDEV mapping).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/config_reader.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"

struct cfgtest_dev {
    int rc = 0;          // identification read result
    int serial = 0;      // array serial reported
    int vseqnum = -1;
    int reads = 0;       // identification reads done
    int slpr = 0;        // SLPR support reported
    uint8_t slprbyte = 0;  // first byte of the 32-byte SLPR bitmap (the rest 0)
};

// The scripted array side (one per test; reached through statics).
struct cfgtest_array {
    std::map<std::string, cfgtest_dev> devs;
    std::vector<int> ldevdata_calls;  // list argument of every setldevdata call
    int ldevgrp_calls = 0;
    std::string ldevgrp_dev = "lgdev";  // device added to each LDEV-group group
};
extern cfgtest_array* cfgtest_cur;

// The array operations of the script (all members set).
tulvmcfg_arrayops cfgtest_ops();

class CfgTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes text to <dir>/name and returns the path.
    std::string write(const std::string& text, const std::string& name = "tulvm.conf");
    // Writes text and reads it with tulvmcfgrdf; returns its result.
    int readtext(const std::string& text);
    // Prepares a further read within one test: every module reset
    // (cfgtest_resetall), the script's array side installed again and the
    // log emptied. The script's devices (arr_) stay as they are.
    void fresh();

    tmproot root_;
    logcap cap_;
    cfgtest_array arr_;
};

// Resets every module the reader fills (tests may call it between reads).
void cfgtest_resetall();
