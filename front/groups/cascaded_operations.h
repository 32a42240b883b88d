// The cascaded group routines: they work on the remote halves of a group
// context only, every query and state change relayed by the local instance
// to the partner instance (R_CMD, R_RDCFG), the Q-Marker path on the remote
// side (pg_qside 0).
//
//   pairop_ccreate  types 101, 102, 124: pairs the main group's remote
//                   volumes (P-VOLs) with the second group's remote volumes
//                   (S-VOLs); req points at two requests, the second naming
//                   the second group
//   pairop_csplit   types 105, 106, 107, 117, 123, 125
//   pairop_rsplit   type 112
//   pairop_cresync  types 103, 115
//   pairop_cdelete  types 108 ("-S" from the remote P-VOL), 109 ("-R" from
//                   the remote S-VOL)
//
// Each takes (command name, request) and returns 0 or a negative EX_ code;
// every refusal is one log line headed by the command name. The request's
// MU (rq_mu) replaces each device's configured remote MU; -1 leaves it.
#pragma once

struct pairop_req;

int pairop_ccreate(const char* cmd, pairop_req* req);
int pairop_csplit(const char* cmd, pairop_req* req);
int pairop_rsplit(const char* cmd, pairop_req* req);
int pairop_cresync(const char* cmd, pairop_req* req);
int pairop_cdelete(const char* cmd, pairop_req* req);
