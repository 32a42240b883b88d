// Monitor start-up and the build of the monitor table.
#include "monitor/table_build.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/alpa_tables.h"
#include "model/command_devices.h"
#include "model/config_queries.h"
#include "model/config_records.h"
#include "model/port_names.h"
#include "model/unit_table.h"
#include "monitor/qmarker_manager.h"
#include "monitor/status_poll.h"
#include "platform/debug_log.h"
#include "platform/event_log.h"
#include "platform/identity.h"
#include "platform/instance_values.h"

namespace {

// A device's LDEV list holds a big-endian count and the numbers behind it,
// within the kept LDEV information.
constexpr int MAXLDEVS = (CFG_LDEVINFOSZ - 2) / 2;

// Target and LUN in the form in which a configured device is compared with a command device.
struct cmdaddr {
    int32_t targ;
    int32_t lun;
};

// Target and LUN of a command device as its port's AL-PA byte translates them.
cmdaddr translate(int alpa, int32_t targ, int32_t lun) {
    // The mode decides whether the AL-PA byte counts at all. With a byte of 0 or 0xFF, or in
    // ALPA_MODE_OWN, the numbers pass through as they came.
    const int m = dg_fctbl();
    if (alpa != 0 && alpa != 0xFF && m != ALPA_MODE_OWN) {
        const alpa_pair e = alpa_entry(m, alpa);
        // An ALPA_LOOPID_TARG entry has no target of its own, so both numbers come from the flat
        // LUN, eight to a target, and targ is dropped: LUN 19 becomes target 2, LUN 3.
        if (e.second == ALPA_LOOPID_TARG) return {lun / 8, lun % 8};
        return {e.second, lun};
    }
    return {targ, lun};
}

void list_cmddevs(int32_t nuid) {
    for (int32_t u = 0; u < nuid; ++u) {
        // Passing null starts the unit's list and passing an entry gives the one after it, so e
        // must stay the cursor for the whole walk.
        for (cmddev_ent* e = tulvcmddev(nullptr, u); e != nullptr; e = tulvcmddev(e, u)) {
            const int p = cmddev_port(e->name);
            const int a = cmddev_portattr(e->name);
            const int t = cmddev_targ(e->name);
            const int32_t l = cmddev_lun(e->name);
            const char* ptxt = portcode_to_str(p, u);
            // A zero port attribute selects the SCSI form of the line, with target and LUN
            // untranslated. An attribute of 0xFF still takes the Fibre form, although translate
            // leaves its numbers alone.
            if (a != 0) {
                const cmdaddr x = translate(a, t, l);
                dg_logf(
                    "MON:TULVM_CMD=%s[Fibre][AL-PA=0x%02x -> C=%d,T=%d] port=%s, targ=%d, "
                    "lun=%d\n",
                    e->name, a, alpa_entry(dg_fctbl(), a).first, x.targ,
                    ptxt != nullptr ? ptxt : "", x.targ, x.lun);
            } else {
                dg_logf("MON:TULVM_CMD=%s[SCSI], port=%s, targ=%d, lun=%d\n", e->name,
                        ptxt != nullptr ? ptxt : "", t, l);
            }
        }
    }
}

void nomem(const char* kw, int64_t size) {
    dg_evtlog(
        DG_EVT_ERROR,
        "[TULVM_006] TULVM memory allocation failed (size is %d). Lookup TULVM startup log %s "
        "for details.\n",
        static_cast<int>(size), getmgrlogf());
    dg_logf("MON(%s): malloc() failed for mon_table init(). size = %d\n", kw,
            static_cast<int>(size));
}

// Zeroed memory of n bytes added to the build's byte total, or null after the
// two allocation lines.
void* alloc(const char* kw, size_t n, int64_t* total) {
    // The zero fill carries meaning: a null pointer in a block marks a level not yet allocated,
    // and a volume entry with linkstate 0 is one nobody has claimed.
    void* p = std::calloc(1, n);
    if (p == nullptr) {
        nomem(kw, static_cast<int64_t>(n));
        return nullptr;
    }
    *total += static_cast<int64_t>(n);
    return p;
}

// The references of one group while its devices are walked.
struct grpref {
    // Set until the group's first device has supplied the starting values, after which the version
    // and MU fields can only fall.
    bool first = true;
    int32_t dtype = 0;
    int32_t vlow = 0;   // whole V of the smallest local-copy level byte
    int32_t vhigh = 0;  // whole V of the smallest remote-copy level byte
    int32_t maxtulv = 0;
    int32_t maxkesp = 0;
};

// One build (mon_tableinit) in progress.
struct build {
    mon_state* s;
    const char* kw;
    int64_t total = 0;
    bool error = false;
};

// Bits are numbered from the low end of each byte: n = 10 sets bit 2 (0x04) of byte 1.
void set_mubit(uint8_t* map, int n) {
    map[n / 8] = static_cast<uint8_t>(map[n / 8] | (1u << (n % 8)));
}

// Steps 5-7: the device's unit against the group's references.
void check_device(build* b, const char* grp, cfgdev* d, grpref* ref) {
    // Compares one device with the running references of its group, then lowers them. Only an
    // array type mismatch or a command device used as a pair volume marks the build as failed;
    // differing versions and MU limits are just warnings. Nothing here stops the walk, so one run
    // logs the problems of every device.
    const int32_t uid = cfgdev_uid(d);
    const uint8_t* mv = cmdunit_mver_uid(uid);
    // The first byte (remote copy) lands in the high half and the second (local copy) in the low
    // half: bytes 0x21 and 0x05 give 0x2105.
    const int32_t v = mv[0] * 256 + mv[1];
    const int32_t dtype = cmdunit_datatype_uid(uid);
    const int32_t mt = cmdunit_maxtulv_uid(uid);
    const int32_t mk = cmdunit_maxkesp_uid(uid);
    // The first device becomes the reference itself, so none of the comparisons below can differ
    // for it.
    if (ref->first) {
        *ref = grpref{false, dtype, v, v, mt, mk};
    }
    if (dtype != ref->dtype) {
        dg_logf("MON(%s):ERROR :RAID type unmatch on group( %s, %s, unit#%d, type = %d <-> %d ).\n",
                b->kw, grp, d->name, uid, dtype, ref->dtype);
        b->error = true;
    }
    // Each kind looks at its own half of the version and its own MU limit, so a difference in
    // local-copy level is not reported by the MON_TULV build, nor a remote one by the other.
    if (b->s->kind == MON_TULV) {
        if ((v & 0xFF00) != (ref->vhigh & 0xFF00))
            dg_logf(
                "MON(%s):WARNING :Micro Version unmatch on group( %s, %s, unit#%d, ver = "
                "0x%04x <-> 0x%04x ).\n",
                b->kw, grp, d->name, uid, v & 0xFF00, ref->vhigh & 0xFF00);
        if (mt != ref->maxtulv)
            dg_logf(
                "MON(%s):WARNING :MAX_MUN unmatch on group( %s, %s, unit#%d, Maxmun = %d <-> "
                "%d ).\n",
                b->kw, grp, d->name, uid, mt, ref->maxtulv);
    } else {
        if ((v & 0xFF) != (ref->vlow & 0xFF))
            dg_logf(
                "MON(%s):WARNING :Micro Version unmatch on group( %s, %s, unit#%d, ver = "
                "0x%04x <-> 0x%04x ).\n",
                b->kw, grp, d->name, uid, v & 0xFF, ref->vlow & 0xFF);
        if (mk != ref->maxkesp)
            dg_logf(
                "MON(%s):WARNING :MAX_MUN unmatch on group( %s, %s, unit#%d, Maxmun = %d <-> "
                "%d ).\n",
                b->kw, grp, d->name, uid, mk, ref->maxkesp);
    }
    // The minima are taken after the comparisons, so a warning shows the lowest value met so far,
    // not always the first device's. vlow and vhigh each keep a whole version, of which one byte
    // counts: 0x2103 followed by 0x1F05 leaves vlow 0x2103 and vhigh 0x1F05.
    if ((v & 0xFF) < (ref->vlow & 0xFF)) ref->vlow = v;
    if ((v & 0xFF00) < (ref->vhigh & 0xFF00)) ref->vhigh = v;
    if (mt < ref->maxtulv) ref->maxtulv = mt;
    if (mk < ref->maxkesp) ref->maxkesp = mk;

    const int32_t port = cfgdev_port(d);
    // Devices with port codes from PORT_CODE_HGSTEP up are not looked up among the command
    // devices.
    if (port < PORT_CODE_HGSTEP) {
        const char* cmd = mon_findcmddev(uid, port, cfgdev_targ(d), cfgdev_lun(d));
        if (cmd != nullptr) {
            const char* ptxt = portcode_to_str(port, uid);
            dg_logf("MON:ERROR:This command device(%s) exists on the device list of TULVM_DEV.\n",
                    cmd);
            dg_msgf("Confirm 'port(%s),targ(%d),lun(%d)' number of devices(%s and %s,%s).\n",
                    ptxt != nullptr ? ptxt : "", cfgdev_targ(d), cfgdev_lun(d), cmd, grp, d->name);
            b->error = true;
        }
    }
}

// The volume entry of (unit, LDEV, slot), allocating what is missing on the
// way; null after the allocation lines.
mon_volent* volent_at(build* b, int32_t uid, int32_t l, int slot) {
    // Walks unit and LDEV range, then LDEV, then slot, creating each missing level. The caller
    // must have checked that l is below MON_LDEVLIMIT and slot is not negative, because nothing is
    // checked here. Both kinds share the table, so a block may already exist from the earlier
    // build.
    mon_table* t = b->s->table;
    mon_l2blk** b2 = &t->l1[int64_t{uid} * MON_L1PERUNIT + l / MON_L2SIZE];
    // The new block is stored in the table at once, so it stays reachable and is reused even when
    // a deeper allocation fails. A failed one leaves null, and the next call tries again.
    if (*b2 == nullptr &&
        (*b2 = static_cast<mon_l2blk*>(alloc(b->kw, sizeof(mon_l2blk), &b->total))) == nullptr)
        return nullptr;
    mon_ldevblk** lb = &(*b2)->ldev[l % MON_L2SIZE];
    if (*lb == nullptr &&
        (*lb = static_cast<mon_ldevblk*>(alloc(b->kw, sizeof(mon_ldevblk), &b->total))) == nullptr)
        return nullptr;
    mon_volent** v = &(*lb)->vol[slot];
    if (*v == nullptr) {
        if ((*v = static_cast<mon_volent*>(alloc(b->kw, sizeof(mon_volent), &b->total))) == nullptr)
            return nullptr;
        // The links are set up at creation only; doing it again for an entry already on a list
        // would cut it out of that list.
        mon_linit(&(*v)->vlink);
        mon_linit(&(*v)->elink);
    }
    return *v;
}

// Step 8: the LDEVs of one device.
void add_ldevs(build* b, const char* grp, cfgdev* d) {
    const int32_t uid = cfgdev_uid(d);
    const int32_t m = cfgdev_mun(d);
    const int32_t mukind = cfgdev_mukind(d);
    const bool lcopy = b->s->kind == MON_WEXPAN;
    // The limit follows the device's own MU kind, not the kind being built, because the range
    // check below also runs for devices that this build then skips.
    const int32_t mulimit =
        mukind == CFG_MU_MU ? cmdunit_maxkesp_uid(uid) : cmdunit_maxtulv_uid(uid);
    const uint8_t* info = cfgdev_ldevinfo(d);
    // The bytes 00 02 00 10 01 00 mean two LDEVs, 16 and 256.
    int n = static_cast<int>(lb_getbe(info, 2));
    // The cut keeps the loop inside the kept LDEV information. It is a warning and does not fail
    // the build.
    if (n > MAXLDEVS) {
        dg_logf("MON(%s):WARNING :%s, %s, LDEV count %d cut to %d\n", b->kw, grp, d->name, n,
                MAXLDEVS);
        n = MAXLDEVS;
    }
    for (int j = 0; j < n; ++j) {
        const int32_t l = static_cast<int32_t>(lb_getbe(info + 2 + 2 * j, 2));
        // A number out of range fails the build, but the loop goes on so that further ones are
        // logged too. When both are wrong, the LDEV line is the one written.
        if (l >= cmdunit_maxldev_uid(uid) || m < 0 || m >= mulimit) {
            if (l < cmdunit_maxldev_uid(uid))
                dg_logf("MON(%s):ERROR(MU#) :%s, %s, mu#%d \n", b->kw, grp, d->name, m);
            else
                dg_logf("MON(%s):ERROR(LDEV#) :%s, %s, ldev#%d \n", b->kw, grp, d->name, l);
            b->error = true;
            continue;
        }
        // Journal devices belong to the remote-copy build and MU devices to the local-copy one. A
        // device of neither kind, such as CFG_MU_NONE, goes into both.
        if ((lcopy && mukind == CFG_MU_JNL) || (!lcopy && mukind == CFG_MU_MU)) continue;
        const int slot = mon_slot(m, static_cast<int>(b->s->kind));
        // The array may accept a number that the table has no room for, hence this second check
        // before volent_at indexes with it.
        if (l >= MON_LDEVLIMIT || slot < 0) {
            if (l >= MON_LDEVLIMIT)
                dg_logf("MON(%s):ERROR(TBL OVER LDEV#) :%s, %s, ldev#%d \n", b->kw, grp, d->name,
                        l);
            else
                dg_logf("MON(%s):ERROR(TBL OVER MU#) :%s, %s, mu#%d \n", b->kw, grp, d->name, m);
            b->error = true;
            continue;
        }
        mon_volent* v = volent_at(b, uid, l, slot);
        if (v == nullptr) {
            b->error = true;
            continue;
        }
        const uint32_t p = v->linkstate;
        const bool hasmu = mukind != CFG_MU_NONE;
        // The device takes the entry if it is unclaimed or held by the weaker form. Remote copy
        // prefers a device without an MU, local copy one with an MU. If a remote-copy entry was
        // claimed with an MU, a later device without one overwrites it; in the opposite order the
        // later device is ignored. An entry already marked MON_LS_LINKED is not taken over.
        if (p == 0 || (!lcopy && p == MON_LS_MU && !hasmu) ||
            (lcopy && p == MON_LS_NOMU && hasmu)) {
            std::snprintf(v->grpname, sizeof v->grpname, "%s", grp);
            cm_volrec& r = v->vol;
            std::snprintf(r.devname, sizeof r.devname, "%s", d->name);
            r.unitid = uid;
            r.fctblno = static_cast<uint32_t>(dg_fctbl());
            r.slpr = static_cast<uint8_t>(cfgdev_slprno(d));
            r.rsgid = static_cast<uint16_t>(cfgdev_monval(d));
            r.port = cfgdev_port(d);
            r.target = static_cast<uint32_t>(cfgdev_targ(d));
            r.lun = static_cast<uint32_t>(cfgdev_lun(d));
            r.mu = static_cast<uint32_t>(m);
            r.ldev = static_cast<uint16_t>(l);
            r.flags = lcopy ? VOLREC_LCOPY : 0;
            r.serial = static_cast<uint32_t>(cmdunit_serial_uid(uid));
            r.ssid = static_cast<uint32_t>(cmdunit_ldevssid_uid(l, uid));
            // Only a new claim is counted and appended. A takeover rewrites the record in place,
            // so nvol stays equal to the length of the vols list.
            if (p == 0) {
                ++b->s->nvol;
                mon_lappend(&b->s->vols, &v->vlink);
                // volent_at has just returned an entry below them, so both levels exist here.
                mon_ldevblk* lb = b->s->table->l1[int64_t{uid} * MON_L1PERUNIT + l / MON_L2SIZE]
                                      ->ldev[l % MON_L2SIZE];
                // One device entry serves all slots of an LDEV, in both kinds. If it cannot be
                // allocated, the volume stays listed without one and the build fails.
                if (lb->dev == nullptr) {
                    lb->dev = static_cast<mon_devent*>(alloc(b->kw, sizeof(mon_devent), &b->total));
                    if (lb->dev == nullptr) {
                        b->error = true;
                    } else {
                        lb->dev->serial = r.serial;
                        lb->dev->ldev = r.ldev;
                        std::snprintf(lb->dev->devfile, sizeof lb->dev->devfile, "Unknown");
                        // Registrations name a device's first LDEV, so only those count.
                        if (j == 0) ++mon.devcreated;
                    }
                }
                // Runs for an existing device entry as well, so the bitmap gathers the slots
                // claimed for the LDEV.
                if (lb->dev != nullptr) set_mubit(lb->dev->mumap, slot);
            }
            // A plain assignment is enough, since no state that reaches this branch has the
            // MON_LS_LINKED bit.
            v->linkstate = hasmu ? MON_LS_MU : MON_LS_NOMU;
        } else if (((p & ~MON_LS_LINKED) == MON_LS_MU && hasmu) ||
                   ((p & ~MON_LS_LINKED) == MON_LS_NOMU && !hasmu)) {
            // A second device of the same form leaves the first one's record in place and only
            // marks the entry. The mask in the condition lets a third duplicate match, and be
            // logged, too.
            v->linkstate |= MON_LS_LINKED;
            dg_logf(
                "MON(%s):WARNING(LDEV linked) :%s, %s, unit#%d,ldev#%d,mu#%d and %s, %s, "
                "unit#%d,ldev#%d,mu#%d\n",
                b->kw, v->grpname, v->vol.devname, v->vol.unitid, v->vol.ldev,
                static_cast<int>(v->vol.mu), grp, d->name, uid, l, m);
        }
    }
}

void add_grpent(build* b, const char* grp, const grpref& ref) {
    auto* g = static_cast<mon_grpent*>(alloc(b->kw, sizeof(mon_grpent), &b->total));
    if (g == nullptr) {
        b->error = true;
        return;
    }
    std::snprintf(g->name, sizeof g->name, "%s", grp);
    // Joins the lowest local-copy byte and the lowest remote-copy byte, which may come from
    // different units: vlow 0x2103 and vhigh 0x1F05 give 0x1F03.
    g->mver = static_cast<uint16_t>((ref.vlow & 0x00FF) | (ref.vhigh & 0xFF00));
    g->dtype = static_cast<uint8_t>(ref.dtype);
    g->maxtulv = static_cast<uint8_t>(ref.maxtulv);
    g->maxkesp = static_cast<uint8_t>(ref.maxkesp);
    mon_lappend(&b->s->groups, &g->link);
}

}  // namespace

