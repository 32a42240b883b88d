// The configuration file reader: file location, lines and sections, the two
// passes, and the steps after the last line (encryption checks, opening the
// command devices, completion from the arrays, group checks).
#include "config/config_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "config/device_names.h"
#include "config/ldev_mapping.h"
#include "config/section_rules.h"
#include "model/command_devices.h"
#include "model/config_queries.h"
#include "model/unit_table.h"
#include "platform/debug_log.h"
#include "platform/event_log.h"
#include "platform/identity.h"

namespace {

constexpr const char* kKeywords[] = {
    nullptr,           "TULVM_MON",       "TULVM_DEV",    "TULVM_INST",
    "TULVM_CMD",       "TULVM_LDEV",      "TULVM_INSTP",  "TULVM_CTQM",
    "TULVM_ALLOW_INST", "TULVM_LDEVG",    "TULVM_INSTID", "TULVM_VCMD",
    "TULVM_ENC_MODE",  "TULVM_ENC_CIPHER", "TULVM_ENC_SERVER_AUTH",
};
constexpr int kNumKeywords = 14;

void settrace(const char* text) { cfg_trace(4, "%s", text); }

struct file_closer {
    void operator()(FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// What a line longer than the limit holds: nothing but white space, a
// comment (its first other character is '#'), or data.
enum longkind { LONG_NONE, LONG_IGNORED, LONG_DATA };

// One line of the file. Returns 1 with the line in buf (at most CFG_LINEMAX
// characters, followed by its line feed when it had one), 0 at the end of the
// input, -1 on a read error. A carriage return right before the line feed is
// dropped. A longer line is consumed whole, buf left empty and *toolong says
// whether it is a blank or comment line or a data line.
int readline(FILE* fp, char* buf, longkind* toolong) {
    // One character beyond the limit is stored, so that a carriage return
    // there can still be taken as part of the line end; n saturates one
    // further to mark a line that is too long in any case.
    constexpr size_t kCap = CFG_LINEMAX + 1;
    *toolong = LONG_NONE;
    size_t n = 0;
    bool any = false;
    // The first character that is not white space decides what a long line
    // is, wherever it stands in the line (a NUL there ends the text a short
    // line would show, so it counts as blank too).
    bool seen = false;
    int lead = 0;
    int c;
    auto longline = [&] {
        *toolong = lead == 0 || lead == '#' ? LONG_IGNORED : LONG_DATA;
        buf[0] = '\0';
    };
    while ((c = std::getc(fp)) != EOF) {
        any = true;
        if (!seen && !cfg_isws(static_cast<char>(c))) {
            seen = true;
            lead = c;
        }
        if (c == '\n') {
            size_t len = n;
            if (len >= 1 && len <= kCap && buf[len - 1] == '\r') --len;
            if (len > CFG_LINEMAX) {
                longline();
                return 1;
            }
            buf[len] = '\n';
            buf[len + 1] = '\0';
            return 1;
        }
        if (n < kCap) buf[n] = static_cast<char>(c);
        if (n <= kCap) ++n;
    }
    if (std::ferror(fp)) return -1;
    if (!any) return 0;
    if (n > CFG_LINEMAX) {
        longline();
    } else {
        buf[n] = '\0';
    }
    return 1;
}

// Section code of a keyword line (the keyword and its line feed), else 0.
int keywordline(const char* text) {
    for (int i = 1; i <= kNumKeywords; ++i) {
        size_t k = std::strlen(kKeywords[i]);
        if (std::strncmp(text, kKeywords[i], k) == 0 && text[k] == '\n' && text[k + 1] == '\0')
            return i;
    }
    return 0;
}

// Runs one pass: calls handle(section, data) for every data line. Returns 0
// at the end of the file, -1 after a read error (errno kept).
template <typename F>
int runpass(FILE* fp, F handle, bool reportlong, int* status) {
    tulvmcfg_state& st = tulvmcfg_st;
    static char buf[CFG_LINEMAX + 3];
    st.lineno = 0;
    for (;;) {
        std::memset(buf, 0, sizeof buf);
        longkind toolong;
        int rc = readline(fp, buf, &toolong);
        if (rc == 0) return 0;
        if (rc < 0) return -1;
        ++st.lineno;
        // A long blank or comment line is passed over as one line, as a short
        // one is.
        if (toolong == LONG_IGNORED) continue;
        if (toolong == LONG_DATA) {
            // Parsing the pieces of an overlong line as lines of their own
            // would take arbitrary text for data; the line is refused whole.
            if (reportlong) {
                dg_logf("ERROR: A line longer than %d characters exists: line %d\n", CFG_LINEMAX,
                        st.lineno);
                *status = CFG_ST_SYNTAX;
            }
            continue;
        }
        const char* text = cfg_skipws(buf);
        if (int k = keywordline(text); k != 0) {
            st.cursect = k;
            continue;
        }
        if (*text == '\0' || *text == '#') continue;
        handle(st.cursect, text);
    }
}

template <typename Fn>
bool missingop(Fn* fn, const char* step) {
    if (fn != nullptr) return false;
    dg_logf("[tulvmcfg] %s: no array path yet\n", step);
    return true;
}

}  // namespace


int tulvmcfg_keyword(const char* word) {
    if (word == nullptr) return 0;
    for (int i = 1; i <= kNumKeywords; ++i)
        if (std::strcmp(word, kKeywords[i]) == 0) return i;
    return 0;
}


void tulvmcfgetent(FILE* fp, int* status) {
    tulvmcfg_state& st = tulvmcfg_st;
    *status = CFG_ST_OK;
    // Each pass starts in the initial section, so that data lines ahead of
    // the first keyword line are read the same way in both passes.
    st.cursect = CFG_SECT_INST;
    int rc = runpass(
        fp,
        [&](int sect, const char* text) {
            if (sect == CFG_SECT_MON)
                tulvmcfgmonf(text, status);
            else if (sect == CFG_SECT_INSTID)
                tulvmcfginstid(text, status);
            else if (sect == CFG_SECT_VCMD)
                ++st.vcmdlines;
        },
        false, status);
    if (rc < 0) {
        int err = errno != 0 ? errno : EIO;
        dg_seterr(DG_ERR_SYSCALL, "tulvmcfg", __LINE__, "feof", "%s", "read(conf_file)\n");
        dg_prtclrerr();
        *status = err;
    }
    if (*status != CFG_ST_OK) return;
    if (!st.monfound) {
        dg_logf("Cannot find TULVM_MON config data, so that TULVM set default values.\n");
        tulvmcfg_mondefault();
    }
    cfg_trace(4, "[tulvmcfgetent] TULVM_MON set the following values.[%s][%s][%d][%d]\n",
              st.mon.ipaddr, st.mon.service, st.mon.poll, st.mon.timeout);
    if (st.vcmdlines != 0 && vunit_setmap(st.vcmdlines) != 0) {
        *status = CFG_ST_NOMEM;
        dg_logf("ERROR: cannot alloc memory :%d\n", errno);
        return;
    }
    st.vcmdnext = 0;
    if (std::fseek(fp, 0, SEEK_SET) != 0) {
        *status = CFG_ST_SEEK;
        dg_logf("ERROR: cannot seek top of this file %d\n", errno);
        return;
    }
    settrace("[tulvmcfgetent] fseek(top) OK.\n");

    tulvmcfg_clrvldevmark();
    st.cursect = CFG_SECT_INST;
    // Without its memory the index leaves the questions to the lists: slower,
    // the same answers.
    devnames_open();
    rc = runpass(
        fp,
        [&](int sect, const char* text) {
            switch (sect) {
                case CFG_SECT_DEV: tulvmcfgdevf(text, status); break;
                case CFG_SECT_INST:
                case CFG_SECT_INSTP: tulvmcfginstf(text, status, sect); break;
                case CFG_SECT_CMD: tulvmcfgcmdf(text, status); break;
                case CFG_SECT_LDEV: tulvmcfgldevf(text, status); break;
                case CFG_SECT_CTQM: tulvmcfgctqmf(text, status); break;
                case CFG_SECT_ALLOW: tulvmcfgallowf(text, status); break;
                case CFG_SECT_LDEVG: tulvmcfgldevgf(text, status); break;
                case CFG_SECT_VCMD: tulvmcfgvcmdf(text, status); break;
                case CFG_SECT_ENCMODE: tulvmcfgencmodef(text, status); break;
                case CFG_SECT_ENCCIPHER: tulvmcfgenccipherf(text); break;
                case CFG_SECT_ENCSRVAUTH: tulvmcfgencserverauthf(text); break;
                default: break;  // TULVM_MON and TULVM_INSTID: pass 1
            }
        },
        true, status);
    int err = errno;
    devnames_close();
    if (cmdunit_create(cmddev_nunits()) != 0) {
        *status = CFG_ST_NOMEM;
        dg_logf("ERROR: cannot alloc memory :%d\n", errno);
    }
    if (rc < 0) *status = err != 0 ? err : EIO;
    settrace("[tulvmcfgetent] read(conf_file) OK.\n");
}

namespace {

// Opens the command devices of every unit (identification reads) and checks
// that the names of a unit reach one array and agree on their vseqnum.
int opencmddevs() {
    tulvmcfg_state& st = tulvmcfg_st;
    int nphys = cmddev_nunits();
    int g = -2;  // vseqnum of the first ready device of all units
    int bound = 2 * cmddev_count() + 2;
    if (missingop(st.ops.idread, "identification read")) return -1;
    for (int u = 0; u < nphys; ++u) {
        cfg_trace(4, "[tulvmcfgrdf] tulvcmddev(%d) OK.\n", u);
        cmddev_ent* first = nullptr;
        int s = -1;
        int v = -2;
        bool slprseen = false;
        uint8_t slprcopy[32] = {};
        int tries = 0;
        for (cmddev_ent* e = cmddev_nextalt(nullptr, u); e != nullptr && tries < bound;
             e = cmddev_nextalt(e, u), ++tries) {
            int rc = st.ops.idread(e);
            if (rc == -11) return -1;
            if (rc < 0) {
                dg_logf("[WARNING] This device(%s) is not ready for receiving a command.\n",
                        e->name);
                continue;
            }
            if (first == nullptr) first = e;
            int serial = cmdunit_serial_ix(u);
            int cur = cmdunit_vseqnum_ix(u);
            if (s == -1) {
                s = serial;
            } else if (serial != s) {
                if ((v == -2 || v == -1) && cur == -1)
                    dg_logf("Seqnum(%d) of the command device(%s) differs from others(%d).\n",
                            serial, e->name, s);
                else if (cur == -1)
                    dg_logf("Physical Seqnum(%d) of the command device(%s) of VDKC(vseqnum:%d) "
                            "differs from the Physical Seqnum(%d) of the DKC(%s).\n",
                            s, first->name, v, serial, e->name);
                else if (v >= 0)
                    dg_logf("Physical Seqnum(%d) of the command device(%s) of VDKC(vseqnum:%d) "
                            "differs from the Physical Seqnum(%d) of the VDKC(%s)(vseqnum:%d).\n",
                            serial, e->name, cur, s, first->name, v);
                else
                    dg_logf("Physical Seqnum(%d) of the command device(%s) of VDKC(vseqnum:%d) "
                            "differs from others(%d).\n",
                            serial, e->name, cur, s);
                return -1;
            }
            if (v == -2) {
                v = cur;
            } else if (cur != v) {
                if (cur != -1 && v != -1) {
                    dg_logf(" This command device(%s) defines vseqnum(%d:uid[%d]), but other "
                            "command device(uid[%d]) defines different vseqnum(%d).\n",
                            e->name, cur, u, u, v);
                } else {
                    char a[256];
                    char b[128];
                    if (cur == -1)
                        std::snprintf(a, sizeof a,
                                      " This command device(%s) defines no vseqnum(uid[%d]), but",
                                      e->name, u);
                    else
                        std::snprintf(a, sizeof a,
                                      " This command device(%s) defines vseqnum(%d:uid[%d]), but",
                                      e->name, cur, u);
                    if (v == -1)
                        std::snprintf(b, sizeof b,
                                      "command device(uid[%d]) which defines no vseqnum exists.\n",
                                      u);
                    else
                        std::snprintf(b, sizeof b,
                                      "other command device(uid[%d]) defines vseqnum(%d).\n", u, v);
                    dg_logf("%s %s", a, b);
                }
                return -1;
            }
            if (g == -2) g = cur;
            if (!(g == -1 && cur == -1)) {
                if (st.vcmdlines > 0 && cur != -1) {
                    dg_logf(" vseqnum(%d) definition by command device(%s) conflicts with vseqnum "
                            "definition on TULVM_VCMD.",
                            cur, e->name);
                    return -1;
                }
                if ((g == -1) != (cur == -1)) {
                    char a[256];
                    char b[128];
                    if (cur == -1)
                        std::snprintf(a, sizeof a,
                                      " This command device(%s) defines no vseqnum, but", e->name);
                    else
                        std::snprintf(a, sizeof a,
                                      " This command device(%s) defines vseqnum(%d:uid[%d]), but",
                                      e->name, cur, u);
                    if (g == -1)
                        std::snprintf(b, sizeof b, "other command device(uid[0]) defines no vseqnum.\n");
                    else
                        std::snprintf(b, sizeof b, "other command device defines vseqnum(%d).\n", g);
                    dg_logf("%s %s", a, b);
                    return -1;
                }
            }
            if (cmdunit_slprflag_ix(u) != 0) {
                const uint8_t* map = cmdunit_slprmap_p(u);
                if (!slprseen) {
                    slprseen = true;
                    dg_logf("[TULVMCFGRDF] SLPR is supported.\n");
                    std::memcpy(slprcopy, map, sizeof slprcopy);
                    dg_dump(1, "SLPR bitmap", slprcopy, sizeof slprcopy);
                } else if (std::memcmp(slprcopy, map, sizeof slprcopy) != 0) {
                    dg_logf("[Warning] SLPR BITMAP of command device(%s) differs from others in the "
                            "Ser#%d.\n",
                            e->name, s);
                    dg_dump(1, "This CMDDDV bitmap", map, 32);
                } else {
                    dg_logf("[TULVMCFGRDF] SLPR bitmap is checked.\n");
                }
            } else if (slprseen) {
                dg_logf("[Warning] Blend SLPR supported RAID and SLPR non-supported RAID.\n");
            }
        }
        if (first != nullptr) {
            cmddev_setsel(first, 1);
            continue;
        }
        dg_logf("No device is ready for receiving a command in %d line from TULV_CMD.\n", u + 1);
        if (u == 0) {
            dg_logf("CMDDEV for UnitID:0 has not been ready.\n");
            dg_evtlog(DG_EVT_ERROR,
                      "[TULVM_009] Could not connect to TULV through raw-IO. Lookup TULVM startup "
                      "log %s for details\n",
                      getmgrlogf());
            return -1;
        }
        cmdunit_setdead(u);
    }
    return 0;
}

bool anyvseqnum() {
    for (int u = 0; u < cmddev_nunits(); ++u)
        if (cmdunit_vseqnum_ix(u) != -1) return true;
    return false;
}

// Whether the LDEV-group step has anything to do: an LDEV-group entry, a group
// without devices, or no group at all (then every copy group is imported).
bool needldevgrp() {
    cfggrp* head = cfg_grphead();
    if (head->next == head) return true;
    for (cfggrp* g = head->next; g != head; g = g->next) {
        if (g->ldevgs.next != &g->ldevgs) return true;
        if (g->devs.next == &g->devs) return true;
    }
    return false;
}

bool listempty(int which) {
    cfggrp* head = cfg_grphead();
    return which == 0 ? head->next == head : head->lnext == head;
}

int complete(const char* path) {
    tulvmcfg_state& st = tulvmcfg_st;
    const tulvmcfg_arrayops& ops = st.ops;
    if (anyvseqnum() || vunit_count() > 0) {
        if (missingop(ops.vunit_fromvseqnum, "vunit_fromvseqnum") ||
            ops.vunit_fromvseqnum() != 0)
            return -1;
        if (vunit_count() > 0 &&
            (missingop(ops.getvlundata, "getvlundata") ||
             ops.getvlundata() != 0))
            return -1;
        if (missingop(ops.vunit_resolve, "vunit_resolve") ||
            ops.vunit_resolve() != 0)
            return -1;
    }
    if (needldevgrp() &&
        (missingop(ops.setldevgrpdata, "setldevgrpdata") ||
         ops.setldevgrpdata() != 0))
        return -1;
    cfggrp* head = cfg_grphead();
    for (cfggrp* g = head->next; g != head; g = g->next) {
        if (g->insts.next == &g->insts) {
            dg_msgf("ERROR: exists a group with no ipaddr entry in %s\n", path);
            return -1;
        }
        if (g->devs.next == &g->devs && g->ldevgs.next == &g->ldevgs) {
            dg_logf("ERROR: exists a group without device and devgrp entry in %s\n", path);
            return -1;
        }
    }
    settrace("[tulvmcfgrdf] check(definition of grp) OK.\n");
    for (int which = 0; which < 2; ++which) {
        if (!listempty(which) &&
            (missingop(ops.setldevdata, "setldevdata") ||
             ops.setldevdata(which) != 0))
            return -1;
        if (seldevdata(head, tulvmcfg_nuid(), which) != 0) return -1;
    }
    settrace("[tulvmcfgrdf] seldevdata() OK.\n");
    for (int which = 0; which < 2; ++which)
        if (setuidchain(head, which) != 0) return -1;
    settrace("[tulvmcfgrdf] setuidchain() OK.\n");
    return 0;
}

}  // namespace

int tulvmcfgrdf(const char* path) {
    tulvmcfg_state& st = tulvmcfg_st;
    std::memset(&st.mon, 0, sizeof st.mon);
    st.mon.poll = 1000;
    st.mon.timeout = 3000;
    st.ciphererr = false;
    st.srvautherr = false;
    cmddev_clear();
    if (access(path, R_OK) != 0) {
        int err = errno;
        dg_seterr(DG_ERR_SYSCALL + DG_ERR_INTERNAL, "tulvmcfg", __LINE__, "access");
        dg_prtclrerr();
        if (err == ENOENT)
            dg_msgf("There is not a configuration file: %s.\n", path);
        else
            dg_msgf("access %s for read failed with errno %d\n", path, err);
        dg_msgf("Make sure your env. variable %s points to this file\n", "TULVM_CONF");
        return -1;
    }
    settrace("[tulvmcfgrdf] access(conf_file) OK.\n");
    file_ptr fp(std::fopen(path, "r"));
    if (!fp) {
        dg_seterr(DG_ERR_SYSCALL + DG_ERR_INTERNAL, "tulvmcfg", __LINE__, "fopen");
        dg_prtclrerr();
        dg_msgf("opening %s for read is failed.\n", path);
        return -1;
    }
    settrace("[tulvmcfgrdf] open(conf_file) OK.\n");
    int status = CFG_ST_OK;
    tulvmcfgetent(fp.get(), &status);
    if (status == CFG_ST_OK && st.ciphererr) {
        dg_logf("tulvmcfgencmodef(): ERROR: Invalid cipher suite\n");
        status = CFG_ST_SYNTAX;
    } else if (status == CFG_ST_OK && st.srvautherr) {
        dg_logf("tulvmcfgencserverauthf(): ERROR: Invalid server authentication mode\n");
        status = CFG_ST_SYNTAX;
    }
    if (tulvmcfg_encmode2() != 0 || tulvmcfg_encmode3() != 0) {
        dg_logf("[tulvmcfg][tulvmcfgrdf] ERROR : Invalid encryption mode. (%d) (%d) (%d)\n",
                tulvmcfg_encmode(), tulvmcfg_encmode2(), tulvmcfg_encmode3());
        return -1;
    }
    if (tulvmcfg_encmode() == 1) {
        if (st.ops.sslbind == nullptr) {
            dg_logf("[tulvmcfg] sslbind: no encryption library binding yet\n");
            return -1;
        }
        if (st.ops.sslbind() != 0) return -1;
    }
    fp.reset();
    settrace("[tulvmcfgrdf] close(conf_file) OK.\n");
    if (status == CFG_ST_SYNTAX) return -1;
    if (cmddev_count() == 0) {
        dg_msgf("ERROR: can't find any command ctrl device in %s\n", path);
        return -1;
    }
    if (status != CFG_ST_OK) {
        dg_msgf("ERROR: Conf_file %s was missing 1 or more entries.\n", path);
        return -1;
    }
    cfg_trace(6, "TULVM_ENC_MODE:%d,%d,%d\n", tulvmcfg_encmode(), tulvmcfg_encmode2(),
              tulvmcfg_encmode3());
    cfg_trace(6, "TULVM_ENC_CIPHER:[%s]\n", tulvmcfg_enccipher());
    cfg_trace(6, "TULVM_ENC_SERVER_AUTH:%d\n", tulvmcfg_encsrvauth());
    st.reading = 1;
    if (opencmddevs() != 0) return -1;
    for (int u = 0; u < cmddev_nunits(); ++u) {
        if (cmdunit_fd_ix(u) == -1) continue;
        cfg_trace(4, "[tulvmcfgrdf] tulvcmddev(%d) OK.\n", u);
        if (cmddev_ent* e = cmddev_nextalt(nullptr, u); e != nullptr) st.ops.idread(e);
    }
    settrace("[tulvmcfgrdf] finish read all cmddev\n");
    return complete(path);
}

int tulvmcfg_read() {
    const char* conf = std::getenv("TULVM_CONF");
    if (conf != nullptr && std::strlen(conf) > CFG_PATHMAX) {
        dg_logf("TULVM_CONF is too long: %s\n", conf);
        return -1;
    }
    int rc = tulvmcfgrdf(conf != nullptr ? conf : "/etc/tulvm.conf");
    tulvmcfg_st.reading = 0;
    return rc == 0 ? 0 : -1;
}
