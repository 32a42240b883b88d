// Users and sessions of a simulated array (arraysim/user_sessions.h): the
// login with its unmasking, the status of a session, the logout, the
// declarations and the control lines.
#include "arraysim/user_sessions.h"

#include <cstring>

#include "arraysim/answer_bytes.h"
#include "arraysim/array_state.h"
#include "arraysim/simulation_file.h"

namespace {

using asim_bytes::be;
using asim_bytes::put;

// D_ values are offsets in the request and A_ values offsets in the answer. Both lie in the same
// parameter block and overlap, so a request must be read out before its answer is written. ST_
// values go into the answer's status byte.
enum : int {
    SSB_BADPARM = 0xB912,  // a parameter the array does not take (as the configuration table)
    D_ACTION = 2,
    D_USER = 16,
    D_PASSWD = 80,
    D_SUMKEY = 144,
    D_DIFFKEY = 146,
    D_HOST = 148,
    FIELD = 64,
    A_HDL = 16,
    A_INC = 18,
    A_STAT = 20,
    A_CAP = 22,
    A_RSG = 86,
    ACT_LOGOUT = 4,
    ST_OK = 0,
    ST_PENDING = 1,
    ST_REFUSED = 2,
    ST_NOSESSION = 3,
    ST_FAILED = 4,
};

asim_auth& authof(int arr) {
    return asim_st.arrs[arr].auth;
}

// The session of the header (incarnation at 1-2 or the LUN value of a path
// form, handle at 6-7), or null.
asim_session* sessionof(asim_auth& au, const asim_cmd* c) {
    const uint16_t hdl = static_cast<uint16_t>(be(c->hdr + 6, 2));
    const uint16_t inc =
        static_cast<uint16_t>(c->form == 2 ? be(c->hdr + 1, 2) : static_cast<uint32_t>(c->lunv));
    // Handle 0 is never given out, so a header without a session ends here. Otherwise handle and
    // incarnation must both match. The pointer returned leads into the vector and does not survive
    // an insert or erase.
    if (hdl == 0) return nullptr;
    for (asim_session& s : au.sessions)
        if (s.hdl == hdl && s.inc == inc) return &s;
    return nullptr;
}

// A masked field is valid when every byte has its top bit set.
bool masked(const uint8_t* p, int n) {
    for (int i = 0; i < n; ++i)
        if ((p[i] & 0x80) == 0) return false;
    return true;
}
// Refuses a key whose low seven bits are all zero, whether or not its top bit is set.
bool keyok(uint8_t k) {
    return k != 0 && k != 0x80;
}

// Writes only its own fields, so the caller must have zeroed the block. Without a user the
// capability and group maps stay zero.
void answer(uint8_t* d, uint16_t hdl, uint16_t inc, uint8_t stat, const asim_user* u) {
    put(d + A_HDL, hdl, 2);
    put(d + A_INC, inc, 2);
    d[A_STAT] = stat;
    if (u != nullptr) {
        std::memcpy(d + A_CAP, u->cap.data(), u->cap.size());
        std::memcpy(d + A_RSG, u->rsg.data(), u->rsg.size());
    }
}

int login(asim_cmd* c, asim_auth& au) {
    uint8_t* d = c->param;
    const uint8_t sum = d[D_SUMKEY];
    const uint8_t diff = d[D_DIFFKEY];
    // Refused before anything changes: the block stays as it was sent and the attempt is not
    // counted as a login.
    if (!keyok(sum) || !keyok(diff) || !masked(d + D_USER, FIELD) || !masked(d + D_PASSWD, FIELD))
        return SSB_BADPARM;
    std::string name = asim_unmask(d + D_USER, FIELD, sum);
    std::string pw = asim_unmask(d + D_PASSWD, FIELD, diff);
    // The host must be copied out before the block is cleared below.
    const std::string host = asim_bytes::text(d + D_HOST, FIELD);
    // Nothing of the credentials stays in the answer block.
    std::memset(d, 0, c->paramlen);
    ++au.logins;
    size_t ui = 0;
    while (ui < au.users.size() && au.users[ui].name != name) ++ui;
    const bool ok = ui < au.users.size() && au.users[ui].passwd == pw;
    // A plain memset on a string about to die may be optimised away; explicit_bzero may not.
    explicit_bzero(pw.data(), pw.size());
    if (!ok) {
        ++au.refused;
        // An unknown name and a wrong password get the same answer. The command itself succeeds,
        // and the refusal shows only in the status byte.
        answer(d, 0, 0, ST_REFUSED, nullptr);
        return 0;
    }
    asim_session s;
    s.hdl = au.nexthdl;
    s.inc = au.nextinc;
    // Sessions keep the user's index, not a pointer, because the vector of users may move when it
    // grows.
    s.user = ui;
    // Each session counts down its own copy. With pending 2, the login and the next two status
    // reads answer pending, and the third read answers ok.
    s.pending = au.users[ui].pending;
    s.host = host;
    // Handles are never 0; incarnations stay within one byte so that the
    // path form of a data-type-1 array carries them whole.
    au.nexthdl = static_cast<uint16_t>(au.nexthdl == 0xFFFF ? 0x0100 : au.nexthdl + 1);
    // Runs 1..255 and then back to 1, so it is never 0.
    au.nextinc = static_cast<uint16_t>(au.nextinc >= 0xFF ? 1 : au.nextinc + 1);
    au.sessions.push_back(s);
    answer(d, s.hdl, s.inc, s.pending > 0 ? ST_PENDING : ST_OK, &au.users[ui]);
    return 0;
}

int status(asim_cmd* c, asim_auth& au) {
    asim_session* s = sessionof(au, c);
    uint8_t* d = c->param;
    std::memset(d, 0, c->paramlen);
    ++au.statreads;
    if (s == nullptr) {
        answer(d, 0, 0, ST_NOSESSION, nullptr);
    } else if (s->stat != ST_OK) {
        // A session failed by a control line answers without handle or rights, and stays in the
        // list until it is logged out or expired.
        answer(d, 0, 0, s->stat, nullptr);
    } else if (s->pending > 0) {
        --s->pending;
        answer(d, s->hdl, s->inc, ST_PENDING, &au.users[s->user]);
    } else {
        answer(d, s->hdl, s->inc, ST_OK, &au.users[s->user]);
    }
    return 0;
}

// Bits or groups of a declaration: numbers and ranges a-b below limit,
// "all" or "none".
bool bitlist(const std::string& text, int limit, uint8_t* map, std::string* why) {
    // limit has to be a multiple of 8: 512 bits clear 64 bytes. After a bad item the map keeps the
    // bits set so far, so callers must discard it.
    std::memset(map, 0, limit / 8);
    if (text == "none") return true;
    if (text == "all") {
        std::memset(map, 0xFF, limit / 8);
        return true;
    }
    size_t at = 0;
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(at, comma - at);
        const size_t dash = item.find('-');
        int32_t lo = 0;
        int32_t hi = 0;
        // A single number is treated as a range of one by copying lo into hi.
        const bool good = dash == std::string::npos
                              ? asim_readnum(item, 0, limit - 1, &lo) && (hi = lo, true)
                              : asim_readnum(item.substr(0, dash), 0, limit - 1, &lo) &&
                                    asim_readnum(item.substr(dash + 1), 0, limit - 1, &hi) &&
                                    lo <= hi;
        if (!good) {
            *why = "bad bit list '" + text + "'";
            return false;
        }
        // Bit 0 is the top bit of byte 0. The range 8-10 sets 0x80, 0x40 and 0x20 in byte 1,
        // giving 0xE0.
        for (int32_t b = lo; b <= hi; ++b) map[b / 8] |= static_cast<uint8_t>(0x80 >> (b % 8));
        at = comma + 1;
    }
    return true;
}

