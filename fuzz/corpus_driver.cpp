// Runs a harness without libFuzzer: every file of the corpus folder once,
// then a fixed number of changed copies of each (bits flipped, bytes set to
// edge values, cut short, stretched, spliced with another file), from a fixed
// seed so that every run feeds the same inputs. Used by ctest as the
// regression run of each harness; the README says how to fuzz for longer.
//
//   <harness> <corpus folder> [changed copies per file]
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"

namespace {

uint64_t rng = 0x9E3779B97F4A7C15ULL;
uint64_t next() {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return rng;
}

std::vector<uint8_t> change(const std::vector<uint8_t>& in, const std::vector<uint8_t>& other) {
    std::vector<uint8_t> v = in;
    const int steps = 1 + static_cast<int>(next() % 4);
    for (int s = 0; s < steps; ++s) {
        const size_t at = v.empty() ? 0 : next() % v.size();
        switch (next() % 6) {
            case 0:
                if (!v.empty()) v[at] ^= static_cast<uint8_t>(1u << (next() % 8));
                break;
            case 1: {
                static const uint8_t edge[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, '\n', ' ', '#'};
                if (!v.empty()) v[at] = edge[next() % sizeof edge];
                break;
            }
            case 2:
                v.resize(at);
                break;
            case 3:
                v.insert(v.begin() + static_cast<long>(at), 1 + next() % 64,
                         static_cast<uint8_t>(next()));
                break;
            case 4:
                if (!other.empty()) {
                    const size_t from = next() % other.size();
                    v.resize(at);
                    v.insert(v.end(), other.begin() + static_cast<long>(from), other.end());
                }
                break;
            default:
                // a 32-bit field set to an edge value: counts and lengths
                if (v.size() >= 4) {
                    static const uint32_t words[] = {0,          1,    0x7FFFFFFF, 0x80000000,
                                                     0xFFFFFFFF, 1024, 4096,       65536};
                    const uint32_t w = words[next() % 8];
                    const size_t p = (at / 4) * 4;
                    if (p + 4 <= v.size())
                        for (int i = 0; i < 4; ++i) v[p + i] = static_cast<uint8_t>(w >> (8 * i));
                }
                break;
        }
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus folder> [changed copies per file]\n", argv[0]);
        return 2;
    }
    const int copies = argc > 2 ? std::atoi(argv[2]) : 200;
    std::vector<std::string> names;
    if (DIR* d = opendir(argv[1])) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(std::string(argv[1]) + "/" + e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        std::fprintf(stderr, "%s: no corpus in %s\n", argv[0], argv[1]);
        return 2;
    }
    std::vector<std::vector<uint8_t>> seeds;
    for (const auto& n : names) {
        std::ifstream f(n, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    long runs = 0;
    for (const auto& s : seeds) {
        LLVMFuzzerTestOneInput(s.data(), s.size());
        ++runs;
    }
    for (size_t i = 0; i < seeds.size(); ++i)
        for (int c = 0; c < copies; ++c) {
            const std::vector<uint8_t> v = change(seeds[i], seeds[next() % seeds.size()]);
            LLVMFuzzerTestOneInput(v.data(), v.size());
            ++runs;
        }
    std::printf("%s: %zu corpus files, %ld inputs run\n", argv[0], seeds.size(), runs);
    return 0;
}
