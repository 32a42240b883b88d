// The debug-control exchange (local class 10), command side: the request,
// and the combined trace-control request of a maintenance command.
#include "transport/debug_control.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "model/alpa_tables.h"
#include "platform/debug_log.h"
#include "transport/client_link.h"

namespace {

// One exchange with the instance: the buffer is the request and receives the
// reply. Returns the reply's return code, or a negative value.
int dbg_sndrcv(dbg_msg* m) {
    return cm_sndrcv(m, 0, L_DEBUG, DBG_MSGSZ, m);
}

bool reply_sane(const dbg_body& b) {
    // The mode indexes the AL-PA tables and the unit count sizes tables: a
    // value outside their ranges is not taken from a peer (-1, not known,
    // reads as mode 1 everywhere).
    return b.fctblno >= -1 && b.fctblno < ALPA_NMODES && b.nuid >= 0;
}

void cache_values(const dbg_body& b) {
    if (dg_instpid == -1) dg_instpid = b.pid;
    if (dg_instmver == -1) dg_instmver = static_cast<int32_t>(b.mver & 0xFFFF);
    if (dg_fctblno == -1) dg_fctblno = b.fctblno;
    if (dg_instnuid == -1) dg_instnuid = b.nuid;
    if (dg_instflags == 0xFFFFFFFFu) dg_instflags = b.flags;
}

}  // namespace

int cmc_debugf(int subop, char* text, size_t textsz, void* area2, void* area3) {
    dbg_msg m{};
    dbg_body& b = m.body;
    b.subop = subop;
    switch (subop) {
        case DBG_SETCTRC:
            if (area3) std::memcpy(&b.trcwrap, area3, sizeof b.trcwrap);
            [[fallthrough]];
        case DBG_SETMTRC:
            if (area2) std::memcpy(&b.trcctl, area2, sizeof b.trcctl);
            break;
        case DBG_GETDEV:
        case DBG_RESELDEV:
            if (area3) b.unitid = static_cast<dg_trcreq*>(area3)->unitid;
            break;
        case DBG_GETRMT:
        case DBG_SWITCHRMT:
            if (area3) {
                const char* g = static_cast<const char*>(area3);
                dbg_copytext(b.grpname, sizeof b.grpname, g, strlen(g));
            }
            break;
        default:
            break;
    }

    int rc = dbg_sndrcv(&m);
    if (rc < 0 || !reply_sane(b)) {
        dg_logf("cmc_debugf error\n");
        return -1;
    }

    switch (subop) {
        case DBG_GETCTRC:
        case DBG_GETMTRC:
            if (area2) std::memcpy(area2, &b.trcctl, sizeof b.trcctl);
            if (area3) std::memcpy(area3, &b.trcwrap, sizeof b.trcwrap);
            [[fallthrough]];
        case DBG_SETCTRC:
        case DBG_SETMTRC:
        case DBG_SHUTDOWN:
        case DBG_SETEIO:
        case DBG_DETACH:
            dbg_copytext(text, textsz, b.logdir, sizeof b.logdir);
            break;
        case DBG_GETDEV:
        case DBG_RESELDEV:
            dbg_copytext(text, textsz, b.devname, sizeof b.devname);
            if (area3) {
                auto* req = static_cast<dg_trcreq*>(area3);
                req->attinst = b.attinst;
                req->usedinst = b.usedinst;
                req->sameinst = b.sameinst;
            }
            break;
        case DBG_GETRMT:
        case DBG_SWITCHRMT:
            dbg_copytext(text, textsz, b.rmtaddr, sizeof b.rmtaddr);
            dbg_copytext(static_cast<char*>(area2), DG_REQ_SERVSZ, b.rmtserv, sizeof b.rmtserv);
            break;
        default:
            break;
    }
    cache_values(b);
    return 0;
}

