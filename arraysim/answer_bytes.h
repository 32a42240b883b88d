// Numbers and texts of the request and answer areas as the array tables read
// and write them: numbers big-endian over n bytes, texts in fixed-width,
// NUL-padded fields.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace asim_bytes {

inline uint32_t be(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Writes the low n bytes of v (up to 8: some answers carry 64-bit sizes).
inline void put(uint8_t* p, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// The text of a field of width bytes, up to its first NUL.
inline std::string text(const uint8_t* p, int width) {
    return std::string(reinterpret_cast<const char*>(p),
                       strnlen(reinterpret_cast<const char*>(p), width));
}

// Writes s into a field of width bytes, cut at the width; the caller's
// zeroed field supplies the padding.
inline void puttext(uint8_t* p, const std::string& s, int width) {
    std::memcpy(p, s.data(), std::min<size_t>(s.size(), static_cast<size_t>(width)));
}

}  // namespace asim_bytes
