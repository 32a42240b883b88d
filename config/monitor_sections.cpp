// Sections that describe the instance itself: TULVM_MON (own address,
// service, poll and time-out), TULVM_INSTID, and the three encryption
// sections.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "config/config_reader.h"
#include "config/section_rules.h"
#include "model/command_devices.h"
#include "model/unit_table.h"
#include "platform/debug_log.h"
#include "platform/instance_number.h"

namespace {

// These limits match the ipaddr and service arrays of tulvmcfg_mon, which hold one byte more for
// the terminator, so an accepted word is stored there uncut.
constexpr int kAddrMax = 64;
constexpr int kSvcMax = 63;
// One more than CFG_LINEMAX, so cfg_word cannot cut a word taken from a line the reader accepts.
constexpr int kEncWordMax = 4096;
constexpr const char* kEncModeErr = "tulvmcfgencmodef(): ERROR: Invalid encycliption mode\n";

}  // namespace

// Reads the instance number at the time of the call, so TULVM_INSTID must have been applied
// before: number 5 gives port 31006 and the service text "31006". The highest number that section
// accepts, 2047, gives 33048, which still fits the 16-bit port.
void tulvmcfg_mondefault() {
    tulvmcfg_mon& m = tulvmcfg_st.mon;
    std::memset(&m.addr, 0, sizeof m.addr);
    int32_t port = 31001 + get_tulvminstid();
    m.addr.hdr.family = 2;
    m.addr.hdr.port = htons(static_cast<uint16_t>(port));
    m.poll = 1000;
    m.timeout = 3000;
    std::snprintf(m.ipaddr, sizeof m.ipaddr, "%s", "NONE");
    std::snprintf(m.service, sizeof m.service, "%d", port);
    cmddev_clear();
}

// Collects every value in locals and copies them to the monitor settings only after the last
// check, so a refused line leaves the settings and the command-device registry as they were.
void tulvmcfgmonf(const char* line, int* status) {
    tulvmcfg_state& st = tulvmcfg_st;
    // Set before any check, so even a refused data line counts as found.
    st.monfound = true;
    const char* p = line;
    char addr[kAddrMax + 1];
    char svc[kSvcMax + 1];
    // A second data line is refused either way; its first word only selects the message. A section
    // line with extra text behind its keyword is not recognised as a section start and arrives
    // here as data, which the keyword test tells apart from a real second definition.
    if (st.moncount > 0) {
        cfg_word(&p, addr, kAddrMax);
        if (tulvmcfg_keyword(addr) != 0)
            cfg_badline(status, 2, line,
                        "ERROR: A reserved string is used as hostname, or extra character(s) "
                        "exist(s) behind a reserved string.: line %d\n",
                        cfg_lineno());
        else
            cfg_badline(status, 2, line, "ERROR: Multi TULVM_MON definitions exist.: line %d\n",
                        cfg_lineno());
        return;
    }
    // Counted before the fields are checked, so a line after a refused first one is still reported
    // as a multiple definition.
    ++st.moncount;
    const cfg_dataline dl{line, status, "TULVM_MON"};
    int r = cfg_field(dl, &p, addr, kAddrMax, "ipaddr");
    // cfg_field has already logged the overlong word and set the status; only the missing word
    // needs its own message here.
    if (r == CFG_FIELD_LONG) return;
    if (r == CFG_FIELD_NONE) {
        cfg_badline(status, 2, line, "ERROR: No ipaddr exists in TULVM_MON: line %d\n",
                    cfg_lineno());
        return;
    }
    r = cfg_field(dl, &p, svc, kSvcMax, "servicename");
    if (r == CFG_FIELD_LONG) return;
    if (r == CFG_FIELD_NONE) {
        cfg_badline(status, 2, line, "ERROR: No servicename exists in TULVM_MON: line %d\n",
                    cfg_lineno());
        return;
    }
    // Both values are optional, but a time-out can only follow a poll value: "host svc 500" gives
    // poll 500 and keeps time-out 3000.
    int32_t poll = 1000;
    int32_t timeout = 3000;
    char num[CFG_LINEMAX + 1];
    if (cfg_word(&p, num, CFG_LINEMAX)) {
        if (!cfg_numfield(num, &poll)) {
            cfg_badline(status, 2, line,
                        "ERROR: A bad poll-value exists in TULVM_MON: line %d\n", cfg_lineno());
            return;
        }
        if (cfg_word(&p, num, CFG_LINEMAX) && !cfg_numfield(num, &timeout)) {
            cfg_badline(status, 2, line,
                        "ERROR: A bad timeout-value exists in TULVM_MON: line %d\n",
                        cfg_lineno());
            return;
        }
    }
    cfg_sockaddr sa;
    bool badport = false;
    if (cfg_resolve(addr, svc, true, &sa, &badport) != CFG_RES_OK) {
        cfg_badline(status, 2, line,
                    "ERROR: A wrong ipaddr or servicename line exists in TULVM_MON: line %d\n",
                    cfg_lineno());
        return;
    }
    // Zero reads the same in either byte order, so the port is tested without conversion.
    if (badport || sa.hdr.port == 0) {
        cfg_badline_np(status, 2, line, "ERROR:tulvmcfgcre[Can't set to sin_port from %s]: line %d\n",
                       svc, cfg_lineno());
        return;
    }
    // An all-zero address is accepted only when it was asked for by name, NONE6 here and NONE for
    // family 2 below; any other text that ends up as zero is refused.
    if (sa.hdr.family != 2 && cfg_zeroaddr(&sa) && std::strcmp(addr, "NONE6") != 0) {
        cfg_badline_np(status, 2, line,
                       "ERROR:tulvmcfgcre[Can't set to sin6_addr from %s]: line %d\n", addr,
                       cfg_lineno());
        return;
    }
    if (sa.hdr.family == 2 && cfg_zeroaddr(&sa) && std::strcmp(addr, "NONE") != 0) {
        cfg_badline_np(status, 2, line,
                       "ERROR:tulvmcfgcre[Can't set to sin_addr from %s]: line %d\n", addr,
                       cfg_lineno());
        return;
    }
    cmddev_clear();
    tulvmcfg_mon& m = st.mon;
    m.addr = sa;
    m.poll = poll;
    m.timeout = timeout;
    std::snprintf(m.ipaddr, sizeof m.ipaddr, "%s", addr);
    std::snprintf(m.service, sizeof m.service, "%s", svc);
}

