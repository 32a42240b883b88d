// The remote-half reads the cascaded routines make of each device before
// they judge it, in the two orders they use.
#pragma once

#include <cstdint>

#include "front/groups/admissibility.h"
#include "pairops/group_context.h"

// The request's MU on a device: pd_mode 1 for a local-copy MU (below 64),
// else 0; the remote MU number without the remote-copy offset. -1 leaves
// the device as configured.
void cas_applymu(pairdev* dv, int32_t mu);

enum cas_readform : int {
    // split and delete: MU check before the LDEV count, permission before
    // the CTG check ("[%s] local: devname(%s) is not defined any DISKs.\n")
    CASREAD_SPLIT,
    // resync and split of the cascade's remote volumes: LDEV count, status,
    // MU, CTG, permission ("[%s] remote: %s is not defined any DISKs.\n")
    CASREAD_RESYNC,
};
// Configuration entry, MU, LDEV information, pair status (SHOWPAIRP) and the
// checks of device i's remote half in the form's order. -29 no LDEV, -43 no
// permission, or the check's or query's code.
int cas_readdev(pairgrp* g, int i, cas_readform form);

// The facts of device i's remote half for the admissibility tables: the
// plain type (the cascaded type less 100), the remote volume type and status
// group, and ADC_MSCAS, ADC_MIGRATION (remote), ADC_RNOTASYNC.
adm_facts cas_facts(pairgrp* g, int i);
