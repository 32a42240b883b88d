// The user file reader of the array authentication over any file content
// and length: the file an attacker with write access to the user folder, or
// a half-written file after a crash, leaves behind.
#include <cstdio>
#include <cstring>

#include "fuzz/fuzz_target.h"
#include "model/user_files.h"
#include "platform/command_log.h"
#include "platform/debug_log.h"
#include "tests/support/temp_root.h"

namespace {

int quiet(const char*) {
    return 0;
}

constexpr int kSerial = 64034;

struct setup {
    tmproot root;
    char path[USRAUTH_PATHLEN] = "";
    bool ok = false;
    setup() {
        dg_sethooks(quiet, quiet);
        cmdlog_reset();
        // the folder as the instance makes it; one write tells where the
        // reader looks
        usrauth_rec rec{};
        rec.serial = kSerial;
        ok = usrfile_mkdir() == 0 &&
             usrfile_write(kSerial, &rec, USRAUTH_FILESIZE) == USRAUTH_FILESIZE &&
             usrfile_path(kSerial, path) == 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static setup s;
    if (!s.ok) fuzz_setupfailed("no user file to start from");
    FILE* f = std::fopen(s.path, "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    usrauth_rec rec{};
    usrfile_read(kSerial, &rec, USRAUTH_FILESIZE);
    return 0;
}
