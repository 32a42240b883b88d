// Group and device sections: TULVM_DEV (device by port, target and LUN),
// TULVM_LDEV (device by array serial and LDEV), TULVM_LDEVG (LDEV group on
// the array) and TULVM_CTQM (consistency-group sync points of a group).
#include <cstdlib>
#include <cstring>

#include "config/config_reader.h"
#include "config/device_names.h"
#include "config/section_rules.h"
#include "model/config_queries.h"
#include "model/port_names.h"
#include "platform/debug_log.h"
#include "platform/instance_values.h"

namespace {

// Longest name text, without its terminator. Every buffer handed to cfg_field with this limit has
// one more byte for it.
constexpr int kNameMax = CFG_NAMESZ - 1;  // 31

using line_ctx = cfg_dataline;

// One message of the form "<head><sect>: line <n>", then the line; status 2.
void secterr(const line_ctx& c, const char* head) {
    // The section name follows head directly, so head must end with a space, as in "... exists in
    // ".
    cfg_badline(c.status, 2, c.line, "%s%s: line %d\n", head, c.sect, cfg_lineno());
}

// Group name field: 0, or -1 after the message.
int readgroup(const line_ctx& c, const char** p, char* grp, bool ctqm) {
    // A too long field needs no message here: cfg_field is given c and the field's name and has
    // already reported it. The same holds wherever CFG_FIELD_LONG is returned in silence below.
    int r = cfg_field(c, p, grp, kNameMax, "groupname");
    if (r == CFG_FIELD_LONG) return -1;
    if (r == CFG_FIELD_NONE) {
        secterr(c, "ERROR: No groupname line exists in ");
        return -1;
    }
    // A section starts only with a line that holds exactly its keyword. "TULVM_DEV x" therefore
    // arrives as a data line whose first word is the keyword, and this test stops it from becoming
    // a group of that name.
    if (tulvmcfg_keyword(grp) != 0) {
        if (ctqm)
            cfg_badline(c.status, 2, c.line,
                        "ERROR: Reserved string is used as groupname, or extra character(s) "
                        "exist(s) behind reserved string.: line %d\n",
                        cfg_lineno());
        else
            cfg_badline(c.status, 2, c.line,
                        "ERROR: A reserved string is used as groupname, or extra character(s) "
                        "exist(s) behind a reserved string.: line %d\n",
                        cfg_lineno());
        return -1;
    }
    return 0;
}

// Optional MU field: 0 (mun/mukind set), or -1 after the message.
int readmu(const line_ctx& c, const char** p, int32_t* mun, int32_t* mukind) {
    // As large as a whole line, so an overlong number still fits and is judged by its value or
    // form rather than by its length.
    char w[CFG_LINEMAX + 1];
    *mun = 0;
    *mukind = CFG_MU_NONE;
    // A missing field is valid and leaves 0 with CFG_MU_NONE. A written "0" also gives 0 but with
    // CFG_MU_MU, so the kind is what tells the two apart.
    if (!cfg_word(p, w, CFG_LINEMAX)) return 0;
    const char* e;
    bool dig;
    // A zero result alone does not say whether a number was there; dig does. "7" takes the first
    // branch, "h5" gives 0 here and is read again behind the h as 5 with CFG_MU_JNL, "0" reaches
    // the last branch, and "x" is refused for having no digits.
    int32_t v = cfg_num(w, &e, &dig);
    if (v != 0) {
        if (v < 0 || v > 63) {
            secterr(c, "ERROR: A value which is not within the limits of MUNO exists in ");
            return -1;
        }
        *mukind = CFG_MU_MU;
    } else if (w[0] == 'h') {
        v = cfg_num(w + 1, &e, &dig);
        if (v == 0 && !dig) {
            secterr(c, "ERROR: No Numeric YJ-MUN exists in ");
            return -1;
        }
        if (v < 0 || v > 63) {
            secterr(c, "ERROR: A value which is not within the limits of YJ-MUN exists in ");
            return -1;
        }
        *mukind = CFG_MU_JNL;
    } else if (!dig) {
        secterr(c, "ERROR: No Numeric MUNO exists in ");
        return -1;
    } else {
        *mukind = CFG_MU_MU;
    }
    // e stands behind the digits of whichever cfg_num call ran last, so this one check covers both
    // the plain and the h form. *mun is stored only after it, but *mukind may already be changed
    // on failure; callers drop the record then.
    if (!cfg_fieldend(e)) {
        secterr(c, "ERROR: No Number in MUN exists in ");
        return -1;
    }
    *mun = v;
    return 0;
}

// Serial field with its optional journal suffix: 0, or -1 after the message.
int readserial(const line_ctx& c, const char** p, int32_t* serial, int32_t* jflag,
               int32_t* jno) {
    char w[kNameMax + 1];
    int r = cfg_field(c, p, w, kNameMax, "Serial#");
    if (r == CFG_FIELD_LONG) return -1;
    if (r == CFG_FIELD_NONE) {
        secterr(c, "ERROR: No Serial# line exists in ");
        return -1;
    }
    const char* e;
    bool dig;
    *serial = cfg_num(w, &e, &dig);
    // A serial written as 0 is accepted; only a zero without digits is refused.
    if (*serial == 0 && !dig) {
        cfg_badline(c.status, 2, c.line, "ERROR: Wrong Serial#(%s) exists in %s: line %d\n", w,
                    c.sect, cfg_lineno());
        return -1;
    }
    *jflag = 0;
    *jno = 0;
    if (*e != ':') return 0;
    // "64015:7" gives serial 64015, *jflag 1 and *jno 7. The flag is needed because ":0" is a
    // valid suffix and would otherwise look like no suffix at all.
    int32_t j = cfg_num(e + 1, &e, &dig);
    if (j != 0 && (j < 0 || j > 255)) {
        secterr(c, "ERROR: A value which is not within the limits of JNL# exists in ");
        return -1;
    }
    if (j == 0 && !dig) {
        secterr(c, "ERROR: No Numeric JNL# exists in ");
        return -1;
    }
    if (!cfg_fieldend(e)) {
        secterr(c, "ERROR: No Number in JNL# exists in ");
        return -1;
    }
    *jflag = 1;
    *jno = j;
    return 0;
}

// Reads a base 16 number and tells whether there were any digits. Without digits *v is 0 and *end
// is s. Values beyond 32 bits are clamped to the nearest limit instead of being cut, so they
// cannot wrap into a valid range and fail the callers' limit checks.
int hexdigits(const char* s, const char** end, int32_t* v) {
    char* e = nullptr;
    long long x = std::strtoll(s, &e, 16);
    *end = e;
    *v = x > INT32_MAX ? INT32_MAX : (x < INT32_MIN ? INT32_MIN : static_cast<int32_t>(x));
    return e != s;
}

// LDEV field of TULVM_LDEV, plain or CU:LDEV: 0, or -1 after the message.
int readldev(const line_ctx& c, const char** p, int32_t* ldev) {
    char w[kNameMax + 1];
    int r = cfg_field(c, p, w, kNameMax, "LDEV#");
    if (r == CFG_FIELD_LONG) return -1;
    if (r == CFG_FIELD_NONE) {
        cfg_badline(c.status, 2, c.line,
                    "ERROR: No CUID:LDEV# or LDEV# exists in the line of TULVM_LDEV: line %d\n",
                    cfg_lineno());
        return -1;
    }
    const char* e;
    int32_t cu;
    // The hexadecimal reading is first tried only to find a colon. "1A:2F" gives cu 26 and part
    // 47, hence 26 * 256 + 47 = 6703. Without a colon the value is thrown away and the word is
    // read from its start by cfg_num, since a plain "100" would be 256 in base 16.
    if (hexdigits(w, &e, &cu) && *e == ':') {
        int32_t part;
        const char* e2;
        bool dig = hexdigits(e + 1, &e2, &part);
        // The second half must have digits and use up the word: "1A:" and "1A:2G" are both
        // refused.
        if ((part == 0 && !dig) || *e2 != '\0') {
            cfg_badline(c.status, 2, c.line,
                        "ERROR: A bad CUID:LDEV#(%s) exists in TULVM_LDEV: line %d\n", w,
                        cfg_lineno());
            return -1;
        }
        // With cu at most 254 and part at most 255 the largest result is 254 * 256 + 255 = 65279,
        // the same limit as for the plain form.
        if (cu < 0 || cu > 254) {
            cfg_badline(c.status, 2, c.line,
                        "ERROR: A value of CUID(%s) is not within a limit of CU:LDEV format in "
                        "TULVM_LDEV: line %d\n",
                        w, cfg_lineno());
            return -1;
        }
        if (part < 0 || part > 255) {
            cfg_badline(c.status, 2, c.line,
                        "ERROR: A value of LDEV#(%s) is not within a limit of CU:LDEV format in "
                        "TULVM_LDEV: line %d\n",
                        w, cfg_lineno());
            return -1;
        }
        *ldev = cu * 256 + part;
        return 0;
    }
    bool dig;
    int32_t v = cfg_num(w, &e, &dig);
    if (*e != '\0') {
        cfg_badline(c.status, 2, c.line, "ERROR: Bad LDEV#(%s)  exists in TULVM_LDEV: line %d\n", w,
                    cfg_lineno());
        return -1;
    }
    if (v < 0 || v > 65279) {
        cfg_badline(c.status, 2, c.line,
                    "ERROR: A value which is not within the limits of LDEV# exists in "
                    "TULVM_LDEV:%d,MAX%d: line %d\n",
                    v, 65279, cfg_lineno());
        return -1;
    }
    *ldev = v;
    return 0;
}

// Appends a parsed device to its group unless its name is taken: 0, or -1
// after the message (the device is freed).
int linkdev(const line_ctx& c, const char* grp, cfgdev* dev) {
    int st = 0;
    // The name is tested first, so a taken name never reaches the group and leaves st at 0, which
    // is reported as status 2. After success the group owns dev, and the index keeps a pointer to
    // dev->name, so the name is added only once the device is linked.
    if (!devnames_taken(dev->name) && tulvmcfg_adddev(grp, dev, &st) == 0) {
        devnames_add(dev->name);
        return 0;
    }
    cfg_badline(c.status, st == CFG_ST_NOMEM ? 3 : 2, c.line,
                "ERROR: A bad devicename or groupname exists in %s : %s : %s: line %d\n", c.sect,
                dev->name, grp, cfg_lineno());
    // Freed last because the message above still prints dev->name.
    cfgdev_free(dev);
    return -1;
}

// The record of a line could not be had: status 3 after the message.
void nomem(const line_ctx& c) {
    cfg_badline(c.status, 3, c.line, "ERROR: Not enough memory to read config data: line %d\n",
                cfg_lineno());
}

// Group name, then the entry's own name (field names it in the messages,
// msg is the message when it is missing): 0, or -1 after the message.
int readnames(const line_ctx& c, const char** p, char* grp, char* name, const char* field,
              const char* msg) {
    // The group name comes first on the line; p then stands at the entry's own name, and on return
    // at the first field behind it.
    if (readgroup(c, p, grp, false) != 0) return -1;
    int r = cfg_field(c, p, name, kNameMax, field);
    if (r == CFG_FIELD_LONG) return -1;
    if (r == CFG_FIELD_NONE) {
        secterr(c, msg);
        return -1;
    }
    return 0;
}

// Numeric field of TULVM_DEV within 0..max; field names it when missing,
// abbr in the other messages: 0 (*v set), or -1 after the message.
int readbounded(const line_ctx& c, const char** p, const char* field, const char* abbr, int32_t max,
                int32_t* v) {
    char w[CFG_LINEMAX + 1];
    if (!cfg_word(p, w, CFG_LINEMAX)) {
        cfg_badline(c.status, 2, c.line, "ERROR: No %s line exists in %s: line %d\n", field, c.sect,
                    cfg_lineno());
        return -1;
    }
    const char* e;
    bool dig;
    *v = cfg_num(w, &e, &dig);
    // The range is tested before the form, so with a max of 15 the word "99x" is reported as out
    // of range, not as a bad number.
    if (*v != 0 && (*v < 0 || *v > max)) {
        cfg_badline(c.status, 2, c.line,
                    "ERROR: A value which is not within the limits of %s exists in "
                    "%s:%d,MAX%d: line %d\n",
                    abbr, c.sect, *v, max, cfg_lineno());
        return -1;
    }
    // A zero counts only when digits were read, and nothing but the field's end may follow them:
    // "0" passes, "x" and "3x" do not.
    if ((*v == 0 && !dig) || !cfg_fieldend(e)) {
        cfg_badline(c.status, 2, c.line, "ERROR: No Number in %s exists in %s: line %d\n", abbr,
                    c.sect, cfg_lineno());
        return -1;
    }
    return 0;
}

// Highest target ID for a value of dg_fctbl; a value without its own case gets 15.
int maxtarget(int mode) {
    switch (mode) {
        case 1: return 125;
        case 2: return 30;
        case 4: return 511;
        default: return 15;
    }
}

}  // namespace

