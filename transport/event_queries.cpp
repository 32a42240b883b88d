// Event-query requests: the class-9 (L_RDEVT) questions that the commands ask
// their instance, one cm_sndrcv each, and the resource-group walk of a group's
// volumes.
#include <cstring>

#include "model/user_files.h"
#include "platform/instance_values.h"
#include "protocol/exit_codes.h"
#include "transport/client_link.h"

namespace {

// A group holds far fewer volumes; a walk that goes on longer is looping.
constexpr int EVTTARGET_MAXPASS = 65536;

// Copies src into a field of n bytes, cut to n - 1 characters and terminated.
void putname(char* dst, const char* src, size_t n) {
    memset(dst, 0, n);
    if (src) strncpy(dst, src, n - 1);
}

// Copies a received name field of n bytes out (to n bytes), terminated even
// when the instance sent no terminator.
void getname(char* dst, const char* field, size_t n) {
    memcpy(dst, field, n - 1);
    dst[n - 1] = '\0';
}

int ask(rdevt_msg* m) { return cm_sndrcv(m, 0, L_RDEVT, L_RDEVT_SIZE, m); }

void getunitinfo(const rdevt_msg& m, cm_unitinfo* out, bool statdv) {
    out->dtype = m.dtype;
    out->mver = m.mver;
    out->murmt = m.murmt;
    out->mulcl = m.mulcl;
    out->maxlun = m.maxlun;
    out->maxldev = m.maxldev;
    out->uinfo = m.uinfo;
    out->capword = m.capword;
    out->idbyte = m.idbyte;
    if (statdv) {
        out->serial = m.vol.serial;
        out->vkind = m.vkind;
        out->evtword = m.vol.rsgid;
    }
}

void getgrpver(const rdevt_msg& m, cm_grpver* out) {
    out->dtype = m.dtype;
    out->mver = m.mver;
    out->murmt = m.murmt;
    out->mulcl = m.mulcl;
}

// Resource group g of unit u permitted by the user's table (tbl, count rows).
bool rsgpermit(const usrauth_rec* tbl, int count, int32_t u, uint32_t g) {
    const usrauth_rec* e = (u >= 0 && u < count) ? &tbl[u] : nullptr;
    bool inuse = e && e->serial != 0;
    if (g == 0) return !inuse || (e->rsgmap[0] & 0x80);
    // the map holds 1024 bits: a larger id cannot be permitted
    if (g >= 1024) return false;
    return inuse && (e->rsgmap[g / 8] & (0x80 >> (g % 8)));
}

}  // namespace

int cm_evtgetgrp(const uint8_t mumask[9], int32_t unitid, uint32_t serial, uint16_t ldev,
                 char* grpname, char* devname) {
    if (grpname) grpname[0] = '\0';
    if (devname) devname[0] = '\0';
    rdevt_msg m{};
    m.vol.opcode = EVT_GETGRP;
    m.vol.unitid = unitid;
    m.vol.serial = serial;
    m.vol.ldev = ldev;
    memcpy(m.mumask, mumask, sizeof m.mumask);
    int rc = ask(&m);
    if (rc == 0) {
        if (grpname) getname(grpname, m.grpname, sizeof m.grpname);
        if (devname) getname(devname, m.vol.devname, sizeof m.vol.devname);
    }
    return rc;
}

int cm_evtsetgetgrp(int muix, char* devpath, int devpathsz, int32_t unitid, uint32_t serial,
                    uint16_t ldev, char* grpname, cm_volrec** rec, uint8_t** mask) {
    static rdevt_msg m;  // the outputs point into it until the next call
    memset(&m, 0, sizeof m);
    m.vol.unitid = unitid;
    m.vol.serial = serial;
    m.vol.ldev = ldev;
    m.vol.opcode = EVT_SETGETGRP;
    m.vol.opbyte = static_cast<uint8_t>(muix);
    const char* base = "";
    if (devpath && devpath[0]) {
        const char* s = strrchr(devpath, '/');
        base = s ? s + 1 : devpath;
    }
    putname(m.devfile, base, sizeof m.devfile);
    int rc = ask(&m);
    if (grpname) grpname[0] = '\0';
    if (mask) *mask = m.mumask;
    if (rc == 0 || rc == 1) {
        if (grpname) getname(grpname, m.grpname, sizeof m.grpname);
        if (devpath && devpathsz > 0 && devpath[0] == '\0') {
            size_t n = static_cast<size_t>(devpathsz) < sizeof m.devfile ? static_cast<size_t>(devpathsz)
                                                                          : sizeof m.devfile;
            getname(devpath, m.devfile, n);
        }
        if (rec) *rec = &m.vol;
        return rc;
    }
    if (rec) *rec = nullptr;
    return rc == -1 ? -1 : 0;
}

