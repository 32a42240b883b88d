// The relay of the commands' remote requests: a command's R_CMD (class 6) or
// R_RDCFG (class 8) to its own instance is carried out by the instance on the
// partner host. The asking instance sends the body (routing prefix and all)
// to the group's partner instance as a remote datagram of class 3 or 4
// (protocol/remote_datagram.h), the partner runs it and answers with class
// 11 or 12, and the answer's body and return code travel back to the command
// as the reply of its request.
//
// Asking side, per request: the group's partner instances are asked one
// after the other (tulvnxhst), each for the monitor time-out of TULVM_MON;
// when none answers, the command gets EX_ENORMT. A group that is unknown or
// has no partner instance: EX_ENOGRP. A request of the wrong size: -1. An
// answer counts only with the handle of a request still waiting and from the
// address of the instance that was asked; anything else is logged and
// dropped. Each attempt has a handle of its own, so a late answer to an
// earlier attempt finds nothing.
//
// Partner side: the body of an R_CMD runs through the instance's L_CMD
// handler (installed with relay_setlcmd) as an L_CMD request whose body is
// the relayed one, and the reply body goes back; the body of an R_RDCFG runs
// through the configuration reply builder (relay_setrdcfg). Without an
// installed handler the answer carries return code -1.
//
// Everything runs on the instance's main thread (handlers and timers).
#pragma once

#include <cstdint>

#include "protocol/local_messages.h"
#include "protocol/remote_datagram.h"
#include "transport/instance_endpoint.h"

// Registers the local handlers of R_CMD and R_RDCFG and the remote handlers
// of classes 3/11 and 4/12. Call after cm_lepcre and cmr_repcre. 0 or -1.
int relay_register();

// The L_CMD handler that runs a relayed R_CMD body; it must answer in place
// (return its request). Null: relayed bodies are answered with -1.
void relay_setlcmd(cm_lrcvfn fn);

// The builder of a relayed R_RDCFG: takes the R_RDCFG body (prefix and all,
// R_RDCFG_BODYSZ bytes), writes the reply body into it and returns the
// reply's return code. Null: relayed bodies are answered with -1.
using relay_rdcfgfn = int32_t (*)(uint8_t* body);
void relay_setrdcfg(relay_rdcfgfn fn);

// The handlers themselves (registered by relay_register).
cm_msghdr* relay_localreq(cm_msghdr* req, uint32_t value);
cmr_msghdr* relay_partnerreq(cmr_msghdr* dg, uint64_t hdl, int fromhere);
cmr_msghdr* relay_answer(cmr_msghdr* dg, uint64_t hdl, int fromhere);

// Requests waiting for a partner's answer.
int relay_pending();

// Test seam: forgets every waiting request (their timers are cancelled) and
// both installed handlers.
void remote_relay_reset();
