// Volume access of the monitor: status reads with the partner search of local
// copy, the configured-device walk and the protect-mode checks.
#include "monitor/volume_access.h"

#include <cstdio>
#include <cstring>

#include "model/alpa_tables.h"
#include "model/command_devices.h"
#include "model/config_queries.h"
#include "model/port_names.h"
#include "model/unit_table.h"
#include "monitor/monitor_table.h"
#include "monitor/request_lines.h"
#include "platform/debug_log.h"
#include "platform/instance_values.h"
#include "protocol/exit_codes.h"
#include "protocol/showpair_answer.h"

namespace {

// mon_reqvol views this stretch of the request as a cm_volrec, so the two must have the same size.
// The check covers the size, not the order of the fields, so a change to either struct has to be
// mirrored in the other.
static_assert(sizeof(cm_volrec) == offsetof(lcmd_body, lb_rcmus) - offsetof(lcmd_body, lb_opcode));

int send(lcmd_body* req, int32_t uid) {
    // The request path leaves the unit index in the unit field; a resend
    // addresses the unit by its id again.
    req->lb_unit = uid;
    return mon.reqfn(req, SHOWPAIR_REQLEN);
}

// Addresses the request to the volume at port/target/LUN (answer bytes at
// path, LUN low byte first) and LDEV, without AL-PA translation.
void readdress(lcmd_body* req, const uint8_t* path, int32_t ldev, int32_t uid) {
    // Path bytes 01 02 34 01 give port 1, target 2 and LUN 0x0134, which is 308.
    req->lb_port = path[0];
    req->lb_targ = path[1];
    req->lb_lun = path[2] | (path[3] << 8);
    req->lb_ldev = static_cast<uint16_t>(ldev);
    req->lb_ssid = static_cast<uint32_t>(cmdunit_ldevssid_uid(ldev, uid));
    req->lb_ftbl = ALPA_MODE_OWN;
}

// Either switch is enough: the whole instance or the single unit.
bool promode(int32_t uid) {
    return dg_mgr.promod || cmdunit_protect_uid(uid) != 0;
}

}  // namespace

cm_volrec* mon_reqvol(lcmd_body* req) {
    return reinterpret_cast<cm_volrec*>(&req->lb_opcode);
}