bool credword(const std::string& s) {
    if (s.empty() || s.size() > 63) return false;
    // Spaces are refused too. Bytes above 0x7F fail one test or the other, whether char is signed
    // or not.
    for (char ch : s)
        if (ch <= ' ' || ch > '~') return false;
    return true;
}

// ix may be null; it is set only when the name is found.
asim_user* usernamed(asim_auth& au, const std::string& name, size_t* ix) {
    for (size_t i = 0; i < au.users.size(); ++i) {
        if (au.users[i].name != name) continue;
        if (ix != nullptr) *ix = i;
        return &au.users[i];
    }
    return nullptr;
}

}  // namespace

int asim_auth_get(asim_cmd* c, asim_cfgstate&) {
    asim_auth& au = authof(c->arr);
    // One command serves both purposes: any nonzero key byte makes it a login, two zero keys a
    // status read. A login with just one key therefore gets a parameter error, not a status.
    if (c->param[D_SUMKEY] != 0 || c->param[D_DIFFKEY] != 0) return login(c, au);
    return status(c, au);
}

int asim_auth_set(asim_cmd* c, asim_cfgstate&) {
    asim_auth& au = authof(c->arr);
    if (c->param[D_ACTION] != ACT_LOGOUT) return SSB_BADPARM;
    const asim_session* s = sessionof(au, c);
    // Turns the pointer into an iterator for erase. Logging out an unknown session still succeeds
    // and is counted.
    if (s != nullptr) au.sessions.erase(au.sessions.begin() + (s - au.sessions.data()));
    ++au.logouts;
    std::memset(c->param, 0, c->paramlen);
    return 0;
}

