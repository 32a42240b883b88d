// Remote-instance sections: TULVM_INST and TULVM_INSTP (the partner
// instances of a group, TULVM_INSTP with an optional path id) and
// TULVM_ALLOW_INST (the instances allowed to use the command-device relay).
#include <cstdio>
#include <cstring>

#include "config/cfgquery.h"
#include "config/cfgsect.h"
#include "config/tulvmcfg.h"
#include "platform/tulvdg.h"

namespace {
constexpr int kAddrMax = 64;
constexpr int kSvcMax = 63;
}  // namespace

// Reads one line: group, address, service and, in TULVM_INSTP only, an optional path id. The entry
// is allocated first and belongs to this function until tulvmcfg_addinst succeeds, so each earlier
// way out has to free it. An error sets the status (3 for memory, 2 for a bad line) and the reader
// goes on with the next line.
void tulvmcfginstf(const char* line, int* status, int sect) {
    cfginst* ent = cfginst_new();
    if (ent == nullptr) {
        cfg_badline(status, 3, line, "ERROR: Not enough memory to read config data: line %d\n",
                    cfg_lineno());
        return;
    }
    // Reports the line and frees the entry but cannot leave the function: each call must be
    // followed by return. With prefix false, fmt must take a string and then the line number.
    auto fail = [&](const char* fmt, const char* arg, bool prefix) {
        if (prefix) {
            if (arg)
                cfg_badline(status, 2, line, fmt, arg, cfg_lineno());
            else
                cfg_badline(status, 2, line, fmt, cfg_lineno());
        } else {
            cfg_badline_np(status, 2, line, fmt, arg, cfg_lineno());
        }
        cfginst_free(ent);
    };
    const char* p = line;
    char grp[CFG_NAMESZ];
    char addr[kAddrMax + 1];
    char svc[kSvcMax + 1];
    cfg_word(&p, grp, CFG_NAMESZ - 1);
    // The reader starts a section only when a line feed directly follows the keyword. A line such
    // as "TULVM_DEV x" therefore arrives here as data and is refused instead of naming a group.
    if (tulvmcfg_keyword(grp) != 0) {
        fail("ERROR: Reserved string is used as groupname, or extra character(s) exist(s) behind "
             "reserved string.: line %d\n",
             nullptr, true);
        return;
    }
    if (!cfg_word(&p, addr, kAddrMax)) {
        fail("ERROR: No ipaddr line exists in TULVM_INST:line %d\n", nullptr, true);
        return;
    }
    if (!cfg_word(&p, svc, kSvcMax)) {
        fail("ERROR: No servicename line exists in TULVM_INST: line %d\n", nullptr, true);
        return;
    }
    bool badport = false;
    // A bad port does not end the line here: badport is tested only after the path id, so a line
    // with both mistakes is reported for its path id.
    int rc = cfg_resolve(addr, svc, false, &ent->addr, &badport);
    if (rc == CFG_RES_BADNAME) {
        fail("ERROR:A wrong ipaddr or servicename line exists in TULVM_INST: line %d\n", nullptr,
             true);
        return;
    }
    if (rc == CFG_RES_BADDOT) {
        fail("ERROR: A wrong ipaddr or servicename line exists in TULVM_INST: line %d\n", nullptr,
             true);
        return;
    }
    // 0 stands for no path id: it remains for TULVM_INST and for a TULVM_INSTP line whose fourth
    // word is absent or starts a comment.
    int32_t pathid = 0;
    if (sect == CFG_SECT_INSTP) {
        char num[CFG_LINEMAX + 1];
        const char* q = p;
        if (cfg_word(&q, num, CFG_LINEMAX) && num[0] != '#') {
            bool dig;
            pathid = cfg_num(num, nullptr, &dig);
            // Since 0 already means none, a written 0 is refused, as is a word that cfg_num turns
            // into 0. Of the rest only 1-255 pass, so 256 and -1 fail the next test.
            if (pathid == 0) {
                fail("ERROR: 0 or No Numeric PATH ID exists in TULVM_INST: line %d\n", nullptr,
                     true);
                return;
            }
            if (pathid < 1 || pathid > 255) {
                fail("ERROR: A value which is not within the limits of PATH ID exists in "
                     "TULVM_INST: line %d\n",
                     nullptr, true);
                return;
            }
            cfg_trace(4, "[TULVM_INSTP] line[%d] grp = %s PATHID = %d are registerd.\n",
                      cfg_lineno(), grp, pathid);
        }
    }
    int st = 0;
    if (tulvmcfg_setpathid(grp, pathid, &st) != 0) {
        cfg_badline(status, st == CFG_ST_NOMEM ? 3 : 2, line, "not enough memory: line %d\n",
                    cfg_lineno());
        cfginst_free(ent);
        return;
    }
    if (badport || ent->addr.hdr.port == 0) {
        fail("ERROR:tulvmcfgcre[Can't set to sin_port from %s]: line %d\n", svc, false);
        return;
    }
    if (cfg_zeroaddr(&ent->addr)) {
        fail("ERROR:tulvmcfgcre[Can't set to sin_addr from %s]: line %d\n", addr, false);
        return;
    }
    char atext[kAddrMax + 1];
    char stext[kAddrMax + 1];
    // These texts come from the resolved address and serve the log line only; the entry keeps the
    // words as the file spells them.
    tulvmcfg_insttext(&ent->addr, atext, sizeof atext, stext, sizeof stext);
    dg_logf("grpname:[%s] ipaddr:[%s] port:[%s] are registered.\n", grp, atext, stext);
    std::snprintf(ent->addrtext, sizeof ent->addrtext, "%s", addr);
    std::snprintf(ent->svctext, sizeof ent->svctext, "%s", svc);
    // Only a failure leaves the entry to be freed here; after success it must be left alone.
    if (tulvmcfg_addinst(grp, ent, &st) != 0) {
        cfg_badline(status, st == CFG_ST_NOMEM ? 3 : 2, line, "not enough memory: line %d\n",
                    cfg_lineno());
        cfginst_free(ent);
    }
}

