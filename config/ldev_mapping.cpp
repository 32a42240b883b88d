// LDEV mapping and LDEV information of the configured devices (see
// ldev_mapping.h).
#include "config/ldev_mapping.h"

#include <cstring>

#include "config/completion_requests.h"
#include "model/port_names.h"
#include "model/unit_table.h"
#include "model/virtual_storage.h"
#include "platform/debug_log.h"
#include "platform/instance_values.h"

namespace {

// Set once mapldev reads a virtual serial and LDEV from an array. While it is 0,
// tulvmcfg_vldevtophys can return without walking the devices.
int vldevmark = 0;

// Used for units whose cfg_unitkind is not 1; the others get LB_OP_LDEV_MAP_ALL_LN, which returns
// a wider LUN.
constexpr uint8_t OP_LDEV_MAP_ALL = 0xD5;

void trace(int level, const char* fmt, auto... args) {
    if (dg_tracing()) dg_trace(level, DG_CAT_ALL, DG_CAT_END, fmt, args...);
}

void tracedump(const char* title, const void* data, int len) {
    if (dg_tracing()) dg_trace(105, DG_CAT_ALL, DG_CAT_END, title, data, len);
}

// Both lists start at the same head: which 0 follows next, any other value follows lnext. The null
// test ends a chain that does not lead back to the head. When f returns false the whole walk ends,
// not just the current group.
template <typename F>
void each_device(int which, F f) {
    cfggrp* head = cfg_grphead();
    cfggrp* cfggrp::*link = which == 0 ? &cfggrp::next : &cfggrp::lnext;
    for (cfggrp* g = head->*link; g != nullptr && g != head; g = g->*link)
        for (cfgdev* d = g->devs.next; d != &g->devs; d = d->next)
            if (!f(g, d)) return;
}

// The port name goes into %s, so null becomes an empty text.
const char* porttext(int32_t port, int32_t uid) {
    const char* t = portcode_to_str(port, uid);
    return t != nullptr ? t : "";
}

// Step A: the path of a TULVM_LDEV device. 0 or -1.
int mapldev(cfggrp* g, cfgdev* d) {
    const cfg_arrayreq& rq = cfg_getarrayreq();
    // Devices that share an LDEV, for example with different MU numbers, share its path, so a
    // mapped one saves the requests to the array. The MU stays the device's own.
    if (cfgdev* f = tulvmcfg_findmapped(d->serial, d->ldev)) {
        d->uid = f->uid;
        d->port = f->port;
        d->targ = f->targ;
        d->lun = f->lun;
        d->vserial = f->vserial;
        d->vldev = f->vldev;
        trace(5,
              "setldevdata:[devname:%s] as (Seq#:%d,LDEV#:%d,MU#:%d) is already cached in "
              "(Port#:%s,TARGID:%d,LUN:%d) .\n",
              d->name, d->serial, d->ldev, d->mun, porttext(d->port, d->uid), d->targ, d->lun);
        return 0;
    }
    int uid = -1;
    for (int u = 0; u < tulvmcfg_nuid() && uid < 0; ++u)
        if (cmdunit_serial_uid(u) == d->serial) uid = u;
    if (uid < 0) {
        dg_logf(
            "setldevdata: Serial#(%d) is not found from command device(s).:[GRPNAME(%s),"
            "DEVNAME(%s)]\n",
            d->serial, g->name, d->name);
        return -1;
    }
    d->uid = uid;
    const int32_t maxldev = cmdunit_maxldev_uid(uid);
    // Valid numbers run from 0 to maxldev - 1.
    if (d->ldev >= maxldev) {
        dg_logf(
            "setldevdata: LDEV#(%d) of [devname:%s] is not supported by the "
            "RAID(Serial#%d).[MAXLDEVNUM:%d]\n",
            d->ldev, d->name, d->serial, maxldev);
        return -1;
    }
    const bool newer = cfg_unitkind(uid) == 1;
    const int32_t userial = cmdunit_serial_uid(uid);
    lcmd_body b;
    cfgreq_init(&b, newer ? uint8_t{LB_OP_LDEV_MAP_ALL_LN} : OP_LDEV_MAP_ALL, userial, 0, 0, 0,
                static_cast<uint16_t>(d->ldev), 100, uid);
    if (rq.wrrdreq(&b, LCMD_DATASIZE) != 0) {
        dg_logf(
            "setldevdata: This command device(%d) is not ready or doesn't support "
            "LDEV_MAP_ALL command.\n",
            d->serial);
        return -1;
    }
    tracedump("LDEV_MAP_ALL", b.lb_data, 48);
    const uint8_t* r = b.lb_data;
    // Zero in bytes 6 and 7 means that the LDEV has no path; otherwise the path fields from byte 8
    // on are used.
    if (lb_getbe(r + 6, 2) == 0) {
        dg_logf(
            "setldevdata: The device [Serial#(%d),LDEV#(%d)] is not mapped to any logical "
            "units.:[GRPNAME(%s),DEVNAME(%s)]\n",
            d->serial, d->ldev, g->name, d->name);
        return -1;
    }
    // On a unit with mixed port codes the host group goes into the code as in filldev: host group
    // 1 and port 3 give 20003. Other units keep the plain port, 3.
    d->port = cmdunit_mixport_uid(uid) ? (r[10] + 1) * 10000 + r[8] : r[8];
    // The newer answer has a two-byte LUN at offset 28, the older one a single byte at offset 11.
    const int32_t lunval = newer ? static_cast<int32_t>(lb_getbe(r + 28, 2)) : r[11];
    cfg_alpatarg(r[9], lunval, &d->targ, &d->lun);
    // The virtual identity is asked for only when no virtual units are defined. r points into b,
    // which this request reuses, so everything needed from the first answer must have been taken
    // by now.
    if (vunit_count() == 0) {
        cfgreq_init(&b, LB_OP_LDEV_MAP, userial, 0, 0, 0, static_cast<uint16_t>(d->ldev), 100, uid);
        if (rq.wrrdreq(&b, LCMD_DATASIZE) != 0) {
            dg_logf(
                "setldevdata: This command device(%d) is not ready or doesn't support "
                "LDEV_MAP command.\n",
                d->serial);
            return -1;
        }
        tracedump("LDEV_MAP", b.lb_data, 48);
        // A nonzero byte 492 says that a virtual identity follows: the LDEV at 496 in two bytes,
        // the serial at 500 in four.
        if (b.lb_data[492] != 0) {
            d->vserial = static_cast<int32_t>(lb_getbe(b.lb_data + 500, 4));
            d->vldev = static_cast<int32_t>(lb_getbe(b.lb_data + 496, 2));
            vldevmark = 1;
        } else {
            // A virtual serial of 0 stands for no virtual identity, and tulvmcfg_vldevtophys
            // relies on that.
            d->vserial = d->vldev = 0;
        }
    }
    trace(5,
          "setldevdata:[devname:%s] as (Seq#:%d,LDEV#:%d,MU#:%d) is mapped to "
          "(Port#:%s,TARGID:%d,LUN:%d) .\n",
          d->name, d->serial, d->ldev, d->mun, porttext(d->port, d->uid), d->targ, d->lun);
    if (d->vserial != 0)
        trace(
            5,
            "setldevdata:[devname:%s] has VLDEV information which is (V-Seqnum:%d,V-Ldevno:%d).\n",
            d->name, d->vserial, d->vldev);
    return 0;
}

void getldev_req(lcmd_body* b, const cfgdev* d) {
    uint8_t flags = (cmdunit_datatype_uid(d->uid) & 1) ? 1 : 0;
    // Port codes from 10000 up include a host group, and this flag goes with them.
    if (d->port >= 10000) flags |= 0x10;
    cfgreq_init(b, LB_OP_GETLDEV, cmdunit_serial_uid(d->uid), d->port, d->targ, d->mun, 0,
                dg_fctbl(), d->uid);
    b->lb_lun = d->lun;
    b->lb_flags = flags;
}

// Step B: the LDEV information of any device. 0 or -1.
int ldevinfo(cfgdev* d) {
    const cfg_arrayreq& rq = cfg_getarrayreq();
    const int32_t raidtype = cmdunit_raidtype_uid(d->uid);
    // Types below 2 accept port codes 0 to 31 only, so a code that includes a host group is
    // refused as well.
    if (raidtype < 2 && d->port > 31) {
        dg_logf("setldevdata: '%s' has an invalid port no(%s):uid=%d,raidtype=%d.\n", d->name,
                porttext(d->port, d->uid), d->uid, raidtype);
        return -1;
    }
    if (d->uid < 0 || d->uid >= tulvmcfg_nuid()) {
        dg_logf("setldevdata: '%s' has invalid DKCID(%d).\n", d->name, d->uid);
        return -1;
    }
    lcmd_body b;
    getldev_req(&b, d);
    // The answer overwrites b, so the request is kept for a second try and for restoring the data
    // area.
    const lcmd_body sent = b;
    if (rq.wrrdreq(&b, LCMD_DATASIZE) != 0) {
        dg_logf("setldevdata: command control device is not ready.\n");
        return -1;
    }
    // Bytes 2 and 3 of the answer hold the LDEV number found at the path, which is compared with
    // the configured one.
    const auto first = [](const lcmd_body& r) {
        return static_cast<int32_t>(lb_getbe(r.lb_data + 2, 2));
    };
    // An older array numbers the ports of its second half from 32 in some
    // answers: one more try 31 ports lower finds a TULVM_LDEV device there.
    if (cfg_unitkind(d->uid) == 0 && d->serial != -1 && first(b) != d->ldev &&
        d->port % 10000 > 31) {
        const int32_t before = d->port;
        d->port -= 31;
        b = sent;
        b.lb_port = d->port;
        if (rq.wrrdreq(&b, LCMD_DATASIZE) != 0) {
            dg_logf("setldevdata: command control device is not ready.\n");
            return -1;
        }
        if (first(b) != d->ldev && d->port % 10000 > 31) {
            d->port = before;
            // Puts the request's own data area back, so that the information of a different LDEV
            // is not stored for this device.
            std::memcpy(b.lb_data, sent.lb_data, sizeof b.lb_data);
            dg_logf(
                "setldevdata: WARNING: no LDEV information for [devname:%s] (Seq#:%d,LDEV#:%d): "
                "the array names another LDEV at its path.\n",
                d->name, d->serial, d->ldev);
        }
    }
    std::memcpy(d->ldevinfo, b.lb_data, CFG_LDEVINFOSZ);
    dg_logf(
        "setldevdata: [devname:%s] LDEV information read from DKC(Ser#:%d): LDEV count %d, "
        "LDEV#(%d)\n",
        d->name, cmdunit_serial_uid(d->uid), static_cast<int>(lb_getbe(b.lb_data, 2)),
        static_cast<int>(first(b)));
    return 0;
}

}  // namespace