// Fields in order: group, device name, port, target ID, LUN and an optional MU. They are parsed
// straight into a new record, which belongs to this function until linkdev.
void tulvmcfgdevf(const char* line, int* status) {
    line_ctx c{line, status, "TULVM_DEV"};
    cfgdev* dev = cfgdev_new();
    if (dev == nullptr) return nomem(c);
    // For every early return before linkdev. It must not be used after that call, which either
    // hands the record to the group or frees it itself.
    auto drop = [&] { cfgdev_free(dev); };
    const char* p = line;
    char grp[CFG_NAMESZ];
    if (readnames(c, &p, grp, dev->name, "devicename", "ERROR: No devicename line exists in ") != 0)
        return drop();
    char port[kNameMax + 1];
    int r = cfg_field(c, &p, port, kNameMax, "port number");
    if (r == CFG_FIELD_LONG) return drop();
    if (r == CFG_FIELD_NONE) {
        secterr(c, "ERROR: No port number line exists in ");
        return drop();
    }
    int32_t code = portstr_to_code(port);
    if (code < 0) {
        cfg_badline(status, 2, line, "ERROR: Wrong port number(%s) exists in TULVM_DEV: line %d\n",
                    port, cfg_lineno());
        return drop();
    }
    dev->port = code;
    // Unit digits too many for an int must not wrap into a negative (or the
    // unresolved -1) unit id: they saturate and later name no unit.
    dev->uid = 0;
    // The unit digits start at index 5 when there are any. Conversion stops at the first other
    // character, so text behind them does not count; without a digit there the unit stays 0.
    if (port[5] >= '0' && port[5] <= '9') {
        long long u = std::strtoll(port + 5, nullptr, 10);
        dev->uid = u > INT32_MAX ? INT32_MAX : static_cast<int32_t>(u);
    }
    // The quotient is the host group carried in the port code; 255 is the last one accepted.
    if (code / PORT_CODE_HGSTEP > 255) {
        cfg_badline(status, 2, line, "ERROR: Hostgroup is invalid.: line %d\n", cfg_lineno());
        return drop();
    }
    // Read once, so that the target and LUN limits below come from the same value.
    int mode = dg_fctbl();
    if (readbounded(c, &p, "target ID", "TID", maxtarget(mode), &dev->targ) != 0) return drop();
    // Mode 4 allows LUNs up to 7 whatever the port. Otherwise a port code with a host group above
    // 0 allows 2047 and one without allows 4095.
    int32_t lmax = mode == 4 ? 7 : (code >= PORT_CODE_HGSTEP ? 2047 : 4095);
    if (readbounded(c, &p, "LUN", "LUN", lmax, &dev->lun) != 0) return drop();
    if (readmu(c, &p, &dev->mun, &dev->mukind) != 0) return drop();
    // The result needs no check: on failure linkdev has reported the line and freed dev.
    linkdev(c, grp, dev);
}

