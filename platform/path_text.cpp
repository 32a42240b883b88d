// Path text operations: separator searches that accept '\\' and '/' alike, and
// the reader of the number inside a device path.
#include "platform/path_text.h"

#include <cctype>
#include <cstdint>
#include <cstring>

char* strchrsep(const char* text, int ch) {
    if (text == nullptr) return nullptr;
    for (const char* p = text; *p != '\0'; ++p) {
        // A slash matches whatever ch is, so passing '\\' finds either separator.
        if (*p == static_cast<char>(ch) || *p == '/') return const_cast<char*>(p);
    }
    return nullptr;
}

char* strrchrsep(const char* text, int ch) {
    if (text == nullptr) return nullptr;
    const char* last = nullptr;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == static_cast<char>(ch) || *p == '/') last = p;
    }
    return const_cast<char*>(last);
}

const char* pathsep(const char* dir) {
    // A null or empty dir yields "/", so a name joined to it becomes an absolute path.
    size_t n = dir != nullptr ? std::strlen(dir) : 0;
    return n > 0 && (dir[n - 1] == '\\' || dir[n - 1] == '/') ? "" : "/";
}

namespace {
struct path_state {
    char copy[101];
};
path_state g_path;
}  // namespace

int getdevnum(const char* path, const char** rest, const char** base) {
    if (rest == nullptr) return -1;
    *rest = nullptr;
    if (path == nullptr) return -1;

    // strncpy adds no terminator when path has 100 or more characters; the next line does.
    std::strncpy(g_path.copy, path, sizeof(g_path.copy) - 1);
    g_path.copy[sizeof(g_path.copy) - 1] = '\0';

    char* p = g_path.copy;
    while (*p != '\0' && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p == '\0') return -1;

    // 64 bits wide, so the step past INT32_MAX is caught before it can overflow.
    int64_t value = 0;
    char* q = p;
    for (; std::isdigit(static_cast<unsigned char>(*q)); ++q) {
        value = value * 10 + (*q - '0');
        // A run that no longer fits is no device number.
        if (value > INT32_MAX) return -1;
    }
    // Offsets in the copy equal offsets in path, so "/dev/st12n" returns 12 with *rest at "n" and
    // the copy cut to "/dev/st12".
    if (*q != '\0') {
        *rest = path + (q - g_path.copy);
        *q = '\0';
    }
    if (base != nullptr) {
        // Runs after the cut: "/d1/st2" stops at the first number, giving base "d1", not "st2".
        const char* sep = strrchrsep(g_path.copy, '\\');
        *base = sep != nullptr ? sep + 1 : g_path.copy;
    }
    return static_cast<int>(value);
}