bool asim_userdecl(const std::vector<std::string>& w, std::string* why) {
    int32_t serial = 0;
    if (w.size() < 4 || !asim_readnum(w[1], 1, INT32_MAX, &serial)) {
        *why = "usage: user <serial> <name> <password> [cap <bits>] [rsg <groups>] [pending <n>]";
        return false;
    }
    if (!credword(w[2]) || !credword(w[3])) {
        *why = "user name and password: 1..63 printable characters";
        return false;
    }
    asim_user u;
    u.name = w[2];
    u.passwd = w[3];
    // Without cap or rsg words the user holds every capability and every group.
    u.cap.fill(0xFF);
    u.rsg.fill(0xFF);
    // Options come in pairs of word and value; a repeated word overrides the earlier one.
    for (size_t i = 4; i < w.size(); i += 2) {
        if (i + 1 >= w.size()) {
            *why = "'" + w[i] + "' needs a value";
            return false;
        }
        const std::string& k = w[i];
        bool good = false;
        if (k == "cap") {
            good = bitlist(w[i + 1], 512, u.cap.data(), why);
        } else if (k == "rsg") {
            good = bitlist(w[i + 1], 1024, u.rsg.data(), why);
        } else if (k == "pending") {
            good = asim_readnum(w[i + 1], 0, 100000, &u.pending);
            if (!good) *why = "bad number '" + w[i + 1] + "'";
        } else {
            *why = "unknown word '" + k + "'";
        }
        if (!good) return false;
    }
    // The whole line has been checked by now, so a malformed one does not create an array.
    std::lock_guard<std::recursive_mutex> g(asim_st.mu);
    int arr = asim_find(serial);
    // The first user declared for an unknown serial brings the array into being with default
    // settings.
    if (arr < 0) {
        const asim_array_cfg cfg = asim_defaults(serial);
        arr = asim_addarray(&cfg);
    }
    if (arr < 0) {
        *why = "too many arrays";
        return false;
    }
    asim_auth& au = authof(arr);
    // A second entry could never log in, because login stops at the first match by name.
    if (usernamed(au, u.name, nullptr) != nullptr) {
        *why = "user '" + u.name + "' declared twice";
        return false;
    }
    au.users.push_back(u);
    return true;
}

bool asim_authcontrol(int arr, int n, const char* const* w, std::string* out, std::string* why) {
    if (n < 1) return false;
    const std::string word = w[0];
    if (word != "session" && word != "sessions") return false;
    std::lock_guard<std::recursive_mutex> g(asim_st.mu);
    asim_auth& au = authof(arr);
    if (word == "sessions") {
        if (n != 1) {
            *why = "usage: sessions";
            return true;
        }
        for (const asim_session& s : au.sessions)
            *out += std::to_string(s.hdl) + " " + std::to_string(s.inc) + " " +
                    au.users[s.user].name + " " + std::to_string(s.stat) + " " + s.host + "\n";
        *out += "logins " + std::to_string(au.logins) + " refused " + std::to_string(au.refused) +
                " status " + std::to_string(au.statreads) + " logouts " +
                std::to_string(au.logouts);
        return true;
    }
    const std::string what = n >= 3 ? w[2] : "";
    size_t ui = 0;
    int32_t v = ST_FAILED;
    if (n < 3 || usernamed(au, w[1], &ui) == nullptr) {
        *why = n < 3 ? "usage: session <user> expire|fail [<status>]|pending <n>"
                     : "no such user '" + std::string(w[1]) + "'";
    } else if (what == "expire" && n == 3) {
        // Drops the user's sessions outright, so their next status read answers "no session",
        // unlike fail, which keeps them with a status.
        std::erase_if(au.sessions, [ui](const asim_session& s) { return s.user == ui; });
    } else if (what == "fail" && (n == 3 || (n == 4 && asim_readnum(w[3], 2, 255, &v)))) {
        // v is ST_FAILED unless a status was given. Values below 2 are refused because 0 and 1
        // mean ok and pending.
        for (asim_session& s : au.sessions)
            if (s.user == ui) s.stat = static_cast<uint8_t>(v);
    } else if (what == "pending" && n == 4 && asim_readnum(w[3], 0, 100000, &v)) {
        // Changes only what later logins start with; open sessions keep their own count.
        au.users[ui].pending = v;
    } else {
        *why = "usage: session <user> expire|fail [<status>]|pending <n>";
    }
    return true;
}