// Reads the addressed volume first and follows the pair only if that answer shows a local-copy
// volume of the expected side. The entry code is kept in c, because the request itself goes out as
// SHOWPAIR and stays so on return, even after an early refusal.
int mon_getpairstat(int permflag, lcmd_body* req) {
    const int c = req->lb_opcode;
    if (c == SHOWPAIRP || c == SHOWPAIRS) req->lb_opcode = SHOWPAIR;
    const int32_t uid = req->lb_unit;
    const bool lcopy = (req->lb_flags & VOLREC_LCOPY) != 0;
    // Local and remote copy have separate MU limits per unit.
    const int32_t limit = lcopy ? cmdunit_maxkesp_uid(uid) : cmdunit_maxtulv_uid(uid);
    if (req->lb_mun < 0 || req->lb_mun >= limit) return EX_INVMUN;
    // Comes before the first send, so a refused volume is not read at all.
    if (permflag == 1) {
        const int r = mon_permchk(req);
        if (r != 0) return r;
    }
    int r = send(req, uid);
    // d points into the request, so each resend replaces what it shows; attr must be worked out
    // anew after every one.
    const uint8_t* d = req->lb_data;
    int attr = sp_attr(sp_status(d), d);
    const char* kw = mon_flagword(req->lb_flags);
    // Saved before readdress overwrites the LDEV field, since the partner's answer is later
    // matched against it.
    const int32_t own = req->lb_ldev;

    if (c == SHOWPAIRP && r == 0 && lcopy && req->lb_mun == 0 && attr == SPATTR_SVOL) {
        uint8_t path[4];
        std::memcpy(path, d + SP_PPATH, 4);
        readdress(req, path, static_cast<int32_t>(lb_getbe(d + SP_PLDEV, 2)), uid);
        // The hint is the MU number plus one, with 0 for none: 3 starts the search at MU 2, 0 at
        // MU 0. The search only goes upwards and does not return to MUs below the hint.
        req->lb_mun = d[SP_MUHINT] != 0 ? d[SP_MUHINT] - 1 : 0;
        const int32_t maxk = cmdunit_maxkesp_uid(uid);
        bool found = false;
        // A hint at or beyond the limit skips the loop and ends as partner not found.
        while (r == 0 && !found && req->lb_mun < maxk) {
            r = send(req, uid);
            if (r != 0) {
                dg_logratef(mon_linerate(MLR_SVTOPV, uid),
                            "EMON(%s):SVOL to PVOL failed :ldev#%d,mu#%d,opcode(0x%x)\n", kw,
                            req->lb_ldev, req->lb_mun, req->lb_opcode);
                break;
            }
            attr = sp_attr(sp_status(d), d);
            // The answer must be a P-VOL that names both sides. With own LDEV 20 and P-VOL 10, an
            // MU paired with LDEV 21 is passed over, and the search stops at the one reporting 10
            // and 20, leaving lb_mun on it.
            if (attr == SPATTR_PVOL && lb_getbe(d + SP_PLDEV, 2) == req->lb_ldev &&
                static_cast<int32_t>(lb_getbe(d + SP_SLDEV, 2)) == own)
                found = true;
            else
                ++req->lb_mun;
        }
        // Reached with r still 0 when every MU from the start value on was tried without a match.
        // A failed read keeps its own code instead.
        if (!found && r == 0) {
            dg_logratef(
                mon_linerate(MLR_NOPVOL, uid),
                "EMON(Volume(%s)):Couldn't find PVOL from SVOL: Own ldev# = %d,Target ldev# = "
                "%d\n",
                mon_typeword(MON_WEXPAN, d[SP_FLAGS]), req->lb_ldev, own);
            return EX_ENLDEV;
        }
        return r;
    }
    if (c == SHOWPAIRS && r == 0 && lcopy && attr == SPATTR_PVOL) {
        uint8_t path[4];
        std::memcpy(path, d + SP_SPATH, 4);
        readdress(req, path, static_cast<int32_t>(lb_getbe(d + SP_SLDEV, 2)), uid);
        // No search is needed in this direction: the S-VOL is read at MU 0, the MU at which the
        // branch above also expects one.
        req->lb_mun = 0;
        r = send(req, uid);
        if (r != 0) {
            dg_logratef(mon_linerate(MLR_PVTOSV, uid),
                        "EMON(%s):PVOL to SVOL failed :ldev#%d,mu#%d,opcode(0x%x)\n", kw,
                        req->lb_ldev, req->lb_mun, req->lb_opcode);
            return r;
        }
        attr = sp_attr(sp_status(d), d);
        // The pair may have changed between the two reads, so the answer must still be an S-VOL
        // that names this P-VOL.
        if (!(attr == SPATTR_SVOL && lb_getbe(d + SP_SLDEV, 2) == req->lb_ldev &&
              static_cast<int32_t>(lb_getbe(d + SP_PLDEV, 2)) == own)) {
            dg_logratef(
                mon_linerate(MLR_NOSVOL, uid),
                "EMON(Volume(%s)):Couldn't find SVOL from PVOL: Own ldev# = %d,Target ldev# = "
                "%d\n",
                mon_typeword(MON_WEXPAN, d[SP_FLAGS]), req->lb_ldev, own);
            return EX_ENLDEV;
        }
    }
    // Everything else returns the first answer unchanged. A SHOWPAIRP on a volume that is not an
    // S-VOL gives 0 with that volume's own status, so callers have to look at the attribute.
    return r;
}