// Has no once-only counter, unlike TULVM_MON: each further valid line sets the instance number
// again. An empty field fails in cfg_numfield and is refused.
void tulvmcfginstid(const char* line, int* status) {
    const char* p = line;
    char num[CFG_LINEMAX + 1];
    cfg_word(&p, num, CFG_LINEMAX);
    int32_t v;
    if (!cfg_numfield(num, &v)) {
        cfg_badline(status, 2, line, "ERROR: A bad interval-value exists in TULVM_INSTID: line %d\n",
                    cfg_lineno());
        return;
    }
    // cfg_num clamps instead of wrapping, so 4294967297 arrives as 2147483647 and is refused here
    // rather than passing as 1.
    if (v < 0 || v > 2047) {
        cfg_badline(status, 2, line,
                    "ERROR: Instance number(inst) must be 0 <= inst <= 2047  in TULVM_INSTID: "
                    "line %d\n",
                    cfg_lineno());
        return;
    }
    set_tulvminstid(v);
    cfg_trace(4, "[tulvmcfginstid] use instance number %d for instance %d.\n", v,
              get_tulvminst());
}

// The comparison is exact and case-sensitive, and an empty word is invalid too. The error is
// logged here, so callers only set the status.
int checkencmode(const char* word) {
    if (std::strcmp(word, "PLAIN") == 0) return 0;
    if (std::strcmp(word, "CIPHER") == 0) return 1;
    dg_logf("checkencmode(): ERROR: Invalid encycliption mode\n");
    return -1;
}

// Accepts one mode word or exactly three. Each valid word is passed on at once, with 0 for those
// not yet read, so a line refused later keeps its earlier modes: "CIPHER CIPHER" leaves 1, 1, 0
// and status 2.
void tulvmcfgencmodef(const char* line, int* status) {
    tulvmcfg_state& st = tulvmcfg_st;
    if (st.encmodecount > 0) {
        dg_logf("%s", kEncModeErr);
        *status = 2;
        return;
    }
    ++st.encmodecount;
    static char word[kEncWordMax + 1];
    const char* p = line;
    cfg_word(&p, word, kEncWordMax);
    int w1 = checkencmode(word);
    if (w1 < 0) {
        *status = 2;
        return;
    }
    tulvmcfg_setencmode(w1, 0, 0);
    // A single word is complete; the other two modes stay 0, the value of PLAIN.
    if (cfg_restempty(p)) return;
    cfg_word(&p, word, kEncWordMax);
    int w2 = checkencmode(word);
    if (w2 < 0) {
        *status = 2;
        return;
    }
    tulvmcfg_setencmode(w1, w2, 0);
    if (!cfg_word(&p, word, kEncWordMax)) {
        dg_logf("%s", kEncModeErr);
        *status = 2;
        return;
    }
    int w3 = checkencmode(word);
    if (w3 < 0) {
        *status = 2;
        return;
    }
    tulvmcfg_setencmode(w1, w2, w3);
    if (!cfg_restempty(p)) {
        dg_logf("%s", kEncModeErr);
        *status = 2;
    }
}

// Takes no status: errors only raise ciphererr. The line must hold exactly one word, and a second
// line raises the mark without replacing the cipher already set.
void tulvmcfgenccipherf(const char* line) {
    tulvmcfg_state& st = tulvmcfg_st;
    if (st.enccipercount++ > 0) {
        st.ciphererr = true;
        return;
    }
    static char word[kEncWordMax + 1];
    const char* p = line;
    if (!cfg_word(&p, word, kEncWordMax) || !cfg_restempty(p)) {
        st.ciphererr = true;
        return;
    }
    tulvmcfg_setenccipher(word);
}

void tulvmcfgencserverauthf(const char* line) {
    tulvmcfg_state& st = tulvmcfg_st;
    if (st.encsrvcount++ > 0) {
        st.srvautherr = true;
        return;
    }
    // Longer than both keywords, so a word cut to 15 characters can never match one of them by
    // accident.
    char word[16];
    const char* p = line;
    cfg_word(&p, word, sizeof word - 1);
    if (!cfg_restempty(p)) {
        st.srvautherr = true;
        return;
    }
    // The stored value is inverted: ENABLE passes 0 and DISABLE passes 1. An empty line matches
    // neither and ends in the error mark.
    if (std::strcmp(word, "ENABLE") == 0)
        tulvmcfg_setencsrvauth(0);
    else if (std::strcmp(word, "DISABLE") == 0)
        tulvmcfg_setencsrvauth(1);
    else
        st.srvautherr = true;
}
