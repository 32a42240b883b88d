// Users and sessions of the simulated array against command blocks written
// out by hand: the login with masked credentials, the status of a session
// as the control lines change it, the logout, the declarations, and the
// partition check of a port (CHECK_SLPR).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "arraysim/pair_state.h"
#include "arraysim/simulated_array.h"
#include "arraysim/simulation_file.h"

namespace {

constexpr int32_t kSer = 64015;

struct answer {
    uint32_t status = 0;  // SCSI status of the write
    uint8_t blk[512] = {};
    const uint8_t* d() const { return blk + 8; }  // the parameter (data) area
    int hdl() const { return (d()[16] << 8) | d()[17]; }
    int inc() const { return (d()[18] << 8) | d()[19]; }
    int stat() const { return d()[20]; }
};

// A field masked by hand: (byte XOR key) | 0x80 over all 64 bytes.
void mask(uint8_t* p, const char* text, uint8_t key) {
    uint8_t f[64] = {};
    std::memcpy(f, text, std::strlen(text));
    for (int i = 0; i < 64; ++i) p[i] = static_cast<uint8_t>((f[i] ^ key) | 0x80);
}

class UserSessions : public ::testing::Test {
   protected:
    void SetUp() override {
        asim_reset();
        for (const char* line :
             {"cmddev 64015 0", "ldev 64015 0x10 CL1-B 0 1 slpr 2",
              "user 64015 alice s3cret cap 0,7-9 rsg 1", "user 64015 bob pw2 pending 2"}) {
            std::string why;
            ASSERT_EQ(asim_loadline(line, &why), 0) << line << ": " << why;
        }
        dev = asim_findcmddev(kSer, 0);
        ASSERT_GE(dev, 0);
    }
    void TearDown() override { asim_reset(); }

