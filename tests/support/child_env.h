// The part of the test's own environment that every program a test starts
// keeps: the sanitizer options, so that a sanitized tulvmd, arraysim or
// command writes its reports where the sanitized suite collects them instead
// of to a standard error that nobody reads. Empty in a plain run.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

inline void child_keepenv(std::vector<std::string>* envs) {
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* v = std::getenv(name)) envs->push_back(std::string(name) + "=" + v);
    }
}
