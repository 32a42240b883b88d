// Remote-instance sections: TULVM_INST and TULVM_INSTP (the partner
// instances of a group, TULVM_INSTP with an optional path id) and
// TULVM_ALLOW_INST (the instances allowed to use the command-device relay).
#include <cstdio>
#include <cstring>

#include "config/config_reader.h"
#include "config/section_rules.h"
#include "model/config_queries.h"
#include "platform/debug_log.h"

namespace {

constexpr int kAddrMax = 64;
constexpr int kSvcMax = 63;

// One instance line of TULVM_INST, TULVM_INSTP or TULVM_ALLOW_INST and the
// entry it fills.
struct instline {
    const char* line;
    int* status;
    const char* sect;    // section named in the messages
    const char* suffix;  // text behind the line number of the socket-address messages
    cfginst* ent;
    char addr[kAddrMax + 1];
    char svc[kSvcMax + 1];
    bool badport;
    const char* keyword;  // the line's own section, named when a field is too long
};

// Reads the address and service words and resolves them into the entry:
// true, or false after the message (status 2).
bool readaddr(instline& l, const char** p) {
    const cfg_dataline dl{l.line, l.status, l.keyword};
    int r = cfg_field(dl, p, l.addr, kAddrMax, "ipaddr");
    if (r == CFG_FIELD_LONG) return false;
    if (r == CFG_FIELD_NONE) {
        cfg_badline(l.status, 2, l.line, "ERROR: No ipaddr line exists in %s:line %d\n", l.sect,
                    cfg_lineno());
        return false;
    }
    r = cfg_field(dl, p, l.svc, kSvcMax, "servicename");
    if (r == CFG_FIELD_LONG) return false;
    if (r == CFG_FIELD_NONE) {
        cfg_badline(l.status, 2, l.line, "ERROR: No servicename line exists in %s: line %d\n",
                    l.sect, cfg_lineno());
        return false;
    }
    int rc = cfg_resolve(l.addr, l.svc, false, &l.ent->addr, &l.badport);
    if (rc == CFG_RES_BADNAME) {
        cfg_badline(l.status, 2, l.line,
                    "ERROR:A wrong ipaddr or servicename line exists in %s: line %d\n", l.sect,
                    cfg_lineno());
        return false;
    }
    if (rc == CFG_RES_BADDOT) {
        cfg_badline(l.status, 2, l.line,
                    "ERROR: A wrong ipaddr or servicename line exists in %s: line %d\n", l.sect,
                    cfg_lineno());
        return false;
    }
    return true;
}

// Port 0 and the all-zero address are refused (messages without the time
// prefix): true, or false after the message (status 2).
bool checkaddr(instline& l) {
    if (l.badport || l.ent->addr.hdr.port == 0) {
        cfg_badline_np(l.status, 2, l.line,
                       "ERROR:tulvmcfgcre[Can't set to sin_port from %s]: line %d%s\n", l.svc,
                       cfg_lineno(), l.suffix);
        return false;
    }
    if (cfg_zeroaddr(&l.ent->addr)) {
        cfg_badline_np(l.status, 2, l.line,
                       "ERROR:tulvmcfgcre[Can't set to sin_addr from %s]: line %d%s\n", l.addr,
                       cfg_lineno(), l.suffix);
        return false;
    }
    return true;
}

// Keeps the address and service texts as written.
void keeptexts(instline& l) {
    std::snprintf(l.ent->addrtext, sizeof l.ent->addrtext, "%s", l.addr);
    std::snprintf(l.ent->svctext, sizeof l.ent->svctext, "%s", l.svc);
}

// Path id field of a TULVM_INSTP line (none, or one beginning with '#',
// leaves 0): true, or false after the message (status 2).
bool readpathid(instline& l, const char* p, const char* grp, int32_t* pathid) {
    char num[CFG_LINEMAX + 1];
    if (!cfg_word(&p, num, CFG_LINEMAX) || num[0] == '#') return true;
    *pathid = cfg_num(num, nullptr, nullptr);
    if (*pathid == 0) {
        cfg_badline(l.status, 2, l.line,
                    "ERROR: 0 or No Numeric PATH ID exists in TULVM_INST: line %d\n",
                    cfg_lineno());
        return false;
    }
    if (*pathid < 1 || *pathid > 255) {
        cfg_badline(l.status, 2, l.line,
                    "ERROR: A value which is not within the limits of PATH ID exists in "
                    "TULVM_INST: line %d\n",
                    cfg_lineno());
        return false;
    }
    cfg_trace(4, "[TULVM_INSTP] line[%d] grp = %s PATHID = %d are registerd.\n", cfg_lineno(),
              grp, *pathid);
    return true;
}

}  // namespace

