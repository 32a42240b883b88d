// The fake pair instance: classes 5-8 answered from a device table.
#include "tests/support/fake_pair_instance.h"

#include <cstring>

#include "platform/number_text.h"
#include "protocol/command_bodies.h"
#include "protocol/exit_codes.h"
#include "transport/instance_endpoint.h"

// The record starts zeroed, so the raw status and the bytes not set here read as 0. echomu must be
// set to -1 because 0 would be echoed as a real MU. Byte 1 of the LDEV block holds the count, 1,
// and the LDEV number takes the two bytes after it.
fakepair_dev fakepair_mkdev(const char* name, int32_t lser, uint16_t lldev, int32_t rser,
                            uint16_t rldev) {
    fakepair_dev d{};
    const int32_t ser[2] = {lser, rser};
    const uint16_t ldev[2] = {lldev, rldev};
    for (int s = 0; s < PS_NSIDES; ++s) {
        rdcfg_putname(d.cfg[s].devname, name);
        d.cfg[s].serial = ser[s];
        d.cfg[s].cfgval = ldev[s];
        d.cfg[s].ftbl = 100;
        d.ldev[s][1] = 1;
        lb_putbe(&d.ldev[s][2], ldev[s], 2);
        d.mus[s][0] = 3;
        d.mus[s][1] = 3;
        d.echomu[s] = -1;
    }
    return d;
}

// Overwrites only the bytes set here and keeps the rest of the side's data area, so repeated calls
// update the same block. Bytes 2 and 3 hold just the low byte of each LDEV (0x0123 gives 0x23);
// the full numbers go to 92 and 94. Statuses queued in steps replace byte 0 on later reads.
void fakepair_setpair(fakepair_dev* d, int s, uint8_t raw, bool svol, uint8_t fencebits,
                      int32_t pser, uint16_t pldev, int32_t sser, uint16_t sldev) {
    uint8_t* b = d->showpair[s];
    b[0] = raw;
    b[1] = svol ? 0x80 : 0;
    b[2] = static_cast<uint8_t>(pldev);
    b[3] = static_cast<uint8_t>(sldev);
    ebcdic_ltobuf(reinterpret_cast<char*>(b + 6), pser);
    ebcdic_ltobuf(reinterpret_cast<char*>(b + 20), sser);
    b[46] = fencebits;
    lb_putbe(b + 92, pldev, 2);
    lb_putbe(b + 94, sldev, 2);
}

fakepair::fakepair(int32_t inst) : fi(inst) {}

// Handlers go in before the thread starts, so no request of these classes can arrive without one.
// They capture this, so the object must stay in place while serving; fi is the last data member
// and hence is destroyed first, before the tables the handlers read.
bool fakepair::start() {
    fi.on(L_RDCFG, [this](cm_msghdr* r, uint32_t v, const cm_sender&) { return rdcfg(r, v); });
    fi.on(R_RDCFG, [this](cm_msghdr* r, uint32_t v, const cm_sender&) { return rrdcfg(r, v); });
    fi.on(L_CMD, [this](cm_msghdr* r, uint32_t v, const cm_sender&) { return cmd(r, v, PS_L); });
    fi.on(R_CMD, [this](cm_msghdr* r, uint32_t v, const cm_sender&) { return cmd(r, v, PS_R); });
    return fi.start();
}

// Remote requests too are looked up by the local entry's name; among duplicates the first wins.
// The pointer leads into the vector and is no longer valid once a test grows it.
fakepair_dev* fakepair::find(const char* name) {
    char n[RDCFG_NAMESZ + 1];
    rdcfg_getname(n, name);
    for (auto* list : {&devs, &devs2})
        for (fakepair_dev& d : *list)
            if (strcmp(d.cfg[PS_L].devname, n) == 0) return &d;
    return nullptr;
}

