// The one entry every harness here defines: libFuzzer calls it with each
// input it makes up, the corpus driver (corpus_driver.cpp) with each file of
// a checked-in corpus and a fixed number of changed copies of them. A harness
// returns 0; a fault shows as a crash or a sanitizer report.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
