// Byte-order conversion of remote datagrams from a host of the other order.
#include "protocol/remote_datagram.h"

#include <cstddef>

namespace {

void swap2(uint8_t* p) {
    uint8_t t = p[0];
    p[0] = p[1];
    p[1] = t;
}

void swap4(uint8_t* p) {
    uint8_t a = p[0], b = p[1];
    p[0] = p[3];
    p[1] = p[2];
    p[2] = b;
    p[3] = a;
}

}  // namespace

// Reversal is its own inverse, so a second call on the same header would bring the foreign order
// back. It has to run before cmr_bodyswap, whose cls must already read correctly.
void cmr_hdrswap(cmr_msghdr* h) {
    auto* m = reinterpret_cast<uint8_t*>(h);
    swap4(m + offsetof(cmr_msghdr, cls));
    swap4(m + offsetof(cmr_msghdr, rc));
    swap4(m + offsetof(cmr_msghdr, datalen));
}

void cmr_bodyswap(uint8_t* msg, int len, int32_t cls) {
    if (cls == 0) return;  // no row names class 0; unused slots hold 0
    for (const cmr_swaprow& row : cmr_swaptbl) {
        bool hit = false;
        for (int32_t c : row.cls) hit = hit || c == cls;
        if (!hit) continue;
        for (int i = 0; i < row.nfields; ++i) {
            const cmr_swapfield& f = row.fields[i];
            // A field may end exactly at len: unitid at 284 needs len 288, and at 287 it is
            // skipped.
            if (f.off + f.width > len) continue;
            if (f.width == 4)
                swap4(msg + f.off);
            else
                swap2(msg + f.off);
        }
        // A class stands in one row only, so the search can end here.
        return;
    }
}
