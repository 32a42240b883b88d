// The instance's handler of local class 7 (L_RDCFG): a group's configuration
// streamed to the command that asked, one 272-byte reply per configured
// device of the group (or only the device the request names), in
// configuration order, the last one carrying reply code 0x100. Each request
// starts a new stream.
//
// The replies are sent by the handler itself (deferred replies; the
// dispatcher sends nothing) through the send path's busy retry, so a
// command that reads them one by one with cm_rcv receives them all.
// A request for a group this instance does not hold is answered once with
// -17 (EX_ENOGRP); a named device that the group does not hold, or a group
// without devices, with -9 (EX_ENOENT). Names are read bounded.
#pragma once

#include <cstdint>

struct cm_msghdr;

cm_msghdr* tulvmd_rdcfg(cm_msghdr* req, uint32_t value);

// The partner's side of a relayed R_RDCFG (instance/remote_relay.h): body
// is the 240-byte R_RDCFG body (routing prefix and all); the entry of the
// named device of the named group is written into it. 0, -17 or -9 as
// cfgent_rrdcfg (model/config_entries.h) answers.
int32_t tulvmd_rrdcfgbody(uint8_t* body);
