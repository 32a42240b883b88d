/*
 * Answers one known name with an IPv4 entry in static storage that each match overwrites; the
 * entry's h_name and h_aliases stay null.
 */
#include "tests/support/fake_host.h"

#include <arpa/inet.h>

#include <cstring>

hostent* fakehost_v4(const char* name, const char* known, const char* addr) {
    static hostent h;
    static char* list[2];
    static in_addr a;
    if (std::strcmp(name, known) != 0) return nullptr;
    inet_pton(AF_INET, addr, &a);
    list[0] = reinterpret_cast<char*>(&a);
    list[1] = nullptr;
    h.h_addrtype = AF_INET;
    h.h_length = 4;
    h.h_addr_list = list;
    return &h;
}
