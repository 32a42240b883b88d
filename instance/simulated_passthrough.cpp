// Simulated backend of the pass-through: "SIM:<serial>:<ldev>" reaches the
// command device of the in-process simulated array (arraysim/).
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "arraysim/simulated_array.h"
#include "instance/simulated_arrays.h"
#include "transport/scsi_passthrough.h"

namespace {

constexpr char PREFIX[] = "SIM:";
constexpr size_t PREFIXLEN = sizeof PREFIX - 1;

// A decimal field of 1..10 digits up to the terminator; -1 otherwise.
int64_t field(const char* p, const char* end) {
    if (p == end || end - p > 10) return -1;
    int64_t v = 0;
    for (; p != end; ++p) {
        if (*p < '0' || *p > '9') return -1;
        v = v * 10 + (*p - '0');
    }
    return v <= INT32_MAX ? v : -1;
}

int sim_claims(const char* name) {
    return std::strncmp(name, PREFIX, PREFIXLEN) == 0 ? 1 : 0;
}

int sim_open(const char* name, intptr_t* ctx) {
    const char* s = name + PREFIXLEN;
    const char* colon = std::strchr(s, ':');
    const int64_t serial = colon ? field(s, colon) : -1;
    const int64_t ldev = colon ? field(colon + 1, colon + 1 + std::strlen(colon + 1)) : -1;
    if (serial < 0 || ldev < 0) {
        errno = ENOENT;
        return -1;
    }
    const int dev = asim_findcmddev(static_cast<int32_t>(serial), static_cast<int32_t>(ldev));
    if (dev < 0) {
        errno = ENOENT;
        return -1;
    }
    *ctx = dev;
    return 0;
}

void sim_close(intptr_t) {}

int sim_exec(intptr_t ctx, scsi_req* r, int* oserr) {
    uint32_t got = 0;
    const uint32_t status =
        asim_scsi(static_cast<int>(ctx), r->cdb, static_cast<int>(r->cdblen),
                  (r->flags & SCSI_REQ_IN) ? 1 : 0, static_cast<uint8_t*>(r->data), r->len,
                  &r->xfer, r->sense, &got);
    if (status == SCSI_ST_NOCONN) {
        // The array went away under an open handle: as a vanished disk.
        errno = ENXIO;
        *oserr = SCSIPT_OS_NOCONN;
        return -1;
    }
    r->scsistat = status;
    r->sensegot = got;
    return 0;
}

}  // namespace

const scsipt_backend scsipt_sim_backend = {"sim",     sim_claims, sim_open,
                                           sim_close, sim_exec,   nullptr};
