// The executor's steps that talk to the instance: the link, the log package,
// the user's authentication and privileges, the resolution of a device to its
// configured group, the array's capabilities for the group, and the command
// routine of the command id.
#include <algorithm>
#include <cstring>

#include "front/command_path/user_authentication.h"
#include "front/devices/drive_resolution.h"
#include "front/loop/command_loop.h"
#include "front/loop/command_record.h"
#include "front/loop/pair_event_commands.h"
#include "front/status/command_routines.h"
#include "model/user_files.h"
#include "platform/debug_log.h"
#include "platform/instance_values.h"
#include "protocol/exit_codes.h"
#include "transport/client_link.h"

namespace {

// Capability bits a takeover or takeoff needs on every unit.
constexpr int kTakeoverCaps[] = {111, 112, 114};
// This is the highest forced MU number that array_checks accepts as a reason to pass over its MU
// tests.
constexpr int kForceMuMax = PPEVT_FORCEMU_REMOTE + PPEVT_REMOTEMU_MAX;  // 67
// Lowest remote-copy levels of the Q-Marker wait and of the takeoff.
constexpr int kQmarkerLevel = 4;
constexpr int kTakeoffLevel = 9;

// Bit 0 is the highest bit of byte 0. Bit 111 is therefore mask 0x01 of byte 13, bit 112 is 0x80
// of byte 14, and bit 114 is 0x20 of byte 14.
bool capbit(const usrauth_rec* rec, int n) {
    return (rec->capmap[n / 8] & (0x80u >> (n % 8))) != 0;
}

// Number of records of the authentication table that cm_evttarget may read.
int authcount() {
    // The smaller of the unit count and the table's capacity is used, so a reader stays inside the
    // table.
    if (ppevt_maincmd.authtbl == nullptr || dg_instnuid <= 0) return 0;
    return std::min<int>(dg_instnuid, usrauth_st.capacity);
}

int authenticate(const char* prog) {
    // A negative unit count is passed on as zero.
    int count = dg_instnuid < 0 ? 0 : dg_instnuid;
    ppevt_error = cmddev_auth(prog, &ppevt_maincmd.authtbl, 0, count, nullptr, nullptr, -1, 0);
    return ppevt_error;
}

}  // namespace

// Without an authentication table nothing shows that the user holds the
// rights, so the check fails closed.
int ppevt_privchk(const char* prog, const ppevt_cmd* cmd) {
    int id = cmd->cmdid;
    // The other commands need no special rights and pass even without a table.
    if (id != PPEVT_SEIZE && id != PPEVT_SHED) return 0;
    const usrauth_rec* rec = cmd->authtbl;
    bool ok = rec != nullptr;
    // Once ok is false, capbit is no longer called, which also keeps a null record from being
    // read.
    for (int bit : kTakeoverCaps) ok = ok && capbit(rec, bit);
    if (ok) return 0;
    dg_logf("%s : requires 'CAP_BIT_%d/%d/%d' for executing.\n", prog, kTakeoverCaps[0],
            kTakeoverCaps[1], kTakeoverCaps[2]);
    return EX_EPPERM;
}