    answer send(const uint8_t* blk) {
        answer a;
        const uint8_t w[10] = {0x2A, 0, 0, 0, 0x90, 0x04, 0, 0, 1, 0};
        const uint8_t r[10] = {0x28, 0, 0, 0, 0x90, 0x04, 0, 0, 1, 0};
        uint8_t buf[512];
        std::memcpy(buf, blk, 512);
        uint32_t xfer = 0, senselen = 0;
        uint8_t sense[64];
        a.status = asim_scsi(dev, w, 10, 0, buf, 512, &xfer, sense, &senselen);
        if (a.status == 0) asim_scsi(dev, r, 10, 1, a.blk, 512, &xfer, sense, &senselen);
        return a;
    }
    // 0xF4 / 0xF7 sub-code 1 in the operand form: incarnation at 1-2,
    // handle at 6-7.
    static void header(uint8_t* b, uint8_t code, int hdl, int inc) {
        b[0] = 1;
        b[1] = static_cast<uint8_t>(inc >> 8);
        b[2] = static_cast<uint8_t>(inc);
        b[5] = code;
        b[6] = static_cast<uint8_t>(hdl >> 8);
        b[7] = static_cast<uint8_t>(hdl);
    }
    answer login(const char* user, const char* pw, uint8_t sum = 0x5A, uint8_t diff = 0x33) {
        uint8_t b[512] = {};
        header(b, 0xF4, 0, 0);
        uint8_t* d = b + 8;
        mask(d + 16, user, sum);
        mask(d + 80, pw, diff);
        d[144] = sum;
        d[146] = diff;
        std::strcpy(reinterpret_cast<char*>(d + 148), "hostA");
        return send(b);
    }
    answer status(int hdl, int inc) {
        uint8_t b[512] = {};
        header(b, 0xF4, hdl, inc);
        return send(b);
    }
    answer logout(int hdl, int inc) {
        uint8_t b[512] = {};
        header(b, 0xF7, hdl, inc);
        b[8 + 2] = 4;
        return send(b);
    }
    std::string ctl(const char* line) {
        char reply[4096];
        asim_control(asim_find(kSer), line, reply, sizeof reply);
        return reply;
    }
    int dev = -1;
};

TEST_F(UserSessions, LoginAnswersFromTheDeclaredUsers) {
    struct row {
        const char* user;
        const char* pw;
        uint8_t sum;
        int scsi;  // 0 answered, 2 refused
        int stat;
        bool session;
    };
    const row rows[] = {
        {"alice", "s3cret", 0x5A, 0, 0, true},
        {"alice", "s3cre", 0x5A, 0, 2, false},    // wrong password
        {"alice", "s3cret!", 0x5A, 0, 2, false},  // longer than declared
        {"carol", "s3cret", 0x5A, 0, 2, false},   // no such user
        {"bob", "pw2", 0x11, 0, 1, true},         // decided after two status reads
        {"alice", "s3cret", 0x80, 2, -1, false},  // a key no masking uses
        {"alice", "s3cret", 0x00, 2, -1, false},
    };
    for (const row& r : rows) {
        answer a = login(r.user, r.pw, r.sum);
        ASSERT_EQ(a.status, static_cast<uint32_t>(r.scsi)) << r.user << "/" << r.pw;
        if (r.scsi != 0) continue;
        EXPECT_EQ(a.stat(), r.stat) << r.user << "/" << r.pw;
        EXPECT_EQ(a.hdl() != 0, r.session) << r.user << "/" << r.pw;
        // Nothing of the credentials comes back: a refusal is all zeros but
        // its status, an answer holds no masked field of the request.
        uint8_t user[64], pw[64];
        mask(user, r.user, r.sum);
        mask(pw, r.pw, 0x33);
        EXPECT_NE(std::memcmp(a.d() + 16, user, 64), 0);
        EXPECT_NE(std::memcmp(a.d() + 80, pw, 64), 0);
        for (int i = 0; i < 504 && !r.session; ++i) {
            ASSERT_EQ(a.d()[i], i == 20 ? a.d()[i] : 0) << i;
        }
    }
    std::string t = ctl("sessions");
    EXPECT_NE(t.find("logins 5 refused 3"), std::string::npos) << t;
    EXPECT_EQ(t.find("s3cret"), std::string::npos);
    EXPECT_NE(t.find(" alice 0 hostA\n"), std::string::npos) << t;
}

TEST_F(UserSessions, BitmapsOfTheDeclaration) {
    answer a = login("alice", "s3cret");
    ASSERT_EQ(a.stat(), 0);
    const uint8_t* cap = a.d() + 22;
    const uint8_t* rsg = a.d() + 86;
    EXPECT_EQ(cap[0], 0x81);  // bits 0 and 7
    EXPECT_EQ(cap[1], 0xC0);  // bits 8 and 9
    for (int i = 2; i < 64; ++i) ASSERT_EQ(cap[i], 0) << i;
    EXPECT_EQ(rsg[0], 0x40);  // group 1
    answer b = login("bob", "pw2");
    for (int i = 0; i < 64; ++i) ASSERT_EQ(b.d()[22 + i], 0xFF) << i;  // default: all
}

TEST_F(UserSessions, StatusFollowsTheSessionAndTheControlLines) {
    answer a = login("alice", "s3cret");
    const int h = a.hdl(), i = a.inc();
    answer s = status(h, i);
    EXPECT_EQ(s.stat(), 0);
    EXPECT_EQ(s.hdl(), h);
    EXPECT_EQ(s.inc(), i);
    EXPECT_EQ(s.d()[22], 0x81);
    EXPECT_EQ(status(h, i + 1).stat(), 3);  // another incarnation: no such session
    EXPECT_EQ(status(0, 0).stat(), 3);

    // Pending logins: in progress for the declared reads, then decided.
    answer b = login("bob", "pw2");
    EXPECT_EQ(b.stat(), 1);
    EXPECT_EQ(status(b.hdl(), b.inc()).stat(), 1);
    EXPECT_EQ(status(b.hdl(), b.inc()).stat(), 1);
    EXPECT_EQ(status(b.hdl(), b.inc()).stat(), 0);

    EXPECT_EQ(ctl("session alice fail 7"), "ok");
    s = status(h, i);
    EXPECT_EQ(s.stat(), 7);
    EXPECT_EQ(s.hdl(), 0);                          // never taken for the client's own session
    EXPECT_EQ(status(b.hdl(), b.inc()).stat(), 0);  // bob's stays
    EXPECT_EQ(ctl("session alice expire"), "ok");
    EXPECT_EQ(status(h, i).stat(), 3);

    EXPECT_EQ(ctl("session bob pending 1"), "ok");
    answer c = login("bob", "pw2");
    EXPECT_EQ(c.stat(), 1);
    EXPECT_EQ(status(c.hdl(), c.inc()).stat(), 1);
    EXPECT_EQ(status(c.hdl(), c.inc()).stat(), 0);

    // Logout ends the session.
    EXPECT_EQ(logout(c.hdl(), c.inc()).status, 0u);
    EXPECT_EQ(status(c.hdl(), c.inc()).stat(), 3);
    EXPECT_NE(ctl("sessions").find("logouts 1"), std::string::npos);

    for (const char* bad : {"session carol expire", "session alice fail 1", "session alice",
                            "session alice pending x", "sessions x"})
        EXPECT_EQ(ctl(bad).rfind("error: ", 0), 0u) << bad;
}

TEST_F(UserSessions, DeclarationsOutsideTheGrammarAreRefused) {
    struct row {
        const char* line;
        int want;
    };
    const row rows[] = {
        {"user 64015 dave pw cap none rsg 0-1023 pending 3", 0},
        {"user 64015 alice other", -1},  // declared twice
        {"user 64015 eve", -1},          // no password
        {"user 64015 eve pw cap 512", -1},
        {"user 64015 eve pw rsg 5-2", -1},
        {"user 64015 eve pw cap", -1},
        {"user 64015 eve pw colour red", -1},
        {"user 64015 eve 0123456789012345678901234567890123456789012345678901234567890123", -1},
        {"user 64016 frank pw", 0},  // the first line of a new array
    };
    for (const row& r : rows) {
        std::string why;
        EXPECT_EQ(asim_loadline(r.line, &why), r.want) << r.line << ": " << why;
        EXPECT_EQ(why.find("pw"), std::string::npos) << why;
    }
    EXPECT_GE(asim_find(64016), 0);
}

TEST_F(UserSessions, CheckSlprOfAPort) {
    auto check = [this](int port) {
        uint8_t b[512] = {};
        b[0] = static_cast<uint8_t>(port);
        b[4] = 0x60;  // flag 0x20 with the command bit
        b[5] = 0x0F;
        return send(b).status;
    };
    EXPECT_EQ(check(1), 0u);
    EXPECT_EQ(check(50), 2u);  // no such port
    // Partitions: the command devices report partition 1 only; port 1 holds
    // an LDEV of partition 2.
    asim_array_cfg* c = asim_array(asim_find(kSer));
    c->slprflag = 1;
    c->slprmap[0] = 0x40;
    EXPECT_EQ(check(1), 2u);
    EXPECT_EQ(check(2), 0u);  // nothing mapped there
    c->slprmap[0] = 0x60;
    EXPECT_EQ(check(1), 0u);
}

}  // namespace
