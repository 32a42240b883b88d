// What the process knows of its instance. On the command side: the values
// cached from the instance's first debug-control reply (each -1 until known).
// On the instance side: the target-numbering mode and the start-up's settings
// that the debug-control handler reports.
#pragma once

#include <cstdint>

// Instance flags (dg_instflags on the command side, the debug-control reply).
enum : uint32_t {
    DBG_IF_PROTECT = 0x1,        // protect mode at start-up or on a unit's device
    DBG_IF_NOUNREG = 0x2,        // no monitored LDEV waits for registration
    DBG_IF_CAPLUNM = 0x10000,    // configuration command enabled
    DBG_IF_CFGQRY = 0x80000000,  // configuration queries supported (brings 0x10000)
};

// Number of target-numbering modes (TULVMFCTBL 0..4); the AL-PA tables hold
// one table per mode.
constexpr int DG_NFCTBL = 5;

// Each is -1 until known. A flag word of -1 tests as every bit set, so
// (dg_instflags & DBG_IF_CFGQRY) is true until the instance has answered.
extern uint32_t dg_instflags;  // instance flags (DBG_IF_*); 0xFFFFFFFF unknown
extern int32_t dg_fctblno;     // target-numbering mode 0..4 (the instance's own
                               // on the instance side, set by dg_init)
extern int32_t dg_instnuid;    // number of unit ids of the instance
extern int32_t dg_instpid;     // process id of the instance
extern int32_t dg_instmver;    // lowest micro version over the units (16 bits)

// The target-numbering mode as the transport and configuration code read it:
// -1 (not known) counts as 1.
inline int dg_fctbl() {
    return dg_fctblno < 0 ? 1 : dg_fctblno;
}

// Test seam: every cached value back to -1 (unknown).
void dgctl_reset();

// Process-wide state of the instance side.
struct dg_mgrstate {
    int promod;           // 1 when TULVMPROMOD was set at start-up (dg_init)
    uint32_t instflags;   // DBG_IF_CAPLUNM from the start-up; the handler adds
                          // DBG_IF_CFGQRY|DBG_IF_CAPLUNM once a unit shows it
    bool shutting;        // an inline shutdown has run
    int (*raisefn)(int);  // raises a signal in the instance (test seam)
};
extern dg_mgrstate dg_mgr;

// Test seam: clears the instance-side state (promod 0, flags 0, not shutting
// down, raise = ::raise).
void dgmgr_reset();
