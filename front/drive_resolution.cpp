// Drive resolution: this build has no inquiry path to the disks yet, so a
// drive text is never resolved. It fails with a clear message instead of
// guessing a device.
#include "front/drive_resolution.h"

#include <cstring>

#include "front/command_loop.h"
#include "platform/debug_log.h"
#include "protocol/exit_codes.h"

int getdevldev(char* devtext, int32_t*, int32_t*, devtarget_rec*) {
    int n = static_cast<int>(strnlen(devtext, 64));
    dg_logf("getdevldev: resolving a drive(%.*s) is not supported in this build.\n", n, devtext);
    ctl_errf("Could not resolve this device(%.*s): drives are not supported in this build.\n", n,
             devtext);
    return EX_ENODEV;
}
