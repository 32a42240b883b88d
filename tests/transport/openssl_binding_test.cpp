// The run-time binding of the encryption library: the directory rules, the
// load order and codes, the version floor, the missing entry points, and the
// shims over a real OpenSSL 3.
#include "transport/openssl_binding.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

// Sets or unsets TULVM_ENC_OPENSSL for a test and puts the old value back.
struct envvar {
    explicit envvar(const char* value) {
        if (const char* old = std::getenv("TULVM_ENC_OPENSSL")) saved_ = old, had_ = true;
        if (value != nullptr)
            setenv("TULVM_ENC_OPENSSL", value, 1);
        else
            unsetenv("TULVM_ENC_OPENSSL");
    }
    ~envvar() {
        if (had_)
            setenv("TULVM_ENC_OPENSSL", saved_.c_str(), 1);
        else
            unsetenv("TULVM_ENC_OPENSSL");
    }
    std::string saved_;
    bool had_ = false;
};

class OpensslBinding : public ::testing::Test {
   protected:
    void SetUp() override { openssl_binding_reset(); }
    void TearDown() override { openssl_binding_reset(); }

    // A private copy of a stub variant (the build tree's mode bits are the
    // builder's umask, not ours to rely on).
    std::string stubdir(const char* variant, bool withssl = true, mode_t mode = 0755) {
        std::string d = root.path(std::string("lib_") + variant);
        fs::create_directory(d);
        fs::path src = fs::path(TULV_OPENSSL_STUBS) / variant;
        fs::copy_file(src / OSSL_CRYPTO_LIB, fs::path(d) / OSSL_CRYPTO_LIB);
        if (withssl) fs::copy_file(src / OSSL_SSL_LIB, fs::path(d) / OSSL_SSL_LIB);
        chmod(d.c_str(), mode);
        return d;
    }

    tmproot root;
    logcap cap;
};

