// A one-name host table for tests that replace the system host look-up:
//
//   hostent* lookup(const char* name) { return fakehost_v4(name, "alpha", "192.0.2.5"); }
#pragma once

#include <netdb.h>

// The IPv4 entry of addr when name equals known, else nullptr. The entry is
// static, as with gethostbyname: valid until the next call.
hostent* fakehost_v4(const char* name, const char* known, const char* addr);