cm_msghdr* fakepair::cmd(cm_msghdr* req, uint32_t value, int side) {
    req->value = value;
    lcmd_body* b = side == PS_L ? &reinterpret_cast<lcmd_msg*>(req)->lm_body
                                : &reinterpret_cast<rcmd_msg*>(req)->rm_body.rb_lcmd;
    // A forced code comes before everything else: it is returned even for an unknown device, and
    // after is not called. The key {L_CMD, 0x20} fails the local read while the remote one still
    // works.
    auto f = fail.find({req->cls, b->lb_opcode});
    if (f != fail.end()) {
        req->rc = f->second;
        return req;
    }
    // 0x80 and 0x81 come in two forms: an empty name is answered here, a named device goes on to
    // the switch. 0xD4 ends here whatever its name field holds.
    const bool byid = (b->lb_opcode == 0x80 || b->lb_opcode == 0x81) && b->lb_devname[0] == '\0';
    if (byid || b->lb_opcode == 0xD4) {
        // by journal id or LDEV: no device name
        req->rc = 0;
        if (b->lb_opcode == 0x81) {
            b->lb_serial = jnlserial;
            if (poolset) memcpy(b->lb_data, poolinfo, LCMD_DATASIZE);
        } else if (b->lb_opcode == 0x80) {
            memcpy(b->lb_data, jnlinfo, LCMD_DATASIZE);
            b->lb_serial = jnlserial;
        } else {
            memset(b->lb_data, 0, LCMD_DATASIZE);
            lb_putbe(b->lb_data + 456, maprsg, 2);
        }
        return req;
    }
    fakepair_dev* d = find(b->lb_devname);
    if (d == nullptr) {
        req->rc = EX_ENOENT;
        return req;
    }
    req->rc = 0;
    switch (b->lb_opcode) {
        case 0x10:
        case 0x12:
        case 0x13:
        case 0x1A:
        case 0x27:
        case 0x22:
        case 0x23:
        case 0x24:
        case 0x25:
        case 0x80:
        case 0x81:
            break;
        case 0x26:
        case 0x11:
            memcpy(b->lb_data, ctqm, LCMD_DATASIZE);
            break;
        case 0x20:
        case 0x21:
            // The step is stored before the copy, so it shows in this reply and stays once the
            // queue is empty: steps {1, 2} read as 1, 2, 2.
            if (!d->steps[side].empty()) {
                d->showpair[side][0] = d->steps[side].front();
                d->steps[side].pop_front();
            }
            memcpy(b->lb_data, d->showpair[side], LCMD_DATASIZE);
            b->lb_stat = d->repb97[side];
            if (b->lb_opcode == 0x21 && d->echomu[side] != -1) b->lb_mun = d->echomu[side];
            break;
        case LB_OP_GETLDEV:
            memset(b->lb_data, 0, LCMD_DATASIZE);
            memcpy(b->lb_data, d->ldev[side], sizeof d->ldev[side]);
            b->lb_rcmus = d->mus[side][0];
            b->lb_lcmus = d->mus[side][1];
            b->lb_mu = d->mus[side][2];
            break;
        default:
            req->rc = EX_ENOSUP;
            break;
    }
    // The reply data is already copied, so a change to the device shows only on its next read,
    // while edits of the body go out now.
    if (req->rc == 0 && after) after(side, d, b);
    return req;
}

cm_msghdr* fakepair::rdcfg(cm_msghdr* req, uint32_t value) {
    auto* q = reinterpret_cast<lrdcfg_msg*>(req);
    char grp[RDCFG_NAMESZ + 1];
    rdcfg_getname(grp, q->grpname);
    const std::vector<fakepair_dev>* list = nullptr;
    if (group == grp)
        list = &devs;
    else if (!group2.empty() && group2 == grp)
        list = &devs2;
    if (list == nullptr || list->empty()) {
        req->value = value;
        req->rc = EX_ENOGRP;
        return req;
    }
    // Collected first so that the final reply can be marked: three matches send RDCFG_MORE twice,
    // then RDCFG_LAST.
    std::vector<const fakepair_dev*> send;
    for (const fakepair_dev& d : *list)
        if (q->devname[0] == '\0' || strncmp(q->devname, d.cfg[PS_L].devname, RDCFG_NAMESZ) == 0)
            send.push_back(&d);
    for (size_t k = 0; k < send.size(); ++k) {
        lrdcfg_msg r;
        memcpy(&r, q, sizeof r);
        rdcfg_putentry(&r, send[k]->cfg[PS_L]);
        rdcfg_putname(r.ident, ident[PS_L].c_str());
        r.code = k + 1 == send.size() ? RDCFG_LAST : RDCFG_MORE;
        cm_rspsnd(&r.hdr, value, 0, L_RDCFG_SIZE, req, cm_reqfromcur());
    }
    return nullptr;
}

cm_msghdr* fakepair::rrdcfg(cm_msghdr* req, uint32_t value) {
    auto* q = reinterpret_cast<rrdcfg_msg*>(req);
    req->value = value;
    // No opcode is read for this class, so its entry in fail uses 0.
    auto f = fail.find({req->cls, 0});
    if (f != fail.end()) {
        req->rc = f->second;
        return req;
    }
    fakepair_dev* d = find(q->devname);
    if (d == nullptr) {
        req->rc = EX_ENOENT;
        return req;
    }
    rdcfg_putentry(q, d->cfg[PS_R]);
    rdcfg_putname(q->ident, ident[PS_R].c_str());
    req->rc = 0;
    return req;
}