TEST_F(OpensslBinding, FailuresGiveTheirCodeAndTheCommonLine) {
    struct row {
        const char* what;
        const char* variant;
        bool withssl;
        mode_t mode;
        int code;
        const char* line;
    };
    const row rows[] = {
        {"only the crypto library", "v3", false, 0755, -21, "LoadLibraryEx / dlopen ("},
        {"no SSL_CTX_ctrl", "noctxctrl", true, 0755, -304,
         "ERROR : GetProcAddress(SSL_CTX_CTRL) failed.\n"},
        {"version 1.0.0", "old", true, 0755, -31, "ERROR : OpenSSL Version failed.\n"},
        {"group-writable directory", "v3", true, 0775, -22, "is not an absolute directory"},
        {"world-writable directory", "v3", true, 0757, -22, "is not an absolute directory"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        openssl_binding_reset();
        cap.clear();
        std::string dir = stubdir(r.variant, r.withssl, r.mode);
        envvar env(dir.c_str());
        EXPECT_EQ(openssl_dll(), r.code);
        EXPECT_EQ(openssl_dll_loaded(), 0);
        EXPECT_NE(cap.log.find(r.line), std::string::npos) << cap.log;
        EXPECT_NE(cap.log.find("[openssl_dll][openssl_dll] ERROR : Failed to initiate DTLS "
                               "environment.\n"),
                  std::string::npos);
        fs::remove_all(dir);
    }
}

// Library files and their directory must be owned by root or by the
// instance's user and writable by nobody else, judged where links lead.
TEST_F(OpensslBinding, PlantedLibrariesAreRefused) {
    const uid_t other = 65534;
    struct row {
        const char* what;
        std::function<void(const std::string& dir, const std::string& elsewhere)> plant;
        int code;
        const char* line;
    };
    const std::string crypto = OSSL_CRYPTO_LIB;
    const std::string ssl = OSSL_SSL_LIB;
    auto relink = [](const std::string& dir, const std::string& name, const std::string& to) {
        fs::rename(fs::path(dir) / name, fs::path(to) / name);
        fs::create_symlink(fs::path(to) / name, fs::path(dir) / name);
    };
    const row rows[] = {
        {"directory of another user", [&](auto& d, auto&) { chown(d.c_str(), other, 0); }, -22,
         "is not an absolute directory owned by root or by the instance's user"},
        {"crypto library of another user",
         [&](auto& d, auto&) { chown((d + "/" + crypto).c_str(), other, 0); }, -22,
         "ERROR : libcrypto.so.3 ("},
        {"world-writable crypto library",
         [&](auto& d, auto&) { chmod((d + "/" + crypto).c_str(), 0666); }, -22,
         "ERROR : libcrypto.so.3 ("},
        {"group-writable ssl library",
         [&](auto& d, auto&) { chmod((d + "/" + ssl).c_str(), 0664); }, -21,
         "ERROR : libssl.so.3 ("},
        {"ssl library of another group and user",
         [&](auto& d, auto&) { chown((d + "/" + ssl).c_str(), other, other); }, -21,
         "ERROR : libssl.so.3 ("},
        {"link to a world-writable file",
         [&](auto& d, auto& e) {
             relink(d, crypto, e);
             chmod((e + "/" + crypto).c_str(), 0646);
         },
         -22, "ERROR : libcrypto.so.3 ("},
        {"link into a world-writable directory",
         [&](auto& d, auto& e) {
             relink(d, ssl, e);
             chmod(e.c_str(), 01777);
         },
         -21, "ERROR : libssl.so.3 ("},
        {"link to a trusted file", [&](auto& d, auto& e) { relink(d, crypto, e); }, 0, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        openssl_binding_reset();
        cap.clear();
        std::string dir = stubdir("v3");
        std::string elsewhere = root.path("elsewhere");
        fs::create_directory(elsewhere);
        chmod(elsewhere.c_str(), 0755);
        r.plant(dir, elsewhere);
        envvar env(dir.c_str());
        EXPECT_EQ(openssl_dll(), r.code) << cap.log;
        EXPECT_EQ(openssl_dll_loaded(), r.code == 0 ? 1 : 0);
        if (r.code != 0) {
            EXPECT_NE(cap.log.find(r.line), std::string::npos) << cap.log;
        }
        openssl_binding_reset();
        fs::remove_all(dir);
        fs::remove_all(elsewhere);
    }
}

// The library loaded is the file judged: a link re-pointed between the
// judging and the loading (here by the crypto library as it loads, to a
// library in a directory anyone may write) changes nothing.
TEST_F(OpensslBinding, LinkSwappedAfterTheJudgingIsNotFollowed) {
    std::string dir = stubdir("swap");
    std::string trusted = root.path("trusted");
    fs::create_directory(trusted);
    chmod(trusted.c_str(), 0755);
    const fs::path link = fs::path(dir) / OSSL_SSL_LIB;
    fs::rename(link, fs::path(trusted) / OSSL_SSL_LIB);
    fs::create_symlink(fs::path(trusted) / OSSL_SSL_LIB, link);
    // the planted one lacks SSL_CTX_ctrl: binding it would fail with -304
    std::string planted = root.path("planted");
    fs::create_directory(planted);
    fs::copy_file(fs::path(TULV_OPENSSL_STUBS) / "noctxctrl" / OSSL_SSL_LIB,
                  fs::path(planted) / OSSL_SSL_LIB);
    chmod(planted.c_str(), 01777);
    setenv("STUB_SWAP_LINK", link.c_str(), 1);
    setenv("STUB_SWAP_TO", (planted + "/" + OSSL_SSL_LIB).c_str(), 1);
    envvar env(dir.c_str());
    const int rc = openssl_dll();
    unsetenv("STUB_SWAP_LINK");
    unsetenv("STUB_SWAP_TO");
    // the swap really happened
    EXPECT_EQ(fs::read_symlink(link), fs::path(planted) / OSSL_SSL_LIB);
    EXPECT_EQ(rc, 0) << cap.log;
    EXPECT_EQ(openssl_dll_loaded(), 1);
    EXPECT_NE(g_fp.f_SSL_CTX_ctrl, nullptr);

    // Loaded again after an unload, the same names load what is judged now.
    openssl_binding_reset();
    fs::remove(link);
    fs::create_symlink(fs::path(trusted) / OSSL_SSL_LIB, link);
    cap.clear();
    EXPECT_EQ(openssl_dll(), 0) << cap.log;
    EXPECT_NE(g_fp.f_SSL_CTX_ctrl, nullptr);
}

TEST_F(OpensslBinding, MissingEntryPointStopsAfterAllEarlierOnesWereBound) {
    envvar env(stubdir("noctxctrl").c_str());
    ASSERT_EQ(openssl_dll(), -304);
    EXPECT_NE(g_fp.f_SSL_CIPHER_get_name, nullptr);  // the member just before it
    EXPECT_NE(g_fp.f_SSL_write, nullptr);
    EXPECT_EQ(g_fp.f_SSL_CTX_ctrl, nullptr);
    EXPECT_EQ(g_fp.f_X509_get0_notBefore, nullptr);  // binding stopped there
}

TEST_F(OpensslBinding, RelativeDirectoryIsRefusedWithoutLoading) {
    stubdir("v3");
    std::string cwd = fs::current_path();
    fs::current_path(root.dir());
    envvar env("lib_v3");
    int rc = openssl_dll();
    fs::current_path(cwd);
    EXPECT_EQ(rc, -22);
    EXPECT_NE(cap.log.find("TULVM_ENC_OPENSSL (lib_v3) is not an absolute directory"),
              std::string::npos)
        << cap.log;
}

TEST_F(OpensslBinding, PathLengthLimitIs4096Characters) {
    // 4096 characters are tried (and fail as a directory that is not there);
    // 4097 are refused before anything is looked at.
    std::string p4096 = "/" + std::string(4095, 'a');
    {
        envvar env(p4096.c_str());
        EXPECT_EQ(openssl_dll(), -22);
        EXPECT_EQ(cap.log.find("Path Length failed"), std::string::npos);
    }
    cap.clear();
    std::string p4097 = p4096 + "a";
    envvar env(p4097.c_str());
    EXPECT_EQ(openssl_dll(), -1);
    EXPECT_NE(cap.log.find("[openssl_dll][openssl_dll] ERROR : Path Length failed. (4097)\n"),
              std::string::npos)
        << cap.log;
    EXPECT_EQ(cap.log.find("is not an absolute directory"), std::string::npos);
}

TEST_F(OpensslBinding, OldLibraryWithoutFlexibleMethodUsesDtls10Method) {
    envvar env(stubdir("v101").c_str());
    dg_trcctl saved = dg_trcctl_live;
    dg_trcctl_live.flags = DG_TRC_ON;
    dg_trcctl_live.level = 15;
    for (auto& b : dg_trcctl_live.mask) b = 0xFF;
    int rc = openssl_dll();
    dg_trcctl_live = saved;
    ASSERT_EQ(rc, 0) << cap.log;
    EXPECT_EQ(openssl_dll_loaded(), 1);
    EXPECT_EQ(g_fp.f_DTLSv1_2_client_method, nullptr);
    EXPECT_EQ(g_fp.f_DTLS_client_method, g_fp.f_DTLSv1_client_method);
    EXPECT_NE(cap.trc.find("Probably OpenSSL1.0.1 was linked.\n"), std::string::npos);
    EXPECT_NE(cap.trc.find("Load DLL Version (1000100F)\n"), std::string::npos) << cap.trc;
    EXPECT_EQ(openssl_dll_free(), 0);
    EXPECT_EQ(openssl_dll_loaded(), 0);
}

TEST_F(OpensslBinding, SystemLibraryBindsEveryMember) {
    envvar env(nullptr);
    ASSERT_EQ(openssl_dll(), 0) << cap.log;
    const auto* slot = reinterpret_cast<void* const*>(&g_fp);
    for (size_t i = 0; i < sizeof g_fp / sizeof(void*); ++i)
        EXPECT_NE(slot[i], nullptr) << "member " << i;
    EXPECT_GE(g_fp.f_SSLeay(), 0x30000000UL);
    EXPECT_NE(g_fp.f_DTLS_client_method, g_fp.f_DTLSv1_client_method);
}

TEST_F(OpensslBinding, ErrorQueueClearingReallyClears) {
    // OpenSSL 3 keeps ERR_remove_thread_state as a call that does nothing;
    // the handshake relies on it emptying the queue.
    envvar env(nullptr);
    ASSERT_EQ(openssl_dll(), 0);
    for (auto clear :
         {+[] { g_fp.f_ERR_remove_thread_state(nullptr); }, +[] { g_fp.f_ERR_remove_state(0); }}) {
        ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
        ASSERT_NE(ERR_peek_error(), 0UL);
        clear();
        EXPECT_EQ(ERR_peek_error(), 0UL);
    }
}

}  // namespace
