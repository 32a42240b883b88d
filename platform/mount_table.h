// The mount table of the host: every mounted file system with its mount
// point, type and source, read from /proc/self/mountinfo (below the device
// root of platform/device_names.h). Blanks, tabs, newlines and backslashes
// that the kernel writes as octal escapes are decoded; paths are kept whole.
// Also the child-process pipe for other callers lives in child_pipe.h.
#pragma once

#include <string>
#include <string_view>

struct mntpt_ent {
    std::string path;    // mount point
    std::string fstype;  // file-system type
    std::string source;  // mount source ("/dev/sdb1", "tmpfs", ...)
};

// Loads the table once (no effect while it is loaded). The number of mounts,
// 0 when the file cannot be read (the table is then loaded and empty).
int mntpt_load();
// Forgets the table: the next use reads it again (after a mount or unmount).
void mntpt_free();
// The next mount after prev (null: the first), in the kernel's order; null at
// the end. Loads the table when needed.
const mntpt_ent* mntpt_next(const mntpt_ent* prev);
// The mount on exactly that directory (the last one when mounts are stacked),
// or null. The path is compared as given (no trailing '/', except "/").
const mntpt_ent* mntpt_find(const char* path);
// The mount holding path: the longest mount point that is path or one of its
// parent directories (whole components); null when none.
const mntpt_ent* mntpt_of(const char* path);

// Does path lie at or below the directory dir (whole components)? Both are
// absolute, dir without a trailing '/' except "/".
bool mntpt_below(const std::string& path, const std::string& dir);

// One line of mountinfo into e. true when it has the fields of a mount.
bool mntpt_parse(std::string_view line, mntpt_ent* e);
// A mountinfo field with its octal escapes (\040 ...) decoded.
std::string mntpt_decode(std::string_view field);