const char* mon_findcmddev(int32_t uid, int32_t port, int32_t targ, int32_t lun) {
    for (cmddev_ent* e = tulvcmddev(nullptr, uid); e != nullptr; e = tulvcmddev(e, uid)) {
        // Port codes are compared as they are; only target and LUN go through the translation.
        if (cmddev_port(e->name) != port) continue;
        const cmdaddr x =
            translate(cmddev_portattr(e->name), cmddev_targ(e->name), cmddev_lun(e->name));
        // The first match wins, and the result points at the entry's own name, not at a copy.
        if (x.targ == targ && x.lun == lun) return e->name;
    }
    return nullptr;
}

int mon_tableinit(mon_state* s) {
    build b{s, mon_kindword(static_cast<int>(s->kind))};
    const int32_t nuid = tulvmcfg_nuid();
    // The MON_TULV build creates the first level that both kinds share, so it has to run before
    // the other kind's, and it restarts the device counters.
    if (s->kind == MON_TULV) {
        mon.devcreated = 0;
        mon.devregistered = 0;
        const size_t n = static_cast<size_t>(nuid > 0 ? nuid : 0) * MON_L1PERUNIT;
        // At least one element is requested because calloc may return null for a zero size, which
        // would look like a failure when no unit is configured. The total still counts n.
        mon.tbl.l1 = static_cast<mon_l2blk**>(std::calloc(n > 0 ? n : 1, sizeof(mon_l2blk*)));
        if (mon.tbl.l1 == nullptr) {
            nomem(b.kw, static_cast<int64_t>(n * sizeof(mon_l2blk*)));
            return -1;
        }
        mon.tbl.nuid = nuid;
        b.total = static_cast<int64_t>(n * sizeof(mon_l2blk*));
        s->table = &mon.tbl;
    } else {
        // Without the shared first level there is nothing to build on; no size was requested, so 0
        // is logged.
        if (mon.tbl.l1 == nullptr) {
            nomem(b.kw, 0);
            return -1;
        }
        s->table = &mon.tbl;
    }
    if (s->kind == MON_TULV) {
        // One sequence record per unit id for the sync-point waits; not part
        // of the table's byte total.
        const size_t n = static_cast<size_t>(nuid > 0 ? nuid : 0);
        // A record array from an earlier build is released first; on the first build the pointer
        // must be null.
        std::free(s->unitseq);
        s->unitseq = static_cast<mon_unitseq*>(std::calloc(n > 0 ? n : 1, sizeof(mon_unitseq)));
        if (s->unitseq == nullptr) {
            nomem(b.kw, static_cast<int64_t>(n * sizeof(mon_unitseq)));
            return -1;
        }
        mon_linit(&s->syncwaits);
        s->synctimer.next = s->synctimer.prev = &s->synctimer;
    }
    // The lists must be set up before the walk, which appends to vols and groups.
    mon_linit(&s->vols);
    mon_linit(&s->events);
    mon_linit(&s->groups);
    s->cursor = nullptr;
    s->nvol = 0;
    s->hdlcnt = 0;
    s->nunit = nuid;

    // Both lists feed the volume entries, but only list 0 yields group entries.
    for (int list = 0; list < 2; ++list) {
        for (const char* g = tulvmcfg_nextgrp(nullptr, list); g != nullptr;
             g = tulvmcfg_nextgrp(g, list)) {
            // Fresh references for each group, so groups on different arrays are not compared. A
            // group without devices keeps the zeros.
            grpref ref;
            for (cfgdev* d = tulvmcfg_nextdev(g, nullptr); d != nullptr;
                 d = tulvmcfg_nextdev(g, d)) {
                check_device(&b, g, d, &ref);
                add_ldevs(&b, g, d);
            }
            if (list == 0) add_grpent(&b, g, ref);
        }
    }
    // For the second kind this counts only the blocks it had to add to the shared table.
    dg_logf("MON(%s): Size of memory allocation for CONFIG_DB = %d bytes.\n", b.kw,
            static_cast<int>(b.total));
    s->cursor = mon_lempty(&s->vols) ? nullptr : mon_volof(s->vols.next);
    // Any recorded error turns the result into -1, though the entries built so far remain in the
    // table.
    return b.error ? -1 : static_cast<int>(s->nvol);
}

