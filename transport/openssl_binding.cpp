// Run-time binding of the encryption library: two dlopen calls, a version
// check and one pass over a table of entry points, with shims for the names
// that newer libraries keep only as macros.
#include "transport/openssl_binding.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/debug_log.h"

openssl_fp g_fp;

namespace {

const char TAG[] = "[openssl_dll]";
const char PFX[] = "[openssl_dll][openssl_dll] ";

// From this version on the clean-up calls are macros or do nothing.
constexpr unsigned long kAutoCleanup = 0x10100000UL;

struct binding_state {
    void* crypto;  // handle of libcrypto, null when not loaded
    void* ssl;     // handle of libssl
    // Targets of the shims.
    int (*init_ssl)(uint64_t, const void*);
    void (*clear_error)();
    bool bound;  // the last openssl_dll succeeded and nothing was unloaded since
};
binding_state bs;

enum class lib : char { L, S };
enum class shim : char {
    none,
    renamed,   // the same function under a newer name
    noop,      // a clean-up that a 1.1.0 or later library does by itself
    clearerr,  // from 1.1.0 on: ERR_clear_error
    init,      // SSL_library_init: OPENSSL_init_ssl(0, NULL)
    optional,  // absence changes nothing
};

struct fp_row {
    const char* name;
    lib from;
    int code;
    size_t off;
    shim kind;
    const char* newname;  // shim::renamed and shim::init: the name to look up instead
};

#define ROW(fn, l, code) \
    { #fn, lib::l, code, offsetof(openssl_fp, f_##fn), shim::none, nullptr }
#define SHIM(fn, l, code, k, nn) \
    { #fn, lib::l, code, offsetof(openssl_fp, f_##fn), shim::k, nn }

// The table of entry points in binding order, with the code of a missing one.
constexpr fp_row kRows[] = {
    ROW(SSL_write, S, -101),
    ROW(SSL_get_error, S, -102),
    ROW(SSL_read, S, -103),
    SHIM(SSL_library_init, S, -105, init, "OPENSSL_init_ssl"),
    ROW(SSL_CTX_new, S, -106),
    ROW(SSL_CTX_set_cipher_list, S, -107),
    ROW(SSL_CTX_set_verify_depth, S, -108),
    ROW(SSL_CTX_load_verify_locations, S, -109),
    ROW(SSL_new, S, -110),
    ROW(SSL_set_bio, S, -111),
    SHIM(SSL_get_peer_certificate, S, -112, renamed, "SSL_get1_peer_certificate"),
    ROW(SSL_connect, S, -113),
    ROW(SSL_get_rbio, S, -114),
    ROW(SSL_get_verify_result, S, -115),
    ROW(SSL_shutdown, S, -116),
    ROW(SSL_CTX_free, S, -119),
    ROW(SSL_get_version, S, -120),
    ROW(DTLSv1_client_method, S, -121),
    SHIM(DTLSv1_2_client_method, S, 0, optional, nullptr),
    SHIM(DTLS_client_method, S, 0, optional, nullptr),
    ROW(SSL_free, S, -122),
    ROW(BIO_new_dgram, L, -201),
    ROW(BIO_ctrl, L, -202),
    ROW(BIO_new, L, -203),
    ROW(BIO_free, L, -204),
    ROW(ASN1_TIME_print, L, -205),
    ROW(RAND_poll, L, -206),
    ROW(RAND_status, L, -207),
    ROW(RAND_seed, L, -208),
    SHIM(ERR_free_strings, L, -210, noop, nullptr),
    ROW(X509_NAME_oneline, L, -212),
    ROW(X509_get_subject_name, L, -213),
    ROW(X509_get_issuer_name, L, -214),
    ROW(BIO_s_mem, L, -215),
    SHIM(SSLeay, L, -216, renamed, "OpenSSL_version_num"),
    ROW(X509_cmp_current_time, L, -217),
    ROW(CONF_modules_unload, L, -218),
    SHIM(EVP_cleanup, L, -219, noop, nullptr),
    SHIM(ENGINE_cleanup, L, -220, noop, nullptr),
    SHIM(CRYPTO_cleanup_all_ex_data, L, -221, noop, nullptr),
    SHIM(ERR_remove_state, L, -222, clearerr, nullptr),
    SHIM(ERR_remove_thread_state, L, -223, clearerr, nullptr),
    ROW(CONF_modules_finish, L, -229),
    SHIM(CONF_modules_free, L, -230, noop, nullptr),
    ROW(X509_free, L, -231),
    ROW(SSL_CIPHER_get_version, S, -301),
    ROW(SSL_get_current_cipher, S, -302),
    ROW(SSL_CIPHER_get_name, S, -303),
    ROW(SSL_CTX_ctrl, S, -304),
    ROW(X509_get0_notBefore, L, -305),
    ROW(X509_get0_notAfter, L, -306),
    ROW(X509_check_host, L, -307),
    ROW(X509_check_ip_asc, L, -308),
};
#undef ROW
#undef SHIM
static_assert(sizeof kRows / sizeof kRows[0] == sizeof(openssl_fp) / sizeof(void*));

void noop_cleanup() {}
int shim_library_init() {
    return bs.init_ssl(0, nullptr);
}
void shim_remove_state(unsigned long) {
    bs.clear_error();
}
void shim_remove_thread_state(const void*) {
    bs.clear_error();
}

void setslot(size_t off, void* fn) {
    std::memcpy(reinterpret_cast<char*>(&g_fp) + off, &fn, sizeof fn);
}

void* sym(lib from, const char* name) {
    void* h = from == lib::L ? bs.crypto : bs.ssl;
    return h != nullptr ? dlsym(h, name) : nullptr;
}

// Binds one row; false when it stays unbound.
bool bindrow(const fp_row& r, unsigned long version) {
    void* fn = sym(r.from, r.name);
    switch (r.kind) {
        case shim::none:
        case shim::optional:
            break;
        case shim::renamed:
            if (fn == nullptr) fn = sym(r.from, r.newname);
            break;
        case shim::init:
            if (fn == nullptr) {
                void* init = sym(r.from, r.newname);
                if (init != nullptr) {
                    std::memcpy(&bs.init_ssl, &init, sizeof init);
                    fn = reinterpret_cast<void*>(&shim_library_init);
                }
            }
            break;
        case shim::noop:
            if (fn == nullptr && version >= kAutoCleanup)
                fn = reinterpret_cast<void*>(&noop_cleanup);
            break;
        case shim::clearerr:
            if (version >= kAutoCleanup) {
                void* clr = sym(lib::L, "ERR_clear_error");
                std::memcpy(&bs.clear_error, &clr, sizeof clr);
                fn = nullptr;
                if (clr != nullptr) {
                    fn = std::strcmp(r.name, "ERR_remove_state") == 0
                             ? reinterpret_cast<void*>(&shim_remove_state)
                             : reinterpret_cast<void*>(&shim_remove_thread_state);
                }
            }
            break;
    }
    setslot(r.off, fn);
    return fn != nullptr;
}

void logmissing(const char* name) {
    char upper[64];
    size_t i = 0;
    for (; name[i] != '\0' && i + 1 < sizeof upper; ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    upper[i] = '\0';
    dg_logf("%sERROR : GetProcAddress(%s) failed.\n", PFX, upper);
}

// Owned by root or by the instance's user, and writable by nobody else.
bool trusted(const struct stat& sb) {
    return (sb.st_uid == 0 || sb.st_uid == geteuid()) && (sb.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A directory from which code may be loaded: absolute, a directory, trusted.
bool safedir(const char* dir) {
    struct stat sb;
    if (dir[0] != '/' || stat(dir, &sb) != 0 || !S_ISDIR(sb.st_mode)) return false;
    return trusted(sb);
}

enum : int { LIB_MISSING = -2, LIB_REFUSED = -1 };

// A library file of dir opened for loading: judged where its symbolic links
// lead, the file and the directory that holds it both trusted. Both are
// judged through the descriptors they were opened by (the file without
// following a link), and the file is later loaded through its descriptor,
// so nothing swapped in between judging and loading is ever loaded. The
// descriptor (O_PATH), LIB_MISSING for a file that is not there (loading it
// fails with its own line), or LIB_REFUSED. real gets the path judged.
int openlib(const char* dir, const char* file, char* real, size_t realsz) {
    char path[MAX_DLL_DIR_LENG + 64];
    std::snprintf(path, sizeof path, "%s/%s", dir, file);
    std::snprintf(real, realsz, "%.*s", static_cast<int>(realsz > 0 ? realsz - 1 : 0), path);
    char resolved[PATH_MAX];
    if (realpath(path, resolved) == nullptr) return errno == ENOENT ? LIB_MISSING : LIB_REFUSED;
    std::snprintf(real, realsz, "%s", resolved);
    char* slash = std::strrchr(resolved, '/');
    if (slash == nullptr || slash[1] == '\0') return LIB_REFUSED;
    char base[NAME_MAX + 1];
    std::snprintf(base, sizeof base, "%s", slash + 1);
    *(slash == resolved ? slash + 1 : slash) = '\0';
    const int dfd = open(resolved, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return LIB_REFUSED;
    struct stat sb;
    const bool dirok = fstat(dfd, &sb) == 0 && S_ISDIR(sb.st_mode) && trusted(sb);
    const int fd = dirok ? openat(dfd, base, O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
    close(dfd);
    if (fd < 0) return LIB_REFUSED;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || !trusted(sb)) {
        close(fd);
        return LIB_REFUSED;
    }
    return fd;
}

// True when an object already loaded bears this name: the dynamic linker
// would hand it back for the name without opening anything.
bool nametaken(const char* name) {
    struct probe {
        const char* name;
        bool found;
    } p{name, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* arg) {
            auto* q = static_cast<probe*>(arg);
            if (info->dlpi_name != nullptr && std::strcmp(info->dlpi_name, q->name) == 0)
                q->found = true;
            return q->found ? 1 : 0;
        },
        &p);
    return p.found;
}

// Loads the file open at fd through its descriptor's name. The name
// /proc/self/fd/N outlives the descriptor in the linker's list of loaded
// objects (a library may keep itself loaded), so a number whose name is
// already taken is first moved to another.
void* loadfd(int fd) {
    int use = fd;
    char name[64];
    for (int tries = 0; tries < 64; ++tries) {
        std::snprintf(name, sizeof name, "/proc/self/fd/%d", use);
        if (!nametaken(name)) break;
        const int next = fcntl(use, F_DUPFD_CLOEXEC, use + 1);
        if (use != fd) close(use);
        if (next < 0) return nullptr;
        use = next;
    }
    void* h = nametaken(name) ? nullptr : dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (use != fd) close(use);
    return h;
}

void trace(int level, const char* fmt, const char* arg) {
    if (dg_tracing()) dg_trace(level, DG_CAT_ALL, DG_CAT_END, fmt, arg);
}

// Loads one library from dir (null: default search), from dir through fd
// when openlib opened it (LIB_MISSING: it is not there); 0 or the failure
// code.
int loadlib(const char* dir, const char* file, int fd, void** handle, int dircode, int defcode) {
    if (dir == nullptr) {
        *handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
        if (*handle == nullptr) {
            dg_logf("%sERROR : LoadLibrary / dlopen (%s) failed.\n", PFX, file);
            return defcode;
        }
    } else {
        char path[MAX_DLL_DIR_LENG + 64];
        std::snprintf(path, sizeof path, "%s/%s", dir, file);
        int len = static_cast<int>(std::strlen(path));
        *handle = fd >= 0 ? loadfd(fd) : nullptr;
        if (*handle == nullptr) {
            if (len < 1024)
                dg_logf("%sERROR : LoadLibraryEx / dlopen (%d) (%s) failed.\n", PFX, len, path);
            else
                dg_logf("%sERROR : LoadLibraryEx / dlopen failed. (%d)\n", PFX, len);
            return dircode;
        }
    }
    trace(4, "[openssl_dll][openssl_dll] (%s) Open OK.\n", file);
    return 0;
}

int bindall() {
    const char* dir = std::getenv("TULVM_ENC_OPENSSL");
    if (dir != nullptr) {
        int len = static_cast<int>(std::strlen(dir));
        if (dg_tracing()) {
            if (len < 1024)
                dg_trace(5, DG_CAT_ALL, DG_CAT_END, "%sTULVM_ENC_OPENSSL (%d) (%s)\n", PFX, len,
                         dir);
            else
                dg_trace(5, DG_CAT_ALL, DG_CAT_END, "%sTULVM_ENC_OPENSSL (%d)\n", PFX, len);
        }
        if (len > MAX_DLL_DIR_LENG) {
            dg_logf("%sERROR : Path Length failed. (%d)\n", PFX, len);
            return -1;
        }
        if (!safedir(dir)) {
            if (len < 1024)
                dg_logf(
                    "%sERROR : TULVM_ENC_OPENSSL (%s) is not an absolute directory owned by "
                    "root or by the instance's user that no one else may write; no library is "
                    "loaded from it.\n",
                    PFX, dir);
            else
                dg_logf(
                    "%sERROR : TULVM_ENC_OPENSSL is not an absolute directory owned by root or "
                    "by the instance's user that no one else may write; no library is loaded "
                    "from it.\n",
                    PFX);
            return -22;
        }
        const char* libs[] = {OSSL_CRYPTO_LIB, OSSL_SSL_LIB};
        // Both are judged before either is loaded, and each is loaded
        // through the descriptor it was judged by.
        struct fdpair {
            int fd[2] = {LIB_MISSING, LIB_MISSING};
            ~fdpair() {
                for (int f : fd)
                    if (f >= 0) close(f);
            }
        } fds;
        for (int i = 0; i < 2; ++i) {
            char real[PATH_MAX];
            fds.fd[i] = openlib(dir, libs[i], real, sizeof real);
            if (fds.fd[i] != LIB_REFUSED) continue;
            if (std::strlen(real) < 1024)
                dg_logf(
                    "%sERROR : %s (%s) is not a file owned by root or by the instance's user "
                    "in such a directory, or others may write it; it is not loaded.\n",
                    PFX, libs[i], real);
            else
                dg_logf(
                    "%sERROR : %s is not a file owned by root or by the instance's user in such "
                    "a directory, or others may write it; it is not loaded.\n",
                    PFX, libs[i]);
            return i == 0 ? -22 : -21;
        }
        if (int rc = loadlib(dir, OSSL_CRYPTO_LIB, fds.fd[0], &bs.crypto, -22, -12); rc != 0)
            return rc;
        if (int rc = loadlib(dir, OSSL_SSL_LIB, fds.fd[1], &bs.ssl, -21, -11); rc != 0) return rc;
    } else {
        trace(4, "%sTULVM_ENC_OPENSSL (NULL)\n", PFX);
        if (int rc = loadlib(nullptr, OSSL_CRYPTO_LIB, -1, &bs.crypto, -22, -12); rc != 0)
            return rc;
        if (int rc = loadlib(nullptr, OSSL_SSL_LIB, -1, &bs.ssl, -21, -11); rc != 0) return rc;
    }

    const fp_row* version_row = nullptr;
    for (const fp_row& r : kRows)
        if (r.off == offsetof(openssl_fp, f_SSLeay)) version_row = &r;
    if (!bindrow(*version_row, 0)) {
        dg_logf("%sERROR : GetProcAddress(SSLEAY) failed.\n", PFX);
        return -216;
    }
    unsigned long version = g_fp.f_SSLeay();
    if (dg_tracing())
        dg_trace(4, DG_CAT_ALL, DG_CAT_END, "%sLoad DLL Version (%lX)\n", PFX, version);
    if (version < OSSL_VERSION_FLOOR) {
        dg_logf("%sERROR : OpenSSL Version failed.\n", PFX);
        return -31;
    }

    for (const fp_row& r : kRows) {
        if (&r == version_row || r.kind == shim::optional) continue;
        if (!bindrow(r, version)) {
            logmissing(r.name);
            return r.code;
        }
    }
    for (const fp_row& r : kRows)
        if (r.kind == shim::optional) bindrow(r, version);
    if (g_fp.f_DTLS_client_method == nullptr) {
        g_fp.f_DTLS_client_method = g_fp.f_DTLSv1_client_method;
        trace(4, "%sProbably OpenSSL1.0.1 was linked.\n", PFX);
    }
    trace(4, "%sOpenSSL DLL Loading OK.\n", PFX);
    return 0;
}

}  // namespace

void ossl_trcin(const char* tag, const char* name) {
    if (dg_tracing()) dg_trace(5, DG_CAT_ALL, DG_CAT_END, "%s[%s] >>>>>>>>>>\n", tag, name);
}

void ossl_trcout(const char* tag, const char* name, long rc) {
    if (dg_tracing())
        dg_trace(5, DG_CAT_ALL, DG_CAT_END, "%s[%s] <<<<<<<<<< (%ld)\n", tag, name, rc);
}

int openssl_dll() {
    ossl_trcin(TAG, "openssl_dll");
    int rc = bindall();
    bs.bound = rc == 0;
    if (rc < 0) dg_logf("%sERROR : Failed to initiate DTLS environment.\n", PFX);
    ossl_trcout(TAG, "openssl_dll", rc);
    return rc;
}

int openssl_dll_free() {
    ossl_trcin(TAG, "openssl_dll_free");
    if (bs.ssl != nullptr) dlclose(bs.ssl);
    if (bs.crypto != nullptr) dlclose(bs.crypto);
    bs.ssl = nullptr;
    bs.crypto = nullptr;
    bs.bound = false;
    ossl_trcout(TAG, "openssl_dll_free", 0);
    return 0;
}

int openssl_dll_loaded() {
    return bs.bound ? 1 : 0;
}

void openssl_binding_reset() {
    if (bs.ssl != nullptr) dlclose(bs.ssl);
    if (bs.crypto != nullptr) dlclose(bs.crypto);
    bs = binding_state{};
    g_fp = openssl_fp{};
}
