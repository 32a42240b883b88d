// The instance over IP command devices with encryption on: arraysim serves
// its array inside DTLS, tulvmd binds OpenSSL at run time, checks the
// array's certificate and reads the unit's identification block through the
// session; a certificate of another authority stops the start-up; without
// encryption no OpenSSL library is loaded.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/e2e_env.h"
#include "tests/support/arraysim_process.h"
#include "tests/support/test_certificates.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string maps(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/maps");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class e2e_dtls : public testing::Test {
   protected:
    static void SetUpTestSuite() { pki = new test_pki; }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }

    // The configuration of instance 3 over the one device, with the
    // encryption sections when mode is not empty.
    static std::string conf(const std::string& dev, const std::string& mode,
                            const std::string& auth) {
        std::string c = "TULVM_MON\nlocalhost " + std::to_string(e2e_freeport()) +
                        " 1000 3000\n"
                        "TULVM_CMD\n" +
                        dev +
                        "\n"
                        "TULVM_DEV\n"
                        "G1 d1 CL1-A 0 1\n"
                        "TULVM_INST\n"
                        "G1 localhost " +
                        std::to_string(e2e_freeport()) + "\n";
        if (!mode.empty()) c += "TULVM_ENC_MODE\n" + mode + "\n";
        if (!auth.empty()) c += "TULVM_ENC_SERVER_AUTH\n" + auth + "\n";
        return c;
    }

    std::vector<std::string> dtlsargs(const char* cert) {
        return {"-a", "64034:0", "-dtls", pki->path(cert), pki->path("leaf.key")};
    }

    static test_pki* pki;
};
test_pki* e2e_dtls::pki = nullptr;

TEST_F(e2e_dtls, InstanceReadsItsArrayThroughDtlsWithTheCertificateChecked) {
    ASSERT_TRUE(pki->ok());
    e2e_env env;
    asimproc sim(env.root(), dtlsargs("good.pem"));
    ASSERT_TRUE(sim.ok());
    const std::string dev = sim.dev(64034, 0)->name;
    e2e_instance in{3, conf(dev, "CIPHER", "ENABLE"), ""};
    in.env = {"TULVM_ENC_CA_ROOT=" + pki->path("ca.pem"),
              "TULVM_IPSCPORT=" + std::to_string(e2e_freeport())};
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    std::string log = env.instlog();
    EXPECT_TRUE(contains(log, "[TULVREAD] execute-test read is done.:" + dev)) << log;
    EXPECT_TRUE(contains(log, "[session][certinfo_log] Session protocol DTLSv1.2, cipher ")) << log;
    EXPECT_FALSE(contains(log, "Certificate verification failed"));
    EXPECT_TRUE(contains(maps(in.pid), "libssl.so.3"));
    env.stop(&in);
}

TEST_F(e2e_dtls, CertificateOfAnotherAuthorityStopsTheStartUp) {
    ASSERT_TRUE(pki->ok());
    e2e_env env;
    asimproc sim(env.root(), dtlsargs("otherca_leaf.pem"));
    ASSERT_TRUE(sim.ok());
    const std::string dev = sim.dev(64034, 0)->name;
    e2e_instance in{3, conf(dev, "CIPHER", "ENABLE"), ""};
    in.env = {"TULVM_ENC_CA_ROOT=" + pki->path("ca.pem"),
              "TULVM_IPSCPORT=" + std::to_string(e2e_freeport())};
    EXPECT_FALSE(env.start(&in));
    std::string log = env.instlog();
    EXPECT_TRUE(contains(log,
                         "[session][session_create] ERROR : Certificate verification "
                         "failed.\n"))
        << log;
    EXPECT_FALSE(contains(log, "execute-test read is done"));
}

TEST_F(e2e_dtls, DisabledAuthenticationIsAWarningAtStartUp) {
    ASSERT_TRUE(pki->ok());
    e2e_env env;
    asimproc sim(env.root(), dtlsargs("otherca_leaf.pem"));
    ASSERT_TRUE(sim.ok());
    const std::string dev = sim.dev(64034, 0)->name;
    e2e_instance in{3, conf(dev, "CIPHER", "DISABLE"), ""};
    in.env = {"TULVM_IPSCPORT=" + std::to_string(e2e_freeport())};
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    std::string log = env.instlog();
    EXPECT_TRUE(contains(log, "[dtls_client] WARNING : Server authentication is disabled")) << log;
    EXPECT_TRUE(contains(log, "[TULVREAD] execute-test read is done.:" + dev)) << log;
    env.stop(&in);
}

// A device whose name the per-datagram comparison does not accept (its port
// written with leading zeros, 36 characters) against an array without DTLS:
// under CIPHER nothing goes out in clear, so the instance's identification
// read fails and nothing reaches the array.
TEST_F(e2e_dtls, UnmatchedDeviceNameGetsNothingInClear) {
    ASSERT_TRUE(pki->ok());
    e2e_env env;
    asimproc sim(env.root(), {"-a", "64034:0"});
    ASSERT_TRUE(sim.ok());
    std::string port = std::to_string(sim.dev(64034, 0)->port);
    port = std::string(36 - port.size(), '0') + port;
    const std::string dev = "IPCMD-127.0.0.1-" + port + "-0";
    e2e_instance in{3, conf(dev, "CIPHER", "ENABLE"), ""};
    in.env = {"TULVM_ENC_CA_ROOT=" + pki->path("ca.pem"),
              "TULVM_IPSCPORT=" + std::to_string(e2e_freeport())};
    // its only command device cannot be read: the instance does not come up
    EXPECT_FALSE(env.start(&in));
    const std::string log = env.instlog();
    EXPECT_FALSE(contains(log, "execute-test read is done")) << log;
    EXPECT_TRUE(contains(log, "[dtls_client] WARNING : IPCMD name (" + dev +
                                  ") does not name its own address and port"))
        << log;
    EXPECT_TRUE(contains(log, "is not a configured IP command device; nothing is sent in clear."))
        << log;
    EXPECT_TRUE(contains(log, "ERROR: ip_scsi_io[scmcrio(send) failed]\n")) << log;
    std::string counts;
    ASSERT_EQ(sim.ctl(64034, "counts", &counts), 0);
    EXPECT_TRUE(contains(counts, "unit 0 datagrams 0 ")) << counts;
    std::string served;
    ASSERT_EQ(sim.ctl(64034, "served", &served), 0);
    EXPECT_EQ(served, "");
}

TEST_F(e2e_dtls, WithoutEncryptionNoOpensslLibraryIsLoaded) {
    e2e_env env;
    asimproc sim(env.root(), {"-a", "64034:0"});
    ASSERT_TRUE(sim.ok());
    const std::string dev = sim.dev(64034, 0)->name;
    e2e_instance in{3, conf(dev, "", ""), ""};
    in.env = {"TULVM_IPSCPORT=" + std::to_string(e2e_freeport())};
    ASSERT_TRUE(env.start(&in)) << env.instlog();
    EXPECT_TRUE(contains(env.instlog(), "[TULVREAD] execute-test read is done.:" + dev))
        << env.instlog();
    std::string m = maps(in.pid);
    ASSERT_FALSE(m.empty());
    EXPECT_FALSE(contains(m, "libssl")) << m;
    EXPECT_FALSE(contains(m, "libcrypto")) << m;
    env.stop(&in);
}

}  // namespace