// Applies the same resolve, port and address checks as tulvmcfginstf to an address and a service,
// without group or path id. Each failure after the allocation frees the entry.
void tulvmcfgallowf(const char* line, int* status) {
    cfginst* ent = cfginst_new();
    if (ent == nullptr) {
        cfg_badline(status, 3, line,
                    "ERROR: Not enough memory to read config data: line %d in TULVM_ALLOW_INST\n",
                    cfg_lineno());
        return;
    }
    auto fail = [&](bool prefix, const char* fmt, const char* arg) {
        if (!prefix)
            cfg_badline_np(status, 2, line, fmt, arg, cfg_lineno());
        else
            cfg_badline(status, 2, line, fmt, cfg_lineno());
        cfginst_free(ent);
    };
    const char* p = line;
    char addr[kAddrMax + 1];
    char svc[kSvcMax + 1];
    if (!cfg_word(&p, addr, kAddrMax)) {
        fail(true, "ERROR: No ipaddr line exists in TULVM_ALLOW_INST:line %d\n", nullptr);
        return;
    }
    if (!cfg_word(&p, svc, kSvcMax)) {
        fail(true, "ERROR: No servicename line exists in TULVM_ALLOW_INST: line %d\n", nullptr);
        return;
    }
    bool badport = false;
    int rc = cfg_resolve(addr, svc, false, &ent->addr, &badport);
    if (rc == CFG_RES_BADNAME) {
        fail(true, "ERROR:A wrong ipaddr or servicename line exists in TULVM_ALLOW_INST: line %d\n",
             nullptr);
        return;
    }
    if (rc == CFG_RES_BADDOT) {
        fail(true,
             "ERROR: A wrong ipaddr or servicename line exists in TULVM_ALLOW_INST: line %d\n",
             nullptr);
        return;
    }
    // A service that resolves to port 0 is refused just like one flagged through badport.
    if (badport || ent->addr.hdr.port == 0) {
        fail(false, "ERROR:tulvmcfgcre[Can't set to sin_port from %s]: line %d in TULVM_ALLOW_INST\n",
             svc);
        return;
    }
    if (cfg_zeroaddr(&ent->addr)) {
        fail(false, "ERROR:tulvmcfgcre[Can't set to sin_addr from %s]: line %d in TULVM_ALLOW_INST\n",
             addr);
        return;
    }
    char atext[kAddrMax + 1];
    char stext[kAddrMax + 1];
    tulvmcfg_insttext(&ent->addr, atext, sizeof atext, stext, sizeof stext);
    dg_logf("ipaddr:[%s],port:[%s] is allowed.\n", atext, stext);
    std::snprintf(ent->addrtext, sizeof ent->addrtext, "%s", addr);
    std::snprintf(ent->svctext, sizeof ent->svctext, "%s", svc);
    // The entry is handed over here and must not be freed afterwards.
    cfg_addallow(ent);
}