cfgdev* mon_gettarg(const char* grpname, const char* devname, const cfgdev* dev,
                    const char** grpcur, int mode, int* err, int list, lcmd_body* req) {
    cfgdev* d = nullptr;
    // A null cursor looks the group up by its exact name and stores it in *grpcur. Later calls do
    // not search again, so the caller must hand back the same *grpcur with the cursor.
    if (dev == nullptr) {
        const char* g = tulvmcfg_nextgrp(nullptr, list);
        while (g != nullptr && std::strcmp(g, grpname) != 0) g = tulvmcfg_nextgrp(g, list);
        *grpcur = g;
        if (g != nullptr) {
            for (d = tulvmcfg_nextdev(g, nullptr); d != nullptr; d = tulvmcfg_nextdev(g, d))
                if (devname[0] == '\0' || std::strcmp(d->name, devname) == 0) break;
        }
    } else if (mode & 0x01) {
        // Staying on the device still refills the record below, which readies the request for
        // another use.
        d = const_cast<cfgdev*>(dev);
    } else if (devname[0] == '\0' && *grpcur != nullptr) {
        // Only a walk over all devices moves on. With a device name given, d stays null and the
        // walk ends after that one device.
        d = tulvmcfg_nextdev(*grpcur, dev);
    }
    // An unknown group, an unknown device and the end of the walk all give null and leave *err
    // untouched.
    if (*grpcur == nullptr || d == nullptr) return nullptr;

    cm_volrec* r = mon_reqvol(req);
    const int32_t uid = cfgdev_uid(d);
    r->ctqm = tulvmcfg_ctqmmode(*grpcur) > 0 ? 1 : 0;
    std::snprintf(r->devname, sizeof r->devname, "%s", d->name);
    r->unitid = uid;
    r->fctblno = static_cast<uint32_t>(dg_fctbl());
    r->slpr = static_cast<uint8_t>(cfgdev_slprno(d));
    r->rsgid = static_cast<uint16_t>(cfgdev_monval(d));
    r->port = cfgdev_port(d);
    r->target = static_cast<uint32_t>(cfgdev_targ(d));
    r->lun = static_cast<uint32_t>(cfgdev_lun(d));
    r->mu = static_cast<uint32_t>(cfgdev_mun(d));
    // Added to the flags already there, so VOLREC_LCOPY set by the caller survives for
    // mon_getpairstat.
    r->flags |= VOLREC_RESOLVED;
    r->serial = static_cast<uint32_t>(cmdunit_serial_uid(uid));

    const uint8_t* info = cfgdev_ldevinfo(d);
    const char* ptxt = portcode_to_str(r->port, uid);
    // The record is already filled at this point except for LDEV and SSID, which keep their former
    // values on both failures. The returned MON_TARG_FAILED is a marker and must not be used as
    // the next cursor.
    if (lb_getbe(info, 2) == 0) {
        // Every walk over the group meets the device again (each request
        // that names it): one rate per configured device, so that each one's
        // first line, at start-up too, stands.
        dg_logratef(mon_devrate(MLR_TARGNOLDEV, d),
                    "EMON:ERROR(NO LDEV) :%s, %s, port=%s,targ#%d,lun#%d \n", *grpcur, d->name,
                    ptxt != nullptr ? ptxt : "", cfgdev_targ(d), cfgdev_lun(d));
        *err = EX_ENLDEV;
        return MON_TARG_FAILED;
    }
    const int32_t l = static_cast<int32_t>(lb_getbe(info + 2, 2));
    // Valid numbers run from 0 to the unit's limit minus one. The check precedes the narrowing to
    // 16 bits and the SSID look-up.
    if (l >= cmdunit_maxldev_uid(uid)) {
        dg_logratef(mon_devrate(MLR_TARGLDEV, d),
                    "EMON:ERROR(LDEV#) :%s, %s, port=%s,targ#%d,lun#%d --->ldev#%d\n", *grpcur,
                    d->name, ptxt != nullptr ? ptxt : "", cfgdev_targ(d), cfgdev_lun(d), l);
        *err = EX_ENLDEV;
        return MON_TARG_FAILED;
    }
    r->ldev = static_cast<uint16_t>(l);
    r->ssid = static_cast<uint32_t>(cmdunit_ldevssid_uid(l, uid));
    return d;
}

int mon_permchk(lcmd_body* req) {
    const cm_volrec* v = mon_reqvol(req);
    if (!promode(v->unitid)) return 0;
    // The look-up works on a copy holding just the identifying fields, because it also writes to
    // the record it is given; the request's own record stays as it was.
    cm_volrec rec{};
    rec.unitid = v->unitid;
    rec.serial = v->serial;
    rec.ldev = v->ldev;
    rec.mu = v->mu;
    rec.flags = v->flags;
    char grp[32];
    char devfile[MON_DEVFILESZ];
    int registered = 0;
    const int r = mon_grplookup(0, grp, &rec, devfile, &registered, nullptr);
    // For a registered volume the look-up's result is passed on as it is.
    if (registered) return r;
    // found: the unit is the configured volume's
    if (r == 0)
        dg_logratef(mon_linerate(MLR_NOTREG, rec.unitid),
                    "MON(%s):ERROR(ENPERM) :mon_permchk: unit#%d seq#%d ldev#%d mun#%d\n",
                    mon_flagword(v->flags), v->unitid, static_cast<int>(v->serial), v->ldev,
                    static_cast<int>(v->mu));
    return EX_ENPERM;
}

int mon_grptoppst(lcmd_body* req) {
    uint8_t* d = req->lb_data;
    // The device name at 329 is written only after a successful look-up, so it is emptied first.
    d[296] = 0;
    d[329] = 0;
    const cm_volrec* v = mon_reqvol(req);
    cm_volrec rec{};
    rec.unitid = v->unitid;
    rec.serial = v->serial;
    rec.ldev = v->ldev;
    rec.mu = v->mu;
    rec.flags = v->flags;
    int registered = 0;
    // The outputs are bounded by the data area: group 297..328, device file
    // 361..424, bitmap 425..433.
    // A failed look-up sets only the first bytes of the two names; the rest
    // travels to the command all the same.
    char grp[32] = {};
    char devfile[MON_DEVFILESZ] = {};
    // The bitmap goes straight into the answer, while the two names pass through zeroed buffers of
    // fixed size.
    const int r = mon_grplookup(0, grp, &rec, devfile, &registered, d + 425);
    std::memcpy(d + 297, grp, 32);
    std::memcpy(d + 361, devfile, MON_DEVFILESZ);
    if (r == 0) {
        // At most 31 characters go to bytes 329..359, and the terminator at 360 is the last byte
        // before the device file.
        std::memcpy(d + 329, rec.devname, 31);
        d[329 + 31] = '\0';
    }
    // Unlike mon_permchk, protect mode does not refuse the request here; it only marks the status
    // byte, and the look-up's result is returned separately.
    req->lb_stat = (promode(v->unitid) && !registered) ? 213 : 0;
    return r;
}