// Works like tulvmcfgdevf, but the device is given by serial (with optional journal suffix) and
// LDEV in place of port, target and LUN. Both end in linkdev, so their device names share one set
// and must differ from each other.
void tulvmcfgldevf(const char* line, int* status) {
    line_ctx c{line, status, "TULVM_LDEV"};
    cfgdev* dev = cfgdev_new();
    if (dev == nullptr) return nomem(c);
    auto drop = [&] { cfgdev_free(dev); };
    const char* p = line;
    char grp[CFG_NAMESZ];
    if (readnames(c, &p, grp, dev->name, "devicename", "ERROR: No devicename line exists in ") != 0)
        return drop();
    if (readserial(c, &p, &dev->serial, &dev->jnlflag, &dev->jnlno) != 0) return drop();
    if (readldev(c, &p, &dev->ldev) != 0) return drop();
    if (readmu(c, &p, &dev->mun, &dev->mukind) != 0) return drop();
    linkdev(c, grp, dev);
}

// The entry is not a device: its name is neither looked up in the device name index nor added to
// it, and tulvmcfg_addldevg alone decides whether it is accepted.
void tulvmcfgldevgf(const char* line, int* status) {
    line_ctx c{line, status, "TULVM_LDEVG"};
    cfgldevg* ent = cfgldevg_new();
    if (ent == nullptr) return nomem(c);
    auto drop = [&] { cfgldevg_free(ent); };
    const char* p = line;
    char grp[CFG_NAMESZ];
    if (readnames(c, &p, grp, ent->lgname, "localgroupname",
                  "ERROR: No localgroupname line exists in ") != 0)
        return drop();
    if (readserial(c, &p, &ent->serial, &ent->jnlflag, &ent->jnlno) != 0) return drop();
    if (readmu(c, &p, &ent->mun, &ent->mukind) != 0) return drop();
    int st = 0;
    // The message says the line is skipped, yet the status is still set to 2 or 3, so the line
    // counts as an error of the read. The entry is freed after the message, which prints its name.
    if (tulvmcfg_addldevg(grp, ent, &st) != 0) {
        cfg_badline(status, st == CFG_ST_NOMEM ? 3 : 2, line,
                    "SKIP THIS LINE: A bad localgrpname or groupname exists in TULVM_LDEVG : %s : "
                    "%s: line %d\n",
                    ent->lgname, grp, cfg_lineno());
        drop();
    }
}

