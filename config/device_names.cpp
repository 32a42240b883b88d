// Hash index of the device names on the main group list (see device_names.h).
#include "config/device_names.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "model/config_queries.h"
#include "model/config_records.h"

namespace {

// Open addressing over a power-of-two table of name pointers (null: free
// slot), kept at most half full. Names are never removed.
struct name_index {
    const char** slots = nullptr;
    size_t cap = 0;  // 0: no index
    size_t used = 0;
};

name_index idx;

size_t hashof(const char* s) {
    uint64_t h = 1469598103934665603ULL;  // FNV-1a
    for (; *s != '\0'; ++s) {
        h ^= static_cast<unsigned char>(*s);
        h *= 1099511628211ULL;
    }
    return static_cast<size_t>(h);
}

// The slot holding name, or the free slot where it belongs.
const char** slotof(const char** slots, size_t cap, const char* name) {
    size_t i = hashof(name) & (cap - 1);
    while (slots[i] != nullptr && std::strcmp(slots[i], name) != 0) i = (i + 1) & (cap - 1);
    return &slots[i];
}

// Moves the names to a table of cap slots: false (index unchanged) when
// there is no memory for it.
bool regrow(size_t cap) {
    auto* fresh = static_cast<const char**>(std::calloc(cap, sizeof(const char*)));
    if (fresh == nullptr) return false;
    for (size_t i = 0; i < idx.cap; ++i)
        if (idx.slots[i] != nullptr) *slotof(fresh, cap, idx.slots[i]) = idx.slots[i];
    std::free(idx.slots);
    idx.slots = fresh;
    idx.cap = cap;
    return true;
}

// Adds a name; false when the table could not grow (the index is then gone).
bool insert(const char* name) {
    if ((idx.used + 1) * 2 > idx.cap && !regrow(idx.cap * 2)) {
        devnames_close();
        return false;
    }
    const char** s = slotof(idx.slots, idx.cap, name);
    if (*s == nullptr) {
        *s = name;
        ++idx.used;
    }
    return true;
}

}  // namespace

int devnames_open() {
    devnames_close();
    if (!regrow(64)) return -1;
    cfggrp* head = cfg_grphead();
    for (cfggrp* g = head->next; g != head; g = g->next)
        for (cfgdev* d = g->devs.next; d != &g->devs; d = d->next)
            if (!insert(d->name)) return -1;
    return 0;
}

void devnames_close() {
    std::free(idx.slots);
    idx = name_index{};
}

bool devnames_taken(const char* name) {
    if (idx.cap == 0) return tulvmcfg_finddev_main(name) != nullptr;
    return name != nullptr && *slotof(idx.slots, idx.cap, name) != nullptr;
}

void devnames_add(const char* name) {
    if (idx.cap != 0 && name != nullptr) insert(name);
}