namespace {

// No group of the configuration holds the LDEV of r (shown names the device
// as given): the message in the log and on stderr; returns rc.
int nogroup(const char* shown, const ppevt_cmd* r, int rc) {
    ctl_logerrf(
        "Could not find a group on configuration file for this LDEV.(Port# %s,Seq# %d,LDEV# "
        "%d,mun# %d)\n",
        shown, r->serial, r->ldev, r->mun);
    return rc;
}

// The device is turned into serial and LDEV number, these are looked up in the configuration, and
// the record is rewritten with the group and volume names found. Later steps then need not know
// that a device was given.
int resolve(ppevt_cmd* r) {
    if (!(r->flags & PPEVT_F_SERLDEV)) {
        int rc = getdevldev(r->pairvol, &r->serial, &r->ldev, nullptr);
        if (rc != 0) {
            ppevt_error = rc;
            return rc;
        }
    }
    // The lookup empties the name fields first; the message still names the
    // device as given.
    char port[PPEVT_VOLSZ];
    std::memcpy(port, r->pairvol, sizeof port);
    port[sizeof port - 1] = '\0';
    const char* shown = (r->flags & PPEVT_F_SERLDEV) ? "?" : port;
    // The range is tested before the number is narrowed to 16 bits for the lookup. Otherwise 65541
    // would become 5 and find another volume.
    if (r->ldev < 0 || r->ldev > PPEVT_MAXLDEV) {
        return nogroup(shown, r, EX_ENLDEV);
    }
    char grp[PPEVT_GRPSZ];
    char vol[32];
    int rc = cm_evtgetgrp(r->mubits, r->unitid, static_cast<uint32_t>(r->serial),
                          static_cast<uint16_t>(r->ldev), grp, vol);
    if (rc < 0) {
        return nogroup(shown, r, rc);
    }
    // Clearing the field first removes what a longer earlier name would leave behind the new one.
    std::memset(r->group, 0, sizeof r->group);
    std::memcpy(r->group, grp, strnlen(grp, sizeof grp - 1));
    std::memset(r->pairvol, 0, sizeof r->pairvol);
    std::memcpy(r->pairvol, vol, strnlen(vol, sizeof vol - 1));
    // With this flag the record no longer counts as a device alone, so resolve_devices would not
    // resolve it again.
    r->flags |= PPEVT_F_GROUP;
    // Here the device only served to find its group: the device flag is dropped and the command
    // works on the whole group.
    if (r->flags & PPEVT_F_DEVGRP) {
        r->flags &= ~PPEVT_F_DEVICE;
        r->tgtkind = PPEVT_TGT_GROUP;
        ctl_outf("The target device is executed as Group[%s].\n", r->group);
    } else {
        r->tgtkind = PPEVT_TGT_PAIRVOL;
        ctl_outf("The target device is executed as Group[%s] Pairvol[%s].\n", r->group, r->pairvol);
    }
    return 0;
}

int resolve_devices() {
    ppevt_cmd* recs[2] = {&ppevt_maincmd, &ppevt_seccmd};
    // The main record decides for both: if it names a group, a second record that gives just a
    // device is not resolved either.
    if ((ppevt_maincmd.flags & (PPEVT_F_GROUP | PPEVT_F_DEVICE)) != PPEVT_F_DEVICE) return 0;
    for (ppevt_cmd* r : recs) {
        if ((r->flags & (PPEVT_F_GROUP | PPEVT_F_DEVICE)) != PPEVT_F_DEVICE) continue;
        int rc = resolve(r);
        if (rc != 0) return rc;
    }
    return 0;
}

int array_checks(const char* prog) {
    ppevt_cmd& m = ppevt_maincmd;
    int rc = cm_evttarget(m.authtbl, authcount(), m.tgtkind == PPEVT_TGT_GROUP ? 1 : 0, m.group,
                          m.pairvol);
    if (rc != 0) return ppevt_error = rc;

    cm_grpver gv{};
    rc = cm_evtgetgrpver(m.group, &gv);
    if (rc != 0) return ppevt_error = rc;
    ppevt_grpver.dtype = gv.dtype;
    ppevt_grpver.mver = gv.mver;
    ppevt_grpver.murmt = gv.murmt;
    ppevt_grpver.mulcl = gv.mulcl;

    // The two low bytes are separate levels: 0x0904 gives lver 4 and hver 9. The WEXPAN test uses
    // lver, the Q-Marker and takeoff tests use hver.
    int lver = ppevt_grpver.mver & 0xFF;
    int hver = (ppevt_grpver.mver >> 8) & 0xFF;
    // A forced MU number from 0 to 67 skips the two MU tests that follow, but not the level tests
    // after them. A negative number means that none was forced.
    bool forced = m.forcemu >= 0 && m.forcemu <= kForceMuMax;
    // Bit 0 of copymode picks the test: set, it needs a level and a mulcl other than zero; clear,
    // it needs a murmt other than zero.
    if ((m.copymode & 1) && !forced && (lver == 0 || ppevt_grpver.mulcl == 0)) {
        ctl_errf(
            "%s command cannot be used for WEXPAN that the micro code has NOT been supported "
            "WEXPAN function(type = %d,mver = %d,maxmun = %d).\n",
            prog, ppevt_grpver.dtype, lver, ppevt_grpver.mulcl);
        return EX_UNWCOD;
    }
    if (!(m.copymode & 1) && !forced && ppevt_grpver.murmt == 0) {
        ctl_errf(
            "%s command cannot be used for TULV that RAID has NOT been supported TULV "
            "function(type = %d,mver = %d,maxmun= %d).\n",
            prog, ppevt_grpver.dtype, hver, ppevt_grpver.murmt);
        return EX_INVMUN;
    }
    if (m.cmdid == PPEVT_DRAIN && hver < kQmarkerLevel) {
        ctl_errf(
            "%s command cannot be used that the micro code has NOT been supported the "
            "Q-Marker(hver = %d).\n",
            prog, hver);
        return EX_UNWCOD;
    }
    if (m.cmdid == PPEVT_SHED && hver < kTakeoffLevel) {
        ctl_errf(
            "%s command cannot be used that the micro code has NOT been supported YJ(hver = "
            "%d).\n",
            prog, hver);
        return EX_UNWCOD;
    }
    return 0;
}

int dispatch(const char* prog) {
    ppevt_cmd* m = &ppevt_maincmd;
    switch (m->cmdid) {
        case PPEVT_HOLD: {
            int rc = ppevt_volchk(prog, m);
            // A time-out of the local host gets exactly one more try. A second one is reported and
            // returned, while other results go back at once.
            if (rc == EX_EWSLTO) {
                rc = ppevt_volchk(prog, m);
                if (rc == EX_EWSLTO) ctl_errf("%s : execution error.\n", prog);
            }
            return rc;
        }
        case PPEVT_PROBE:
            return ppevt_volchk(prog, m);
        case PPEVT_DRAIN:
            return ppevt_qmwait(prog, m);
        case PPEVT_FRESH:
            return ppevt_volcur(prog, m, 0);
        case PPEVT_SEIZE:
            return ppevt_takeover(prog, m);
        case PPEVT_SHED: {
            const ppevt_cmd& s = ppevt_seccmd;
            // Both records must be groups or both pair volumes, and their group names must differ.
            // A second record that was not given is of unknown kind and fails here.
            bool samekind = m->tgtkind == s.tgtkind &&
                            (m->tgtkind == PPEVT_TGT_GROUP || m->tgtkind == PPEVT_TGT_PAIRVOL);
            if (samekind && strncmp(m->group, s.group, sizeof m->group) != 0)
                return ppevt_takeoff(prog, m);
            ctl_errf("%s: two group must be specified as the same mode and different group.\n",
                     prog);
            return EX_INVARG;
        }
        default:
            return ppevt_monitor(prog, m);
    }
}

}  // namespace

// The order matters: authentication fills the table that the privilege check and array_checks
// read, and the devices must be resolved before array_checks asks about the group. The first
// failure ends the run.
int ppevt_run(const char* prog) {
    int rc = ctl_openlink();
    if (rc != 0) return rc;
    // The log package is started only if it is not open yet.
    if (!ctl_dgopen) {
        rc = ppevt_dgstart("tulvppevt", 3302);
        if (rc != 0) return rc;
    }
    rc = authenticate(prog);
    if (rc != 0) return rc;
    rc = ppevt_privchk(prog, &ppevt_maincmd);
    if (rc != 0) return rc;
    // A watch needs no target, so it skips the resolution and the array tests, just as
    // ppevt_prepare skips settargets for it.
    bool watch = ppevt_maincmd.cmdid == PPEVT_WATCH;
    if (!watch) {
        rc = resolve_devices();
        if (rc != 0) return rc;
        rc = array_checks(prog);
        if (rc != 0) return rc;
    }
    ppevt_error = dispatch(prog);
    return ppevt_error;
}