// A device given by serial and LDEV first gets its path from mapldev, which ldevinfo needs for its
// request. Devices with serial -1, such as those setldevgrpdata adds, have a path already and go
// straight to ldevinfo. The first failure ends the walk, and the devices after it stay unread.
int setldevdata(int which) {
    trace(4, "[setldevdata] start getting ldevdatas(%d)\n", which);
    int rc = 0;
    each_device(which, [&](cfggrp* g, cfgdev* d) {
        if (d->serial != -1 && mapldev(g, d) != 0) rc = -1;
        if (rc == 0 && ldevinfo(d) != 0) rc = -1;
        return rc == 0;
    });
    return rc;
}

// Searches the main list, then the linked one. Only devices with both a serial and a unit match,
// so those taken from array groups, whose serial is -1, are not found here.
cfgdev* tulvmcfg_findmapped(int32_t serial, int32_t ldev) {
    cfgdev* found = nullptr;
    for (int which = 0; which < 2 && found == nullptr; ++which)
        each_device(which, [&](cfggrp*, cfgdev* d) {
            if (d->serial != -1 && d->uid != -1 && d->serial == serial && d->ldev == ldev)
                found = d;
            return found == nullptr;
        });
    return found;
}

// Rewrites a request in place from the virtual to the physical identity. If a device has virtual
// serial 500 and LDEV 7 but really is serial 300 and LDEV 20, a request for (500, 7) becomes (300,
// 20) and the result is 1. With 0 the request is unchanged.
int tulvmcfg_vldevtophys(lcmd_body* req) {
    if (vunit_count() != 0 || vldevmark == 0) return 0;
    cfgdev* found = nullptr;
    // The linked list is searched first here, the reverse of tulvmcfg_findmapped, so its device
    // wins if both lists have a match.
    for (int which = 1; which >= 0 && found == nullptr; --which)
        each_device(which, [&](cfggrp*, cfgdev* d) {
            // The test for 0 keeps a request with serial 0 from matching devices that have no
            // virtual identity.
            if (d->vserial != 0 && d->vserial == req->lb_serial && d->vldev == req->lb_ldev)
                found = d;
            return found == nullptr;
        });
    if (found == nullptr) return 0;
    req->lb_serial = found->serial;
    req->lb_ldev = static_cast<uint16_t>(found->ldev);
    return 1;
}

int tulvmcfg_vldevmark() {
    return vldevmark;
}

// Resets only the mark. The devices keep their virtual serial and LDEV, but requests are no longer
// translated until mapldev reads a virtual identity again.
void tulvmcfg_clrvldevmark() {
    vldevmark = 0;
}
