// Scripted volume and currency checks for the takeover and takeoff tests:
// installed in the check table (front/takeover/check_table.h), they record every call
// (the command record as the routine passed it, and cmd_msgout at that
// moment) and answer the next scripted result, writing the check's results
// into the record as the real check does on success. An unscripted call
// fails the test and answers -1.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "front/loop/command_record.h"
#include "front/takeover/check_table.h"
#include "platform/command_messages.h"

struct chkans {
    int rc = 0;
    uint8_t volstat = 0;
    uint8_t fence = 0;
    uint32_t bits = 0;
    uint8_t pace = 0;
    uint8_t ctgid = 0;
    uint8_t minap = 0;
    uint8_t attr = 0;
    uint8_t jid = 0;
};

struct chkcall {
    bool currency;  // the currency check (else the volume check)
    int tkoflag;
    int32_t msgout;  // cmd_msgout during the call
    ppevt_cmd rec;   // as the routine passed it
};

struct scripted_checks {
    std::deque<chkans> vol;
    std::deque<int> cur;
    std::vector<chkcall> calls;

    scripted_checks() {
        self() = this;
        prev_ = ppevt_setchecks({volchk, volcur});
    }
    ~scripted_checks() {
        ppevt_setchecks(prev_);
        self() = nullptr;
    }
    scripted_checks(const scripted_checks&) = delete;
    scripted_checks& operator=(const scripted_checks&) = delete;

    // Answers a volume check with a volume of status volstat (1 SMPL, 2
    // P-VOL, 3 S-VOL), which is also the check's result.
    static chkans volume(uint8_t volstat, uint8_t fence, uint32_t bits) {
        chkans a;
        a.rc = volstat;
        a.volstat = volstat;
        a.fence = fence;
        a.bits = bits;
        return a;
    }
    static chkans failure(int rc) {
        chkans a;
        a.rc = rc;
        return a;
    }

   private:
    static scripted_checks*& self() {
        static scripted_checks* p = nullptr;
        return p;
    }
    static int volchk(const char*, ppevt_cmd* cmd) {
        scripted_checks* s = self();
        s->calls.push_back({false, 0, cmd_msgout, *cmd});
        if (s->vol.empty()) {
            ADD_FAILURE() << "unscripted volume check of " << cmd->group;
            return -1;
        }
        chkans a = s->vol.front();
        s->vol.pop_front();
        if (a.rc < 0) return a.rc;
        cmd->volstat = a.volstat;
        cmd->fence = a.fence;
        cmd->statbits = a.bits;
        cmd->pace = a.pace;
        cmd->ctgid = a.ctgid;
        cmd->minap = a.minap;
        cmd->attr = a.attr;
        cmd->jid = a.jid;
        return a.rc;
    }
    static int volcur(const char*, ppevt_cmd* cmd, int tkoflag) {
        scripted_checks* s = self();
        s->calls.push_back({true, tkoflag, cmd_msgout, *cmd});
        if (s->cur.empty()) {
            ADD_FAILURE() << "unscripted currency check of " << cmd->group;
            return -1;
        }
        int rc = s->cur.front();
        s->cur.pop_front();
        return rc;
    }

    ppevt_checks prev_{};
};
