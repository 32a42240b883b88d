// The one entry every harness here defines: libFuzzer calls it with each
// input it makes up, the corpus driver (corpus_driver.cpp) with each file of
// a checked-in corpus and a fixed number of changed copies of them. A harness
// returns 0; a fault shows as a crash or a sanitizer report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A harness whose own set-up failed would run nothing and still pass: it
// stops the run instead.
[[noreturn]] inline void fuzz_setupfailed(const char* what) {
    std::fprintf(stderr, "fuzz harness set-up failed: %s\n", what);
    std::abort();
}
