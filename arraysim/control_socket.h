// The simulated arrays' control input: every array binds an AF_UNIX datagram
// socket <root>/TULVM/arraysim/<serial> (directory 0700, socket 0600, a stale
// file removed first), served by one thread of the simulator under the
// simulator's mutex. One control line per datagram (pair_state.h), answered
// to the sender with "ok..." or "error: <why>".
//
// The client half is asim_ctlsend, used by `arraysim -ctl`.
#pragma once

#include <cstddef>
#include <cstdint>

// Binds the sockets of every array present and starts the serving thread.
// 0, or -1 with the reason in why (directory, socket or thread failure).
// Calling it again while it runs first stops the running one.
int asim_ctlstart(char* why, size_t whysz);

// Stops the thread and removes the socket files (also done by asim_reset).
void asim_ctlstop();

// Path of the control socket of an array serial (static buffer).
const char* asim_ctlpath(int32_t serial);

// Client: sends one line to the array with that serial and waits up to
// timeout_ms for the answer. 0 "ok", 1 "error", 2 no answer (no socket,
// nothing within the time); the answer text in reply (terminated).
int asim_ctlsend(int32_t serial, const char* line, char* reply, size_t replysz, int timeout_ms);
