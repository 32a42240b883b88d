// Pair requests in their L_CMD and R_CMD forms.
#include "pairops/command_messages.h"

#include <cstring>

#include "model/alpa_tables.h"
#include "model/port_names.h"
#include "model/user_files.h"
#include "platform/instance_values.h"
#include "protocol/command_bodies.h"

// Builds a request for one side of a device, lets the caller fill in its body, and sends it. The
// side chosen here is stored in the message and decides which union member every later helper
// touches, so this call comes first. A state change is then marked with pairmsg_statechange, and
// pairmsg_send passes the same spec and message to the matching finish routine. The address
// helpers at the end are independent of the message and turn a configuration entry into the four
// address bytes.
void pairmsg_init(pairmsg* m, const pairgrp* g, int i, int s, uint8_t opcode, const char* path) {
    const pairdev& dv = g->pg_devs[i];
    const pairside& p = dv.pd_side[s];
    m->side = s;
    lcmd_spec& sp = m->sp;
    sp = lcmd_spec{};
    sp.path = path;
    sp.opcode = opcode;
    sp.serial = p.serial;
    sp.port = p.port;
    sp.targ = p.targ;
    sp.lun = p.lun;
    sp.page = p.mun;
    sp.flags = static_cast<uint8_t>(dv.pd_mode | LB_FLAG_REQ);
    sp.ftbl = p.cfgv3;
    sp.unit = p.unit;
    sp.mu = 0xFF;
    sp.ext = -1;
    if (s == PS_L)
        lcmd_build(&m->l, &sp);
    else
        rcmd_build(&m->r, g->pg_name, &sp);
    // The device name is not part of the spec, so it is written into the body after the build,
    // which clears the message and would wipe an earlier copy.
    memcpy(pairmsg_body(m)->lb_devname, dv.pd_name, sizeof dv.pd_name);
}

lcmd_body* pairmsg_body(pairmsg* m) {
    return m->side == PS_L ? &m->l.lm_body : &m->r.rm_body.rb_lcmd;
}

const uint8_t* pairmsg_bytes(const pairmsg* m) {
    return m->side == PS_L ? reinterpret_cast<const uint8_t*>(&m->l)
                           : reinterpret_cast<const uint8_t*>(&m->r);
}

int pairmsg_size(const pairmsg* m) {
    return m->side == PS_L ? LCMD_MSGSIZE : RCMD_MSGSIZE;
}

// Call between pairmsg_init and pairmsg_send: it changes both the spec, which the send reads, and
// the body, which a later init would clear.
void pairmsg_statechange(pairmsg* m, const pairgrp* g, int i) {
    m->sp.setting = true;
    m->sp.checkonly = (g->pg_req->rq_flags & RQF_BUILDONLY) != 0;
    uint8_t* sess = pairmsg_body(m)->lb_data + LB_DATA_SESS_PAIR;
    if (m->side == PS_R) {
        memset(sess, 0xFF, 4);
        return;
    }
    // The zeros go in first, so each early return below leaves a session of four zero bytes.
    memset(sess, 0, 4);
    if ((dg_instflags & DBG_IF_CFGQRY) == 0) return;
    const usrauth_rec* r = lcmd_authrow(g->pg_req->rq_units, g->pg_devs[i].pd_side[PS_L].unit);
    if (r == nullptr || r->serial == 0) return;
    // Only the low 16 bits of the incarnation fit: 0x12345 is stored as bytes 23 45.
    lb_putbe(sess, static_cast<uint32_t>(r->inc) & 0xFFFF, 2);
    lb_putbe(sess + 2, r->hdl, 2);
}

int pairmsg_send(pairmsg* m, const pairgrp* g) {
    if (m->side == PS_L) return lcmd_finish(&m->l, &m->sp, g->pg_cmd, nullptr);
    return rcmd_finish(&m->r, &m->sp, g->pg_cmd, nullptr);
}

void pair_voladdr(uint8_t out[4], int32_t port, int32_t targ, int32_t lun, int32_t ftbl,
                  int32_t alpa, uint16_t hglun) {
    const bool mapped = ftbl != ALPA_MODE_OWN && alpa != 0xFF && alpa != 0;
    // An unmapped address never consults the table. For an unknown mode or AL-PA the entry's
    // second value is -1, which the cast below turns into target 0xFF.
    alpa_pair e = mapped ? alpa_entry(ftbl, alpa) : alpa_pair{-1, -1};
    out[0] = static_cast<uint8_t>(port % PORT_CODE_HGSTEP);
    out[1] = static_cast<uint8_t>(mapped && e.second != ALPA_LOOPID_TARG ? e.second : targ);
    int32_t v = lun;
    // The host-group LUN wins over the target-times-8 rule. Port code 20003 gives port byte 3 and
    // LUN hglun; below 10000, a table value of 256 with target 2 and LUN 3 gives 2 * 8 + 3 = 19.
    if (port >= PORT_CODE_HGSTEP)
        v = hglun;
    else if (mapped && e.second == ALPA_LOOPID_TARG)
        v = targ * 8 + lun;
    out[2] = static_cast<uint8_t>(v);
    out[3] = static_cast<uint8_t>(v >> 8);
}

void pairdev_voladdr(uint8_t out[4], const pairdev* dv, int s) {
    const pairside& p = dv->pd_side[s];
    pair_voladdr(out, p.port, p.targ, p.lun, p.cfgv3, p.glval, p.gl268);
}
