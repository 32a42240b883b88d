// Arrays simulated inside the instance process. On machines without storage
// arrays the instance can host simulated arrays whose command devices it
// reaches by the pass-through names "SIM:<serial>:<ldev>".
//
// TULVM_SIMARRAY lists them: comma-separated "<serial>:<ldev>[:<flags>]"
// entries, one command device each (several entries may name one serial);
// <flags> is the device-flag byte of the identification block (0x40 asks
// the commands for user authentication), in decimal or 0x hex.
//   TULVM_SIMARRAY=64034:0,64035:0
// TULVM_SIMFILE names a file describing arrays in more detail (LDEVs, copy
// groups, LDEV groups, virtual storage machines; arraysim/simulation_file.h);
// it is read after TULVM_SIMARRAY, and a bad line stops the start-up.
#pragma once

// Adds the arrays and command devices TULVM_SIMARRAY names and loads
// TULVM_SIMFILE. The number of entries added (0 when neither is set; the file
// counts as one), or -1 after a log line naming the entry, or the file and
// the line number, that could not be read or added.
int tulvmd_simarrays();

// Adds the arrays and command devices of one list text (the variable's form).
int tulvmd_simarrays_from(const char* text);

// The pass-through backend of the simulated arrays ("SIM:<serial>:<ldev>";
// simulated_passthrough.cpp). tulvmd_simarrays registers it.
struct scsipt_backend;
extern const scsipt_backend scsipt_sim_backend;