int mon_init() {
    const int32_t nuid = tulvmcfg_nuid();
    // The setting for the whole instance makes the lines per unit redundant, so those are written
    // only without it.
    if (dg_mgr.promod) {
        dg_logf("TULVM has been set to the PROTECT MODE on 'ENV'.\n");
    } else {
        for (int32_t u = 0; u < nuid; ++u)
            if (cmdunit_protect_uid(u) == 1)
                dg_logf("TULVM has been set to the PROTECT MODE on 'CMDDEV-unit#%d'.\n", u);
    }
    int kinds = 1;
    for (int32_t u = 0; u < nuid; ++u) {
        // One unit with a non-zero local-copy byte is enough for the second build: 0x2100 on every
        // unit gives one kind, a single 0x2105 gives two.
        if (cmdunit_mver_uid(u)[1] != 0) {
            kinds = 2;
            break;
        }
    }
    // Both states are initialised even when only one table is built, so the unused one is still in
    // a defined condition.
    mon_stateinit(&mon.st[MON_TULV], MON_TULV);
    mon_stateinit(&mon.st[MON_WEXPAN], MON_WEXPAN);
    int rc = 0;
    // The counter serves as both index and kind, and its order gives MON_TULV the first turn, as
    // the shared table requires.
    for (int k = 0; k < kinds; ++k) {
        mon_state* s = &mon.st[k];
        rc = mon_tableinit(s);
        if (rc < 0) return rc;
        const int32_t poll = tulvmcfg_monpoll();
        // Every negative setting is stored as -1 and arms no timer; 0 still arms one. The other
        // kind keeps the interval but gets no timer here.
        s->interval = poll < 0 ? -1 : poll;
        if (k == MON_TULV) {
            if (s->interval >= 0)
                tm_timeout(s, mon_polltmo, static_cast<uint32_t>(s->interval), &s->polltimer);
            list_cmddevs(nuid);
        }
        dg_logf("MON(%s):number of %s = %d\n", mon_kindword(k), "Mus", rc);
    }
    // Runs after the loop, so the MON_TULV state it receives already has its table and lists.
    if (mon_ctqminit(&mon.st[MON_TULV]) < 0) return -1;
    return rc;
}
