// The command device's block decoders and answer checks: an identification
// block decoded as read from an array, and a command block answer checked
// against the request it was built from (the request, the unit's settings
// and the answer all taken from the input).
#include <cstring>

#include "fuzz/fuzz_target.h"
#include "platform/debug_log.h"
#include "protocol/command_bodies.h"
#include "protocol/command_device_blocks.h"
#include "transport/command_block.h"
#include "transport/identification_block.h"

namespace {

int quiet(const char*) {
    return 0;
}

// Copies the next n bytes of the input into out (zeros past its end).
void take(const uint8_t*& p, const uint8_t* end, void* out, size_t n) {
    const size_t have = static_cast<size_t>(end - p) < n ? static_cast<size_t>(end - p) : n;
    std::memset(out, 0, n);
    std::memcpy(out, p, have);
    p += have;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        dg_sethooks(quiet, quiet);
        return true;
    }();
    (void)once;
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    uint8_t sel[4];
    take(p, end, sel, sizeof sel);
    if (sel[0] & 1) {
        cmddev_idblk blk;
        take(p, end, &blk, sizeof blk);
        cmdid_info info{};
        int why = 0;
        cmdidblk_decode(&blk, &info, &why);
        return 0;
    }
    cmdblk_unit u{};
    u.datatype = sel[1] & 1;
    u.mixport = (sel[1] >> 1) & 1;
    u.alpa = sel[2] == 0xFE ? -1 : sel[2];
    static const int32_t modes[] = {0, 1, 2, 3, 4, 100, -1, 7};
    u.mode = modes[sel[3] & 7];
    lcmd_body req;
    take(p, end, &req, sizeof req);
    cmddev_blk ans;
    take(p, end, &ans, sizeof ans);
    cmddev_blk blk{};
    cmdblk_enc enc{};
    const int path = (sel[1] >> 2) % 3;
    if (cmdblk_encode(&req, u, path, 64034, &blk, &enc) != 0) return 0;
    int conflict = 0;
    if (cmdblk_check(&req, enc, &ans, &conflict) == 0) {
        cmdblk_ansport(enc, &ans);
        cmdblk_anslunv(enc, &ans);
        cmdblk_ldevcount(enc, &ans);
        cmdblk_copyback(&req, enc, &ans);
    }
    return 0;
}
