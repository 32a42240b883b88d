// The instance program: starts the services in their documented order and
// runs the one wait loop over the local and the remote endpoint and the timer
// queue.
//
// Start-up order: debug package (log directory, log and trace files), the
// command-device operations, the configuration with its identification reads,
// the local endpoint with its handlers, the remote endpoint on the TULVM_MON
// address with the relay of R_CMD and R_RDCFG, the signal handlers. A failure of any
// step ends the start-up with a log line and exit status 1.
//
// The monitor answers its classes (1, 2, 9, 11, 12; monitor/request_registration.h);
// classes without a handler answer -1 through the dispatcher's default.
#pragma once

#include <cstdint>

// Runs the start-up; 0 when the instance is ready to serve, else -1.
int tulvmd_start();

// The remote half of the start-up: the UDP endpoint (remote messaging), its
// descriptor in the request wait, the relay's handlers. 0 or -1.
int tulvmd_remotestart();

// Serves requests and timers until the process is ended by a signal or a
// shutdown request. Returns -1 only when the endpoint fails.
int tulvmd_loop();