void tulvmcfginstf(const char* line, int* status, int sect) {
    cfginst* ent = cfginst_new();
    if (ent == nullptr) {
        cfg_badline(status, 3, line, "ERROR: Not enough memory to read config data: line %d\n",
                    cfg_lineno());
        return;
    }
    const char* keyword = sect == CFG_SECT_INSTP ? "TULVM_INSTP" : "TULVM_INST";
    instline l{line, status, "TULVM_INST", "", ent, {}, {}, false, keyword};
    auto drop = [&] { cfginst_free(ent); };
    const char* p = line;
    char grp[CFG_NAMESZ];
    if (cfg_field({line, status, keyword}, &p, grp, CFG_NAMESZ - 1, "groupname") == CFG_FIELD_LONG)
        return drop();
    if (tulvmcfg_keyword(grp) != 0) {
        cfg_badline(status, 2, line,
                    "ERROR: Reserved string is used as groupname, or extra character(s) exist(s) "
                    "behind reserved string.: line %d\n",
                    cfg_lineno());
        return drop();
    }
    if (!readaddr(l, &p)) return drop();
    int32_t pathid = 0;
    if (sect == CFG_SECT_INSTP && !readpathid(l, p, grp, &pathid)) return drop();
    int st = 0;
    if (tulvmcfg_setpathid(grp, pathid, &st) != 0) {
        cfg_badline(status, st == CFG_ST_NOMEM ? 3 : 2, line, "not enough memory: line %d\n",
                    cfg_lineno());
        return drop();
    }
    if (!checkaddr(l)) return drop();
    char atext[kAddrMax + 1];
    char stext[kAddrMax + 1];
    tulvmcfg_insttext(&ent->addr, atext, sizeof atext, stext, sizeof stext);
    dg_logf("grpname:[%s] ipaddr:[%s] port:[%s] are registered.\n", grp, atext, stext);
    keeptexts(l);
    if (tulvmcfg_addinst(grp, ent, &st) != 0) {
        cfg_badline(status, st == CFG_ST_NOMEM ? 3 : 2, line, "not enough memory: line %d\n",
                    cfg_lineno());
        drop();
    }
}

void tulvmcfgallowf(const char* line, int* status) {
    cfginst* ent = cfginst_new();
    if (ent == nullptr) {
        cfg_badline(status, 3, line,
                    "ERROR: Not enough memory to read config data: line %d in TULVM_ALLOW_INST\n",
                    cfg_lineno());
        return;
    }
    instline l{line, status, "TULVM_ALLOW_INST", " in TULVM_ALLOW_INST", ent, {},
               {},   false,  "TULVM_ALLOW_INST"};
    const char* p = line;
    if (!readaddr(l, &p) || !checkaddr(l)) {
        cfginst_free(ent);
        return;
    }
    char atext[kAddrMax + 1];
    char stext[kAddrMax + 1];
    tulvmcfg_insttext(&ent->addr, atext, sizeof atext, stext, sizeof stext);
    dg_logf("ipaddr:[%s],port:[%s] is allowed.\n", atext, stext);
    keeptexts(l);
    cfg_addallow(ent);
}
