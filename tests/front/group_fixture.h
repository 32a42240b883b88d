// Shared pieces of the group routine tests: a fake pair instance holding
// the devices of group G1 with their pair state on both sides, and the trace
// of the requests a routine sent that change or order something.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "front/groups/pair_dispatch.h"
#include "tests/pairops/pairops_fixture.h"

// Raw pair statuses of the SHOWPAIR answer.
enum : uint8_t {
    RAW_SMPL = 0,
    RAW_COPY = 1,
    RAW_PAIR = 2,
    RAW_PSUS = 3,
    RAW_SSUS = 5,
    RAW_PSUE = 6,
    RAW_PDUB = 10,
    RAW_SSWS = 14,
};

// One side of a device: raw status and role.
struct sidestate {
    uint8_t raw;
    bool svol;
};
constexpr sidestate SMPL{RAW_SMPL, false};
inline constexpr sidestate P(uint8_t raw) {
    return {raw, false};
}
inline constexpr sidestate S(uint8_t raw) {
    return {raw, true};
}

struct groupcase : linkcase {
    pairop_req req{};
    void SetUp() override {
        linkcase::SetUp();
        unsetenv("WEXPAN_CHECK_RSGID");
        fp.group = "G1";
        req.rq_mu = -1;
        req.rq_kind = RQK_GROUP;
        strcpy(req.rq_group, "G1");
        req.rq_waitticks = 100;
        connect();
    }
    // Device dev<n> (from 1) on arrays 64034 / 64035 in the given states.
    fakepair_dev& add(sidestate l, sidestate r) {
        const int n = static_cast<int>(fp.devs.size());
        const std::string name = "dev" + std::to_string(n + 1);
        fp.devs.push_back(fakepair_mkdev(name.c_str(), 64034, static_cast<uint16_t>(0x100 + n),
                                         64035, static_cast<uint16_t>(0x200 + n)));
        fakepair_dev& d = fp.devs.back();
        const sidestate st[2] = {l, r};
        for (int s = 0; s < PS_NSIDES; ++s) {
            if (st[s].raw == RAW_SMPL) continue;
            const bool pl = s == PS_L ? !st[s].svol : st[s].svol;  // the local side is P-VOL
            fakepair_setpair(&d, s, st[s].raw, st[s].svol, 0, pl ? 64034 : 64035,
                             static_cast<uint16_t>(pl ? 0x100 + n : 0x200 + n), pl ? 64035 : 64034,
                             static_cast<uint16_t>(pl ? 0x200 + n : 0x100 + n));
        }
        return d;
    }
    // The requests that change or order: one token each, in order:
    // side (L or R) then C create, S suspend, D delete, O order (with its
    // code), Q sync-point data, K lock read.
    std::string trace(size_t from = 0) {
        std::string t;
        const std::vector<std::vector<uint8_t>> all = fp.fi.requests();
        for (size_t k = from; k < all.size(); ++k) {
            const std::vector<uint8_t>& m = all[k];
            const int32_t cls = rdi32(m.data(), 112);
            if (cls != 5 && cls != 6) continue;
            const int base = cls == 5 ? 160 : 252;
            const uint8_t op = m[base];
            std::string tok;
            switch (op) {
                case 0x10:
                    tok = "C";
                    break;
                case 0x12:
                case 0x1A:
                    tok = "S";
                    break;
                case 0x13:
                    tok = "D";
                    break;
                case 0x27:
                    tok = "O" + std::to_string(m[base + 84 + 1]);
                    break;
                case 0x26:
                    tok = "Q";
                    break;
                case 0x11:
                    tok = "K";
                    break;
                default:
                    continue;
            }
            if (!t.empty()) t += ' ';
            t += (cls == 5 ? "L" : "R") + tok;
        }
        return t;
    }
    // Remote requests of any kind: the remote side was read.
    int remote_reads() { return fp.fi.count(6) + fp.fi.count(8); }
    size_t sent() { return fp.fi.requests().size(); }
};
