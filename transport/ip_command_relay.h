// The IP command device relay: this instance serves its own command devices
// to other hosts. They send SCSI commands (class R_SC_COMMAND, protocol/
// scsi_command_datagram.h) to the instance's remote endpoint; each runs on
// the command device of the addressed unit (CDB byte 1), or is passed on when
// that unit's command device is itself an IP command device, and is answered
// with class R_SC_COMMAND_ACK at the UDP source of the command.
//
// Who is served: every command is judged by its UDP source. With a
// TULVM_ALLOW_INST list, only a listed address and port; without one, only
// the configured partner instances (logged once at registration). A refused
// attach (READ(10) of the identification area 0xF000-0xFFFF) gets the
// rejection sense 70 00 05 00 00 00 00 58 00 00 00 00 FE 00 00 00, any other
// refused command the check condition of ip_sctl_chkcond; both with return
// code 2 and data length 32. Only INQUIRY, READ(10) and WRITE(10) travel.
//
// On a local command device: a detach (WRITE(10) of the identification area)
// is answered 0 without device I/O; READ(10) and WRITE(10) run at the unit's
// own floating LBA; a successful attach carries the security byte of
// TULVM_IPCMDSEC at data offset 117. Passed on: synchronously (the main loop
// waits up to half the monitor time-out; TULVM_IPSCPAIO unset), or
// asynchronously with a pass record answered by the device's class-14 answer
// or, after half the monitor time-out, by its timer with 1024, which also
// closes the relaying unit's command device so that the next command reopens
// or switches it.
//
// Answer codes: SCSI status (0, 2, 8, 0x28), SCSC_NOUNIT for a unit out of
// range or a failure here, SCSC_TIMEOUT when a pass-on was not answered.
// Everything runs on the instance's main thread.
#pragma once

#include <cstdint>

#include "model/config_records.h"
#include "protocol/scsi_command_datagram.h"

// Reads TULVM_IPSCPAIO and TULVM_IPCMDSEC, empties the pending list and
// registers the class-6 and class-14 handlers (opening both classes to every
// source: the handlers judge). Call after cmr_repcre. 0 or -1.
int ipcmd_relay_register();

// The class-6 request handler: answers in place (returns msg) or, for a
// command passed on asynchronously, later (returns null).
cmr_msghdr* cmdr_rsccmdrf(cmr_msghdr* msg, uint64_t hdl, int fromhere);
// The class-14 answer handler of commands passed on asynchronously.
cmr_msghdr* cmdr_rsccmdack(cmr_msghdr* msg, uint64_t hdl, int fromhere);

// Null when sender may use the relay, else the 16-byte rejection sense.
const uint8_t* cmdr_ipsecchk(const cfg_sockaddr* sender);

// Passes command m on to the IP command device at peer and waits for its
// answer: the far side's return code with the answer's data in m, 1024 on
// time-out, SCSC_NOUNIT on failure (data length 0).
int32_t ip_pass_io(const cfg_sockaddr* peer, cmr_sccmd* m, const char* sender);

// Pass records waiting for an answer (tests).
int cmdr_pending();

// Frees the pending records (their timers cancelled) and forgets the
// settings (tests).
void ipcmd_relay_reset();
