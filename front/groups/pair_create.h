// The group create and resync: operation types 1, 2 and 24 (create), 3
// (resync), 14 (swap resync from the P-VOL side) and 15 (swap resync from
// the S-VOL side). For each device of the group it prepares both sides
// (front/groups/device_preparation.h), judges the pair states against the
// admissibility rules and sends the change from the side that holds, or
// will hold, the P-VOL. Devices of consistency groups and journals are
// collected and sent in one request per array and journal after the loop.
//
// The first refused device ends the operation with its code and log line;
// the changes already sent for the devices before it stay. The request
// keeps what the routine changed: rq_side (rewritten by the LDEV group
// check) and rq_ldevgrp (cleared once checked); rq_kind is forced to the
// whole group for the consistency-group scan and restored.
#pragma once

struct pairop_req;

// (command name, request) -> 0 or a negative EX_ code.
int pairop_create(const char* cmd, pairop_req* req);