int cm_evtstatdv(uint8_t flags, int32_t unitid, int32_t port, cm_unitinfo* out) {
    rdevt_msg m{};
    m.vol.unitid = unitid;
    m.vol.fctblno = static_cast<uint32_t>(dg_fctbl());
    m.vol.port = port;
    m.vol.target = 0xFFFF;
    m.vol.lun = 0;
    m.vol.mu = 0;
    m.vol.flags = flags;
    m.vol.ldev = 0xFFFF;
    m.vol.opcode = EVT_STATDV;
    int rc = ask(&m);
    if (rc != 0) return rc;
    if (out) getunitinfo(m, out, true);
    return m.vol.opbyte;
}

int cm_evtgetuid(uint32_t serial, uint16_t ldev, cm_unitinfo* out) {
    rdevt_msg m{};
    m.vol.serial = serial;
    m.vol.ldev = ldev;
    m.vol.opcode = EVT_GETUID;
    int rc = ask(&m);
    if (rc != 0) return rc;
    if (out) getunitinfo(m, out, false);
    return m.vol.unitid;
}

int cm_evtgetgrpver(const char* grpname, cm_grpver* out) {
    rdevt_msg m{};
    putname(m.grpname, grpname, sizeof m.grpname);
    m.vol.opcode = EVT_GETGRPVER;
    int rc = ask(&m);
    if (rc == 0 && out) getgrpver(m, out);
    return rc;
}

int cm_evtgetgrpverall(uint64_t* cursor, char* grpname, cm_grpver* out) {
    rdevt_msg m{};
    m.vol.opcode = EVT_GETGRPVERALL;
    m.grpcur = *cursor;
    int rc = ask(&m);
    if (rc == 0) {
        if (m.grpcur != 0) {
            if (grpname) getname(grpname, m.grpname, sizeof m.grpname);
            if (out) getgrpver(m, out);
        }
        *cursor = m.grpcur;
    }
    return rc;
}

int cm_evttarget(const usrauth_rec* tbl, int count, int whole, const char* grpname,
                 const char* devname) {
    if (!(dg_instflags & 0x80000000u)) return 0;
    rdevt_msg m{};
    int result = 0;
    m.volcur = 1;  // non-zero so that the walk starts
    for (int pass = 1; result == 0 && m.volcur != 0; ++pass) {
        if (pass > EVTTARGET_MAXPASS) return EX_COMERR;
        if (pass == 1) m.volcur = 0;
        uint64_t sent = m.volcur;
        m.vol.opcode = EVT_TARGET;
        m.vol.flags = 0;
        putname(m.grpname, grpname, sizeof m.grpname);
        putname(m.vol.devname, whole == 1 ? "" : devname, sizeof m.vol.devname);
        result = ask(&m);
        if (result == EX_ENLDEV) {
            // a volume without an LDEV has nothing to check: skip it, but only
            // when the reply says where the walk goes on; otherwise the
            // volumes behind it would stay unchecked and the answer must not
            // be success
            if (m.volcur == 0 || m.volcur == sent) return EX_ENLDEV;
            result = 0;
            continue;
        }
        if (result == 0 && m.volcur != 0 && tbl &&
            !rsgpermit(tbl, count, m.vol.unitid, m.vol.rsgid))
            result = EX_EGPERM;
    }
    return result;
}