// Only the group name is required. A line with nothing else sets interval -1 and mode 2.
void tulvmcfgctqmf(const char* line, int* status) {
    line_ctx c{line, status, "TULVM_CTQM"};
    const char* p = line;
    char grp[CFG_NAMESZ];
    if (readgroup(c, &p, grp, true) != 0) return;
    int32_t intvl = -1;
    int32_t mode = 2;
    char w[CFG_LINEMAX + 1];
    // The mode is looked for only behind an interval, so it cannot be given alone.
    if (cfg_word(&p, w, CFG_LINEMAX)) {
        if (!cfg_numfield(w, &intvl)) {
            secterr(c, "ERROR: A bad interval-value exists in ");
            return;
        }
        char m[kNameMax + 1];
        int r = cfg_field(c, &p, m, kNameMax, "mode");
        if (r == CFG_FIELD_LONG) return;
        // No mode word keeps the preset 2, the same as writing "freeze/run".
        if (r == CFG_FIELD_OK) {
            if (std::strcmp(m, "run") == 0) {
                mode = 1;
            } else if (std::strcmp(m, "freeze/run") == 0) {
                mode = 2;
            } else {
                secterr(c, "ERROR: Invalid mode value exists in ");
                return;
            }
        }
    }
    int st = 0;
    cfggrp* g = tulvmcfg_getgrp(grp, &st);
    if (g == nullptr) {
        *status = 2;
        return;
    }
    // Stored only after the whole line has passed, so a refused line changes neither setting of
    // the group.
    g->ctqmmode = mode;
    g->ctqmintvl = intvl;
    // The mode text comes from a lookup by group name, not from the local variable, so the trace
    // shows what the configuration now answers.
    cfg_trace(4, "[TULVM_CTQM] grp = %s interval = %d mode = %s are registered.\n", grp, intvl,
              tulvmcfg_ctqmmode(grp) == 2 ? "DEFAULT(freeze/run)" : "RUN");
}
