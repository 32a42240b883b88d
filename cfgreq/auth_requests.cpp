// Authentication requests (log in, status, verify, log out) on the request
// frame, the login wait, and the masking of protected request fields.
#include "cfgreq/auth_requests.h"

#include <cstring>

#include "cfgreq/request_frame.h"
#include "model/user_files.h"
#include "platform/clock_timers.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"

namespace {

// Action byte of the login and logout requests, and the logout's action.
constexpr int kActionOff = 2;
constexpr uint8_t kLogoutAction = 4;
// Data area of the login request.
constexpr int kLoginUser = 16;
constexpr int kLoginPasswd = 80;
constexpr int kLoginSumKey = 144;
constexpr int kLoginDiffKey = 146;
constexpr int kLoginHost = 148;
// The fields adjoin: user 16 to 79, password 80 to 143, then the keys; the host fills 148 to 211.
constexpr int kFieldWidth = 64;
// Reply data area of the GET_USR_AUTH requests.
constexpr int kRepHdl = 16;
constexpr int kRepInc = 18;
constexpr int kRepStat = 20;
constexpr int kRepCap = 22;
constexpr int kRepRsg = 86;
constexpr int kRepAttr = 342;

constexpr int kMinLoginWait = 18000;  // ticks: 180 s
constexpr int kPollSleep = 30;        // ticks: 300 ms

// The spec keeps a pointer to rec, so the record must live until the exchange is finished.
void auth_spec(lcmd_spec* sp, uint8_t opcode, const char* path, int ix, const usrauth_rec* rec) {
    lcmd_spec_init(sp, nullptr, opcode, path);
    sp->port = 1;  // sub-code
    sp->unit = ix;
    sp->sessform = LCMD_SESS_PARAM;
    sp->sessrec = rec;
}

void logrefusal(const usrauth_rec* rec) {
    if (rec->stat != 0 && rec->stat != 1)
        dg_logf("usr auth: hdl:%x inc:%x result:%d", rec->hdl, rec->inc, rec->stat);
}

// The lengths come from the record's arrays, while the reply has 64 bytes between the first two
// offsets and 256 between the last two. Larger arrays would take in the neighbouring field.
void take_maps(usrauth_rec* rec, const uint8_t* d) {
    memcpy(rec->capmap, d + kRepCap, sizeof rec->capmap);
    memcpy(rec->rsgmap, d + kRepRsg, sizeof rec->rsgmap);
    memcpy(rec->authattr, d + kRepAttr, sizeof rec->authattr);
}

}  // namespace

void usrauth_wipe(void* p, std::size_t len) {
    explicit_bzero(p, len);
}

void xorkey_fromticks(int32_t t, uint8_t* diffkey, uint8_t* sumkey) {
    // Example: t = 1000 gives q = 3 and r = 232, so the sum key is 235 and the difference, -229,
    // wraps to 27.
    int32_t q = t / 256;
    int32_t r = t % 256;
    auto s = static_cast<uint8_t>(static_cast<uint32_t>(q + r) & 0xFF);
    auto d = static_cast<uint8_t>(static_cast<uint32_t>(q - r) & 0xFF);
    // Masking sets the top bit anyway, so a key of 0 or 0x80 would leave the seven text bits
    // unchanged. Hence t = 0 gives 1 for both keys.
    if (s == 0 || s == 0x80) ++s;
    if (d == 0 || d == 0x80) ++d;
    *sumkey = s;
    *diffkey = d;
}

void xorkey_gen(uint8_t* diffkey, uint8_t* sumkey) {
    tm_timeval tv;
    tm_gettime(&tv);
    // Hundredths of a second; the mask below keeps the count within 31 bits and non-negative.
    int64_t ticks = static_cast<int64_t>(tv.sec) * 100 + tv.usec / 10000;
    xorkey_fromticks(static_cast<int32_t>(ticks & 0x7FFFFFFF), diffkey, sumkey);
}

int xorstr_enc(uint8_t* out, const uint8_t* in, int len, uint8_t key) {
    // Only seven bits survive: 'A' (0x41) with key 0x1B becomes 0xDA, and xorstr_dec turns that
    // back into 0x41. A byte of 0x80 or more loses its top bit. in and out may be the same buffer.
    for (int i = 0; i < len; ++i) out[i] = static_cast<uint8_t>((in[i] ^ key) | 0x80);
    return 0;
}

int xorstr_dec(uint8_t* out, const uint8_t* in, int len, uint8_t key) {
    for (int i = 0; i < len; ++i) out[i] = static_cast<uint8_t>((in[i] ^ key) & 0x7F);
    return 0;
}

void xorstr_maskfield(uint8_t* field, const char* text, int width, uint8_t key) {
    memset(field, 0, width);
    // Text of width bytes or more fills the field without a NUL. Null text leaves zeros, which the
    // masking turns into key | 0x80 like other padding.
    if (text != nullptr) memcpy(field, text, strnlen(text, width));
    xorstr_enc(field, field, width, key);
}

