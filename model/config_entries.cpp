// Configuration-stream entries from the configuration records.
#include "model/config_entries.h"

#include <cstring>

#include "model/config_queries.h"
#include "model/unit_table.h"
#include "platform/instance_values.h"
#include "protocol/exit_codes.h"

// Turns a configured device and its group into one stream entry, and answers a request that names
// the two. The request path copies both names into bounded buffers, finds the group and then the
// device in it, and writes to the message only once both are found.
void cfgent_fill(rdcfg_entry* e, const cfggrp* grp, const cfgdev* dev) {
    memset(e, 0, sizeof *e);
    rdcfg_putname(e->devname, dev->name);
    // A serial of -1 is what cfgdev_new leaves when none is assigned, so the serial of the
    // device's unit is used.
    e->serial = dev->serial != -1 ? dev->serial : cmdunit_serial_uid(dev->uid);
    e->cfgval = dev->ldev;
    e->port = dev->port;
    e->targ = dev->targ;
    e->lun = dev->lun;
    e->mun = dev->mun;
    uint8_t attr = static_cast<uint8_t>(grp->ctqmmode) & RDCFG_ATTR_MU;
    if (grp->multi != 0) attr |= RDCFG_ATTR_MULTI;
    e->attr = attr;
    e->ftbl = dg_fctbl();
    e->unit = dev->uid;
    e->jgiven = static_cast<uint8_t>(dev->jnlflag & 1);
    e->jnlid = static_cast<uint8_t>(dev->jnlno);
    rdcfg_putname(e->ident, grp->lgname);
}

int cfgent_rrdcfg(rrdcfg_msg* m) {
    char grp[RDCFG_NAMESZ + 1];
    char dev[RDCFG_NAMESZ + 1];
    rdcfg_getname(grp, m->grpname);
    rdcfg_getname(dev, m->devname);
    cfggrp* g = tulvmcfg_grpbyname(grp);
    if (g == nullptr) return EX_ENOGRP;
    cfgdev* d = tulvmcfg_finddev_grp(g->name, dev);
    if (d == nullptr) return EX_ENOENT;
    rdcfg_entry e;
    cfgent_fill(&e, g, d);
    rdcfg_putentry(m, e);
    return 0;
}
