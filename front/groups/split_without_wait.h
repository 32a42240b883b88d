// The group split without wait (operation type 11): a plain split of every
// device from the side that holds the P-VOL, sent device by device: no
// collect mode, no Q-Marker commit, no wait and no currency step. A P-VOL
// already in PSUS is split again; one in PSUE is left alone. The first
// failing device ends the loop; splits already sent stay.
#pragma once

struct pairop_req;

int pairop_lsplit(const char* cmd, pairop_req* req);
