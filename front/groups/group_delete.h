// The group delete (operation types 8, "-S" from the P-VOL side, and 9,
// "-R" from the S-VOL side): returns every pair of the group to simplex from
// the side that holds the volume the type names, collects the devices of
// consistency groups and journals (Q-Marker commit around the deletion in
// Q-Marker mode), then waits until the devices are simplex.
//
// A delete from the local side alone leaves request flag 0x200 set in the
// caller's request. "No action in this command" is logged for a device that
// needs no change and is no failure. The first failing device ends the
// loop; deletions already sent stay. There is no currency step: a commit
// that found nothing to commit ends in 0.
#pragma once

struct pairop_req;

int pairop_delete(const char* cmd, pairop_req* req);