int usrauth_login(const char* cmd, int ix, usrauth_rec* rec) {
    lcmd_spec sp;
    auth_spec(&sp, LB_OP_GET_USR_AUTH, "GET_USR_AUTH/GETAUTHSTAT/LOGINAUTH", ix, rec);
    lcmd_msg m;
    lcmd_build(&m, &sp);
    // d points into the message itself, so it addresses the request before lcmd_finish and the
    // reply after it.
    uint8_t* d = m.lm_body.lb_data;
    uint8_t diffkey, sumkey;
    xorkey_gen(&diffkey, &sumkey);
    d[kActionOff] = 0;
    // The record's fields are 64 bytes and NUL-terminated within them.
    rec->user[kFieldWidth - 1] = '\0';
    rec->passwd[kFieldWidth - 1] = '\0';
    rec->host[kFieldWidth - 1] = '\0';
    // User and password use different keys, and both keys go into the request beside the fields.
    xorstr_maskfield(d + kLoginUser, rec->user, kFieldWidth, sumkey);
    xorstr_maskfield(d + kLoginPasswd, rec->passwd, kFieldWidth, diffkey);
    d[kLoginSumKey] = sumkey;
    d[kLoginDiffKey] = diffkey;
    // The host is sent unmasked and at full width, including whatever follows its NUL.
    memcpy(d + kLoginHost, rec->host, kFieldWidth);
    // The password is needed for this one request only.
    usrauth_wipe(rec->passwd, sizeof rec->passwd);
    // The password is already cleared from rec, so a caller that tries again after a failure has
    // to set it anew.
    int rc = lcmd_finish(&m, &sp, cmd, nullptr);
    if (rc >= 0) {
        rec->hdl = static_cast<uint16_t>(lb_getbe(d + kRepHdl, 2));
        rec->inc = static_cast<int32_t>(lb_getbe(d + kRepInc, 2));
        rec->stat = d[kRepStat];
        take_maps(rec, d);
    }
    // The buffer held the masked credentials (and may hold them in the reply).
    usrauth_wipe(&m, sizeof m);
    if (rc < 0) return rc;
    // A refused login still returns 0; the caller has to look at rec->stat.
    logrefusal(rec);
    return 0;
}

namespace {

// One GETAUTHSTAT exchange: 0 with the reply in *m and its status in
// rec->stat, or the negative code of the failed exchange.
int getauthstat(const char* cmd, int ix, usrauth_rec* rec, lcmd_msg* m) {
    lcmd_spec sp;
    auth_spec(&sp, LB_OP_GET_USR_AUTH, "GET_USR_AUTH/GETAUTHSTAT", ix, rec);
    lcmd_build(m, &sp);
    int rc = lcmd_finish(m, &sp, cmd, nullptr);
    if (rc < 0) return rc;
    // Only the status is taken over here, because usrauth_verify must compare the reply with the
    // record before it copies more.
    rec->stat = m->lm_body.lb_data[kRepStat];
    return 0;
}

}  // namespace

int usrauth_getstat(const char* cmd, int ix, usrauth_rec* rec) {
    lcmd_msg m;
    int rc = getauthstat(cmd, ix, rec, &m);
    if (rc < 0) return rc;
    take_maps(rec, m.lm_body.lb_data);
    logrefusal(rec);
    return 0;
}

int usrauth_verify(const char* cmd, int ix, usrauth_rec* rec) {
    lcmd_msg m;
    int rc = getauthstat(cmd, ix, rec, &m);
    if (rc < 0) return rc;
    const uint8_t* d = m.lm_body.lb_data;
    // A matching handle and incarnation outweigh the reported status: status 1 with both equal
    // becomes 0. With either one different, the status stays and authattr keeps its old content.
    if (rec->stat != 0 && lb_getbe(d + kRepHdl, 2) == rec->hdl &&
        static_cast<int32_t>(lb_getbe(d + kRepInc, 2)) == rec->inc)
        rec->stat = 0;
    if (rec->stat == 0) memcpy(rec->authattr, d + kRepAttr, sizeof rec->authattr);
    return 0;
}

int usrauth_logout(const char* cmd, int ix, usrauth_rec* rec) {
    lcmd_spec sp;
    auth_spec(&sp, LB_OP_SET_USR_AUTH, "SET_USR_AUTH/LOGOUTAUTH", ix, rec);
    lcmd_msg m;
    lcmd_build(&m, &sp);
    m.lm_body.lb_data[kActionOff] = kLogoutAction;
    int rc = lcmd_finish(&m, &sp, cmd, nullptr);
    // A positive return code is folded into 0.
    return rc < 0 ? rc : 0;
}

int tulvauth_wait(const char* cmd, int ix, usrauth_rec* rec, int wait) {
    tm_timeval base;
    tm_setbase(&base);
    while (rec->stat == 1) {
        if (int rc = usrauth_getstat(cmd, ix, rec); rc != 0) return rc;
        if (rec->stat != 1) break;
        tm_sleep(kPollSleep);
        // The limit is checked after the sleep, so even a tiny wait gets one status request, and
        // the call can overrun by a pause plus a request. A wait of 18000 ticks allows about 600
        // polls.
        if (tm_elapsed(&base) >= wait) {
            dg_logf("authentication is timeout.\n");
            return EX_EWSTOT;
        }
    }
    return 0;
}

int tulvauth_start(const char* cmd, int ix, usrauth_rec* rec, int wait) {
    // A handle of 0 means there is no session yet, so the record itself decides between verifying
    // and logging in.
    int rc = rec->hdl != 0 ? usrauth_verify(cmd, ix, rec) : usrauth_login(cmd, ix, rec);
    if (rc == 0 && wait != 0 && rec->stat == 1) return tulvauth_wait(cmd, ix, rec, wait);
    return rc;
}

int tulvauth_login(const char* cmd, int ix, usrauth_rec* rec, int wait) {
    // A wait of 0 becomes 18000 as well, so this entry always waits on a pending login; 24000
    // stays 24000.
    return tulvauth_start(cmd, ix, rec, wait < kMinLoginWait ? kMinLoginWait : wait);
}

int tulvauth_verify(const char* cmd, int ix, usrauth_rec* rec, int) {
    // A login still pending is handed back as stat 1. With a handle of 0 this call logs in too.
    return tulvauth_start(cmd, ix, rec, 0);
}

int tulvauth_logout(const char* cmd, int ix, usrauth_rec* rec) {
    return usrauth_logout(cmd, ix, rec);
}
