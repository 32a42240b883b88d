// Execution of a SCSI command that an IP command device client sent over UDP
// (protocol/scsi_command_datagram.h) on a local command device, for the IP
// command device relay (transport/ip_command_relay.h). The answer is written
// into the command datagram itself: return value = its return code, data and
// data length filled.
#pragma once

#include <cstdint>

#include "protocol/scsi_command_datagram.h"

// Runs the command of m on pass-through handle h (transport/
// scsi_passthrough.h). A CDB alone reads (INQUIRY 256 bytes, READ(10) its
// blocks); a CDB with data writes it, and a READ(10) CDB with data writes at
// that LBA first, then reads. A read answers the bytes really transferred,
// at most what a datagram carries (a longer READ(10) is refused with the
// check condition of ip_sctl_chkcond). SCSC_GOOD, SCSC_CHKCOND (sense at 72:
// the device's 96 bytes, or ip_sctl_chkcond's 16 when the device could not
// be reached) or SCSC_TIMEOUT for any other status. sender names the client
// in the log lines.
int32_t ip_sctl_io(intptr_t h, cmr_sccmd* m, const char* sender);

// Writes the fixed-format sense 70 00 05 00 00 00 00 58 00 00 00 00 FF 00 00
// 00 (ILLEGAL REQUEST, ASC 0xFF) at offset 72 of m and logs it; returns 16.
// The caller sets the data length (16 + 16) and return code SCSC_CHKCOND.
int ip_sctl_chkcond(cmr_sccmd* m, const char* sender);

// The log lines of both (a client's datagram causes them) are held by the
// rate rule of platform/log_throttle.h, one kind each; tests start afresh.
void ip_sctl_reset();