namespace {

// Sets the trace size of a request in KB as a wrap limit in bytes; the
// product is formed in 64 bits and a size that does not fit is refused.
int size_to_limit(uint32_t kb, uint32_t* limit) {
    if (kb == 0 || kb > static_cast<uint32_t>(DG_WRAP_MAXKB)) {
        dg_logf("[ERROR]: requires '0 < size <= %d' for trace size(%u)\n", DG_WRAP_MAXKB, kb);
        return -1;
    }
    *limit = static_cast<uint32_t>(static_cast<uint64_t>(kb) * 1024);
    return 0;
}

// One trace's part of a dg_trcreq: its sub-operations, its request bits
// (sizebit 0: the instance trace has no size to set) and its fields.
struct trcside {
    int getop, setop;
    uint32_t onbit, bufbit, maskbit, sizebit;
    int32_t* on;
    int32_t* buf;
    int32_t* lvl;
    uint8_t* mask;
    uint32_t* sz;
};

// Reads the trace's control from the instance, changes what the request asks
// (switch with its level, buffering, mask, size) and writes it back when
// anything was asked, then reports the trace's settings in the request. 0, or
// -1 when an exchange failed or the size was refused (nothing is written
// then).
int settrc(dg_trcreq* req, const trcside& s, char* logdir, size_t logdirsz) {
    uint32_t bits = req->reqbits;
    dg_trcctl c{};
    dg_trcwrap w{};
    if (cmc_debugf(s.getop, logdir, logdirsz, &c, &w) < 0) return -1;
    int result = 0;
    dbg_copytext(req->logdir, sizeof req->logdir, logdir, logdirsz);
    bool write = true;
    if (bits & s.onbit) {
        if (*s.on) {
            c.flags |= DG_TRC_ON;
            c.level = static_cast<uint8_t>(*s.lvl & 0xFF);
        } else {
            c.flags &= ~static_cast<uint32_t>(DG_TRC_ON);
        }
    }
    if (bits & s.bufbit) {
        if (*s.buf)
            c.flags |= DG_TRC_BUFFERED;
        else
            c.flags &= ~static_cast<uint32_t>(DG_TRC_BUFFERED);
    }
    if ((bits & s.sizebit) && size_to_limit(*s.sz, &w.limit) < 0) {
        write = false;
        result = -1;
    }
    if (bits & s.maskbit) std::memcpy(c.mask, s.mask, sizeof c.mask);
    if (write && (bits & (s.onbit | s.bufbit | s.maskbit | s.sizebit)) &&
        cmc_debugf(s.setop, logdir, logdirsz, &c, s.sizebit != 0 ? &w : nullptr) < 0)
        result = -1;
    *s.on = (c.flags & DG_TRC_ON) ? 1 : 0;
    *s.buf = (c.flags & DG_TRC_BUFFERED) ? 1 : 0;
    *s.lvl = c.level;
    std::memcpy(s.mask, c.mask, sizeof c.mask);
    *s.sz = w.limit / 1024;
    return result;
}

}  // namespace

int dg_settrcctl(dg_trcreq* req) {
    int result = 0;
    uint32_t bits = req->reqbits;
    char logdir[DBG_LOGDIRSZ];

    if (bits & DG_TRQ_CTRC) {
        const trcside cmd{.getop = DBG_GETCTRC,
                          .setop = DBG_SETCTRC,
                          .onbit = DG_TRQ_CTRCON,
                          .bufbit = DG_TRQ_CTRCBUF,
                          .maskbit = DG_TRQ_CTRCMASK,
                          .sizebit = DG_TRQ_CTRCSZ,
                          .on = &req->ctrcon,
                          .buf = &req->ctrcbuf,
                          .lvl = &req->ctrclvl,
                          .mask = req->ctrcmask,
                          .sz = &req->ctrcsz};
        if (settrc(req, cmd, logdir, sizeof logdir) < 0) result = -1;
    }

    if (bits & DG_TRQ_MTRC) {
        const trcside inst{.getop = DBG_GETMTRC,
                           .setop = DBG_SETMTRC,
                           .onbit = DG_TRQ_MTRCON,
                           .bufbit = DG_TRQ_MTRCBUF,
                           .maskbit = DG_TRQ_MTRCMASK,
                           .sizebit = 0,
                           .on = &req->mtrcon,
                           .buf = &req->mtrcbuf,
                           .lvl = &req->mtrclvl,
                           .mask = req->mtrcmask,
                           .sz = &req->mtrcsz};
        if (settrc(req, inst, logdir, sizeof logdir) < 0) result = -1;
    }

    if (bits & (DG_TRQ_GETDEV | DG_TRQ_RESELDEV)) {
        if (cmc_debugf(DBG_GETDEV, req->devname, sizeof req->devname, nullptr, req) < 0)
            result = -1;
        if ((bits & DG_TRQ_RESELDEV) &&
            cmc_debugf(DBG_RESELDEV, req->nxdevname, sizeof req->nxdevname, nullptr, req) < 0)
            result = -1;
    }

    if (bits & (DG_TRQ_GETRMT | DG_TRQ_SWITCHRMT)) {
        char grp[DG_REQ_GRPNAMESZ];
        dbg_copytext(grp, sizeof grp, req->grpname, sizeof req->grpname);
        if (cmc_debugf(DBG_GETRMT, req->rmtaddr, sizeof req->rmtaddr, req->rmtserv, grp) < 0)
            result = -1;
        if ((bits & DG_TRQ_SWITCHRMT) && cmc_debugf(DBG_SWITCHRMT, req->nxrmtaddr,
                                                    sizeof req->nxrmtaddr, req->nxrmtserv, grp) < 0)
            result = -1;
    }

    if ((bits & DG_TRQ_SHUTDOWN) && cmc_debugf(DBG_SHUTDOWN, nullptr, 0, nullptr, nullptr) < 0)
        result = -1;
    if ((bits & DG_TRQ_SETEIO) && cmc_debugf(DBG_SETEIO, nullptr, 0, nullptr, nullptr) < 0)
        result = -1;
    if ((bits & DG_TRQ_DETACH) && cmc_debugf(DBG_DETACH, nullptr, 0, nullptr, nullptr) < 0)
        result = -1;
    return result;
}

int cmc_askctl(char* logdir, size_t logdirsz, dg_trcctl* trcctl, dg_trcwrap* trcwrap) {
    return cmc_debugf(DBG_GETCTRC, logdir, logdirsz, trcctl, trcwrap);
}
