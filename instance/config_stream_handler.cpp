// L_RDCFG: the configuration stream of a group.
#include "instance/config_stream_handler.h"

#include <cstring>

#include "model/config_entries.h"
#include "model/config_queries.h"
#include "platform/debug_log.h"
#include "platform/log_throttle.h"
#include "protocol/config_stream.h"
#include "protocol/exit_codes.h"
#include "transport/instance_endpoint.h"

namespace {

// Any local user can send these requests: one rate for the stream's lines.
dg_lograte rdcfg_rate{};

// Fills in the request's own header and hands it back, so a refusal is one reply with the data
// area left as it came.
cm_msghdr* refuse(cm_msghdr* req, uint32_t value, int32_t rc) {
    req->value = value;
    req->rc = rc;
    return req;
}

}  // namespace

cm_msghdr* tulvmd_rdcfg(cm_msghdr* req, uint32_t value) {
    // The exact length must hold before the cast: the names are read from the body, and the loop
    // below copies a whole lrdcfg_msg out of the request.
    if (req->datalen != int{L_RDCFG_SIZE} - int{CM_HDRSIZE}) return refuse(req, value, EX_COMERR);
    auto* q = reinterpret_cast<lrdcfg_msg*>(req);
    char grpname[RDCFG_NAMESZ + 1];
    char devname[RDCFG_NAMESZ + 1];
    rdcfg_getname(grpname, q->grpname);
    rdcfg_getname(devname, q->devname);
    cfggrp* g = tulvmcfg_grpbyname(grpname);
    if (g == nullptr) {
        dg_logratef(&rdcfg_rate, "tulvmd: L_RDCFG: no group %s\n", grpname);
        return refuse(req, value, EX_ENOGRP);
    }
    const bool one = devname[0] != '\0';
    // The devices to send: the whole list, or the one named device.
    auto want = [&](const cfgdev* d) { return !one || strcmp(d->name, devname) == 0; };
    // A first pass finds the last match, because its reply must carry the end mark and a stream
    // cannot be corrected once sent. With devices A, B, C and a request for B, last is B and the
    // single reply is already RDCFG_LAST.
    const cfgdev* last = nullptr;
    for (const cfgdev* d = tulvmcfg_nextdev(g->name, nullptr); d != nullptr;
         d = tulvmcfg_nextdev(g->name, d))
        if (want(d)) last = d;
    if (last == nullptr) {
        if (one)
            dg_logratef(&rdcfg_rate, "tulvmd: L_RDCFG: no device %s in group %s\n", devname,
                        grpname);
        else
            dg_logratef(&rdcfg_rate, "tulvmd: L_RDCFG: group %s has no devices\n", grpname);
        return refuse(req, value, EX_ENOENT);
    }
    lrdcfg_msg reply;
    for (const cfgdev* d = tulvmcfg_nextdev(g->name, nullptr); d != nullptr;
         d = tulvmcfg_nextdev(g->name, d)) {
        if (!want(d)) continue;
        // Each reply starts from the untouched request, so nothing of the previous device's entry
        // is carried over.
        memcpy(&reply, q, sizeof reply);
        rdcfg_entry e;
        cfgent_fill(&e, g, d);
        rdcfg_putentry(&reply, e);
        reply.code = d == last ? RDCFG_LAST : RDCFG_MORE;
        if (cm_rspsnd(&reply.hdr, value, 0, L_RDCFG_SIZE, req, cm_reqfromcur()) < 0) {
            // the command is gone or stuck: the rest of the stream is dropped
            dg_logratef(&rdcfg_rate, "tulvmd: L_RDCFG: stream of group %s broken off\n", grpname);
            break;
        }
        if (d == last) break;
    }
    // Null even after a broken stream: the replies went out above, and returning req would add
    // another.
    return nullptr;
}

int32_t tulvmd_rrdcfgbody(uint8_t* body) {
    rrdcfg_msg m;
    memset(&m.hdr, 0, sizeof m.hdr);
    // The relayed body has no local header, so it is placed behind a zeroed one to form the
    // message cfgent_rrdcfg takes.
    memcpy(reinterpret_cast<uint8_t*>(&m) + CM_HDRSIZE, body, sizeof m - CM_HDRSIZE);
    int32_t rc = cfgent_rrdcfg(&m);
    if (rc < 0)
        dg_logratef(&rdcfg_rate, "tulvmd: R_RDCFG: no device %.32s in group %.32s\n", m.devname,
                    m.grpname);
    // Copied back on failure too; the caller tells the cases apart by rc.
    memcpy(body, reinterpret_cast<const uint8_t*>(&m) + CM_HDRSIZE, sizeof m - CM_HDRSIZE);
    return rc;
}
