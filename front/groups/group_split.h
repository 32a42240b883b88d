// The group split (operation types 5, 6, 7, 13, 16, 17, 23, 25): splits
// every device of the group from the side that holds the P-VOL (the S-VOL
// for the swap forms), collects the devices of consistency groups and
// journals and, in Q-Marker mode, runs the sync-point commit around the
// split; then waits for the split status and reports a currency failure
// (-31) when no commission happened.
//
// Type 13 leaves request flag 0x200 set in the caller's request. The first
// failing device ends the loop; splits already sent stay.
#pragma once

struct pairop_req;

int pairop_split(const char* cmd, pairop_req* req);
