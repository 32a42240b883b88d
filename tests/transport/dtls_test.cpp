// DTLS sessions and the DTLS client against a DTLS server of the tests' own
// on loopback, with certificates made at test start: server authentication
// (chain and peer name), the validity warnings, cipher lists and CA files,
// close-notify, session age on the stepped clock, re-connects, the peer
// check, and scmcrio's ciphered send and receive.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/command_devices.h"
#include "model/config_state.h"
#include "model/unit_table.h"
#include "platform/event_log.h"
#include "tests/support/arraysim_process.h"
#include "tests/support/dtls_test_peer.h"
#include "tests/support/log_capture.h"
#include "tests/support/stepped_clock.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_certificates.h"
#include "tests/transport/udp_fixture.h"
#include "transport/dtls_client.h"
#include "transport/dtls_peers.h"
#include "transport/dtls_session.h"
#include "transport/ip_command_client.h"
#include "transport/ip_command_relay.h"
#include "transport/openssl_binding.h"
#include "transport/remote_messaging.h"
#include "transport/udp_endpoint.h"

namespace {

// At namespace scope because the event log takes a plain function as its sink, which cannot carry
// a pointer to the fixture.
std::vector<std::string> g_events;
void evtsink(int, int, const char* text) {
    g_events.emplace_back(text);
}

bool has(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

class Dtls : public ::testing::Test {
   protected:
    // The certificates are made once for a whole suite, not for each test. The derived fixtures
    // inherit this pair, so each of their suites makes a new set and stores it in the same static
    // pointer.
    static void SetUpTestSuite() { pki = new test_pki; }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(pki->ok());
        cmddev_reset();
        cmdunit_reset();
        // The first argument turns CIPHER mode on. Server authentication works the other way
        // round: 0 checks the server's certificate and 1 disables the check.
        tulvmcfg_setencmode(1, 0, 0);
        tulvmcfg_setencsrvauth(0);
        tulvmcfg_setenccipher("");
        setenv("TULVM_ENC_CA_ROOT", pki->path("ca.pem").c_str(), 1);
        unsetenv("TULVM_ENC_OPENSSL");
        // The library has to be bound before a test makes a context or a session.
        ASSERT_EQ(openssl_dll(), 0);
        ASSERT_TRUE(client.ok());
        // Makes the fixture's socket the client's. Which socket a datagram leaves on decides
        // between DTLS and plain sending, as the transport tests below show.
        dtls_setclientsock(client.fd);
        g_events.clear();
        dg_evtsetsink(evtsink);
        // tracing() changes the process-wide trace settings, so they are kept here and put back by
        // TearDown.
        saved = dg_trcctl_live;
    }

    void TearDown() override {
        dg_trcctl_live = saved;
        // The sessions and the client go before the binding, so that ending a session can still
        // call the library.
        dtls_session_reset();
        dtls_client_reset();
        dtls_peers_reset();
        openssl_binding_reset();
        dgevt_reset();
        cmddev_reset();
        cmdunit_reset();
        tulvmcfg_setencmode(0, 0, 0);
        tulvmcfg_setencsrvauth(0);
        unsetenv("TULVM_ENC_CA_ROOT");
    }

    // Opens every trace mask at level 15. Tests that look for lines in cap.trc call this first;
    // those that read cap.log need not.
    void tracing() {
        dg_trcctl_live.flags = DG_TRC_ON;
        dg_trcctl_live.level = 15;
        for (auto& b : dg_trcctl_live.mask) b = 0xFF;
    }

    // One unit whose command devices have these names; the peer table
    // resolved from them as the configuration read does.
    void configure(const std::vector<std::string>& names) {
        // Each call adds another unit and leaves the earlier ones. A test that wants a fresh list
        // calls cmddev_reset before.
        int uid = cmddev_addunit();
        // A failed assertion leaves just this helper: the peer table is then not loaded, and the
        // test itself runs on.
        for (const std::string& n : names) ASSERT_NE(cmddev_add(uid, n.c_str(), nullptr), nullptr);
        dtls_peers_load();
    }

    // One key file serves for every certificate, so the certificates differ in what they claim and
    // who signed them, not in the key.
    std::unique_ptr<dtls_test_peer> serve(const char* cert) {
        auto p = std::make_unique<dtls_test_peer>(pki->path(cert), pki->path("leaf.key"));
        // EXPECT and not ASSERT, because an ASSERT returns without a value and this function has
        // one to return.
        EXPECT_TRUE(p->ok());
        return p;
    }

    static std::string ipcmd(const char* host, int port) {
        return std::string("IPCMD-") + host + "-" + std::to_string(port);
    }

    // Gives back what dtls_send does: the number of bytes taken when it works, less than 1 when
    // nothing was sent.
    int send(int port, const std::string& text) {
        cfg_sockaddr to = udp_cfgaddr("127.0.0.1", static_cast<uint16_t>(port));
        return dtls_send(client.fd, text.data(), static_cast<int>(text.size()), &to,
                         dtls_addrlen(&to));
    }

    std::string recv(int port) {
        cfg_sockaddr from = udp_cfgaddr("127.0.0.1", static_cast<uint16_t>(port));
        // Room for the short texts of these tests. An error and an empty datagram both come back
        // as an empty string.
        char buf[2048];
        int n = dtls_recv(client.fd, buf, sizeof buf, &from, dtls_addrlen(&from));
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }

    // Static, because the suite's set-up runs before there is a fixture object.
    static test_pki* pki;
    udpsock client;
    logcap cap;
    dg_trcctl saved{};
};
test_pki* Dtls::pki = nullptr;

TEST_F(Dtls, GoodChainAndNameGiveASessionThatCarriesDatagramsBothWays) {
    auto peer = serve("good.pem");
    configure({ipcmd("127.0.0.1", peer->port())});
    tracing();
    EXPECT_EQ(send(peer->port(), "hello"), 5) << cap.log;
    EXPECT_EQ(recv(peer->port()), "hello");
    ASSERT_TRUE(peer->waitfor([](const dtls_test_peer& p) { return p.handshakes() == 1; }));
    EXPECT_EQ(peer->received(), std::vector<std::string>{"hello"});
    ASSERT_NE(session_head(), nullptr);
    // The receive used the session the send had made; a second one would be linked here.
    EXPECT_EQ(session_head()->next, nullptr);
    EXPECT_TRUE(has(cap.trc, "[session][certinfo_log] ---- SSL-Session protocol : DTLSv1.2\n"))
        << cap.trc;
    EXPECT_TRUE(has(cap.trc, "[session][certinfo_log] ---- Cipher : ")) << cap.trc;
    EXPECT_TRUE(has(cap.trc, "[session][certinfo_log] ---- X509_Issuer :/CN=tulv test CA\n"));
    EXPECT_TRUE(has(cap.trc, "[session][session_create] Certificate verification OK. \n"));
    EXPECT_TRUE(has(cap.log, "[session][certinfo_log] Session protocol DTLSv1.2, cipher "));
    // The event log hears of validity problems, and this certificate has none.
    EXPECT_TRUE(g_events.empty());
}

TEST_F(Dtls, HostNameOfTheDeviceMustBeTheCertificatesDnsName) {
    for (const char* cert : {"good.pem", "wrongname.pem"}) {
        SCOPED_TRACE(cert);
        // Without this the second round could go out on the session of the first, and the wrong
        // certificate would not be looked at.
        dtls_session_reset();
        cmddev_reset();
        cap.clear();
        auto peer = serve(cert);
        configure({ipcmd("localhost", peer->port())});
        bool good = std::string(cert) == "good.pem";
        EXPECT_EQ(send(peer->port(), "x") == 1, good) << cap.log;
        EXPECT_EQ(session_head() != nullptr, good);
        if (!good) {
            EXPECT_TRUE(has(cap.log, "does not name the peer (localhost)")) << cap.log;
        }
    }
}

TEST_F(Dtls, ServerAuthenticationRefusesWrongCertificates) {
    struct row {
        const char* cert;
        // Null where the test looks for no more than the general failure line.
        const char* why;  // the line before "Certificate verification failed"
    };
    const row rows[] = {
        {"otherca_leaf.pem", nullptr},
        {"wrongname.pem",
         "[session][session_create] ERROR : The certificate does not name the peer "
         "(127.0.0.1).\n"},
        {"expired.pem", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.cert);
        // each row a client of its own: the first failure of a kind is logged
        dtls_session_reset();
        dtls_client_reset();
        // The reset above drops the client's state, so its socket is named again before the next
        // send.
        dtls_setclientsock(client.fd);
        cmddev_reset();
        cap.clear();
        auto peer = serve(r.cert);
        configure({ipcmd("127.0.0.1", peer->port())});
        // Less than 1 covers both an error and zero bytes sent.
        EXPECT_LT(send(peer->port(), "secret"), 1);
        EXPECT_EQ(session_head(), nullptr);
        EXPECT_TRUE(has(cap.log,
                        "[session][session_create] ERROR : Certificate verification "
                        "failed.\n"))
            << cap.log;
        EXPECT_TRUE(has(cap.log,
                        "[dtls_client][prepare_session] ERROR : New session create "
                        "failed.\n"));
        if (r.why != nullptr) {
            EXPECT_TRUE(has(cap.log, r.why)) << cap.log;
        }
        EXPECT_TRUE(peer->received().empty());  // nothing went out, ciphered or not
    }
}

TEST_F(Dtls, DisabledAuthenticationAcceptsAnyCertificateWithAWarning) {
    // With 1 the check is off, so a certificate from an authority outside ca.pem is taken.
    tulvmcfg_setencsrvauth(1);
    auto peer = serve("otherca_leaf.pem");
    configure({ipcmd("127.0.0.1", peer->port())});
    tracing();
    EXPECT_EQ(send(peer->port(), "hi"), 2) << cap.log;
    EXPECT_TRUE(has(cap.trc,
                    "[session][session_create] WARNING : Server authentication is "
                    "disabled; the peer's certificate is not checked.\n"));
    // Neither success nor failure of a verification may be claimed when none was made.
    EXPECT_FALSE(has(cap.log, "Certificate verification"));
}

TEST_F(Dtls, StartUpBindingWarnsWhenAuthenticationIsDisabled) {
    for (int off : {0, 1}) {
        SCOPED_TRACE(off);
        // Each round binds anew, so that dtls_cfgbind goes through its start-up path with the
        // setting of that round.
        openssl_binding_reset();
        cap.clear();
        g_events.clear();
        tulvmcfg_setencsrvauth(off);
        EXPECT_EQ(dtls_cfgbind(), 0);
        const char warn[] = "[dtls_client] WARNING : Server authentication is disabled";
        EXPECT_EQ(has(cap.log, warn), off == 1);
        // The warning goes to the log and once to the event log, so an operator who reads either
        // one sees it.
        EXPECT_EQ(g_events.size(), off == 1 ? 1U : 0U);
    }
}

TEST_F(Dtls, ExpiredCertificateIsReportedToTheEventLog) {
    tulvmcfg_setencsrvauth(1);  // so that the expiry alone is seen
    auto peer = serve("expired.pem");
    configure({ipcmd("127.0.0.1", peer->port())});
    // With authentication off the expiry is reported but does not stop the datagram; with it on,
    // the same certificate is refused in ServerAuthenticationRefusesWrongCertificates.
    EXPECT_EQ(send(peer->port(), "x"), 1);
    EXPECT_TRUE(has(cap.log, "[session][certinfo_log] Error : Over effective end time limit.\n"));
    ASSERT_EQ(g_events.size(), 1U);
    EXPECT_EQ(g_events[0], "[session][certinfo_log] Over effective end time limit.\n");
}

TEST_F(Dtls, ContextFromCipherListAndCaFile) {
    // A name in the certificates' own fresh directory that nothing made.
    const std::string absent = pki->path("absent/ca.pem");
    ASSERT_NE(access(absent.c_str(), F_OK), 0);
    EXPECT_EQ(ssl_init(), 0);
    EXPECT_EQ(ssl_hasctx(), 1);
    // Since a standing context is kept, changed settings have no effect until it is dropped. That
    // is why a reset follows before the cipher list is changed.
    EXPECT_EQ(ssl_init(), 0);  // a second call keeps the context
    dtls_session_reset();

    tulvmcfg_setenccipher("NO-SUCH-SUITE");
    EXPECT_EQ(ssl_init(), -2);
    // A failed set-up leaves no context behind, so the following calls read the settings again
    // without a reset between them.
    EXPECT_EQ(ssl_hasctx(), 0);
    EXPECT_TRUE(
        has(cap.log, "[session][ssl_init] ERROR : Invalid cipher suite. (NO-SUCH-SUITE)\n"));
    tulvmcfg_setenccipher("");

    setenv("TULVM_ENC_CA_ROOT", absent.c_str(), 1);
    // The results tell the causes apart: -2 for the cipher list, -3 for a CA path that is too
    // long, -4 for a CA file that cannot be used.
    EXPECT_EQ(ssl_init(), -4);
    EXPECT_EQ(ssl_hasctx(), 0);
    EXPECT_TRUE(has(cap.log, "[session][ssl_init] ERROR : Invalid CA file.\n"));

    // The slash and 4096 letters make 4097 characters. The length is refused before the file is
    // looked for, or the result would be -4 as above.
    setenv("TULVM_ENC_CA_ROOT", ("/" + std::string(4096, 'c')).c_str(), 1);
    EXPECT_EQ(ssl_init(), -3);

    // Without the variable: the authority file under the install root.
    unsetenv("TULVM_ENC_CA_ROOT");
    // A fresh install root without the authority file. The first call fails for want of it, and
    // the same call succeeds once the file is copied in.
    tmproot root;
    EXPECT_EQ(ssl_init(), -4);
    std::filesystem::create_directories(root.path("TULVM/usr/auth"));
    std::filesystem::copy_file(pki->path("ca.pem"), root.path("TULVM/usr/auth/tulvm.pem"));
    EXPECT_EQ(ssl_init(), 0);

    // Without server authentication no CA file is needed.
    dtls_session_reset();
    // The same absent file that gave -4 above; with authentication off it does not matter.
    setenv("TULVM_ENC_CA_ROOT", absent.c_str(), 1);
    tulvmcfg_setencsrvauth(1);
    EXPECT_EQ(ssl_init(), 0);
}

TEST_F(Dtls, DeletingSessionsSendsCloseNotify) {
    auto a = serve("good.pem");
    auto b = serve("good.pem");
    configure({ipcmd("127.0.0.1", a->port()), ipcmd("127.0.0.1", b->port())});
    ASSERT_EQ(send(a->port(), "a"), 1);
    ASSERT_EQ(send(b->port(), "b"), 1);
    // Two devices make two sessions, linked through next, so the check below covers more than the
    // head of the list.
    ASSERT_NE(session_head(), nullptr);
    ASSERT_NE(session_head()->next, nullptr);
    EXPECT_EQ(session_delete_all(), 0);
    EXPECT_EQ(session_head(), nullptr);
    // The servers take in the close-notify on their own time, so the test waits for their counts
    // instead of reading them at once.
    EXPECT_TRUE(a->waitfor([](const dtls_test_peer& p) { return p.closenotifies() == 1; }));
    EXPECT_TRUE(b->waitfor([](const dtls_test_peer& p) { return p.closenotifies() == 1; }));
    // Without a session there is nothing to delete, and the call says so instead of failing on the
    // null.
    EXPECT_EQ(session_delete(nullptr, 0), -1);
}

TEST_F(Dtls, SessionIdleForAnHourIsReusedAndOneSecondMoreReplaced) {
    // Created before the first send, so that the session's time and the later checks are read from
    // the same clock.
    stepclock clk;
    auto peer = serve("good.pem");
    configure({ipcmd("127.0.0.1", peer->port())});
    ASSERT_EQ(send(peer->port(), "1"), 1);
    // 3600 s is the last age that is still accepted: the second send finds the session good, and
    // neither a new one nor a refresh is counted.
    clk.advance_ms(3600 * 1000);
    ASSERT_EQ(send(peer->port(), "2"), 1);
    EXPECT_EQ(dtls_client_counters().created, 1);
    EXPECT_EQ(dtls_client_counters().refreshed, 0);
    clk.advance_ms(3601 * 1000);
    ASSERT_EQ(send(peer->port(), "3"), 1) << cap.log;
    // A replacement counts as created and as refreshed.
    EXPECT_EQ(dtls_client_counters().created, 2);
    EXPECT_EQ(dtls_client_counters().refreshed, 1);
    // The replaced session is closed properly: two handshakes, one close-notify, and all three
    // texts arrive, so the exchange of sessions loses no datagram.
    EXPECT_TRUE(peer->waitfor([](const dtls_test_peer& p) {
        return p.handshakes() == 2 && p.closenotifies() == 1 && p.received().size() == 3;
    }));
    EXPECT_EQ(peer->received(), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(Dtls, SocketIsReconnectedOnlyWhenItServesSeveralDevices) {
    auto peer = serve("good.pem");
    for (int devices : {1, 2}) {
        SCOPED_TRACE(devices);
        dtls_session_reset();
        // Also brings the counters back to zero, so each round is compared with exact numbers.
        dtls_client_reset();
        dtls_setclientsock(client.fd);
        cmddev_reset();
        std::vector<std::string> names{ipcmd("127.0.0.1", peer->port())};
        // The second device is configured but nothing is sent to it. Its presence in the list is
        // enough to make the socket one that serves several.
        if (devices == 2) names.push_back(ipcmd("127.0.0.1", udp_freeport()));
        configure(names);
        ASSERT_EQ(send(peer->port(), "a"), 1);
        ASSERT_EQ(send(peer->port(), "b"), 1);
        EXPECT_EQ(dtls_client_counters().reconnects, devices == 2 ? 1 : 0);
        // Connecting the socket again keeps the session; it does not cost a second handshake.
        EXPECT_EQ(dtls_client_counters().created, 1);
    }
}

TEST_F(Dtls, PeerIsAnIpCommandDeviceByAddressAndPort) {
    // The second name has the namespace prefix, the third a service name for its port, and
    // /dev/sdb is no IP device and has to be passed over. The padded ports resolve to 31001 as
    // numbers, but not as text.
    configure({"IPCMD-192.168.0.10-31001-2", "\\\\.\\IPCMD-192.168.0.11-31001",
               "IPCMD-10.0.0.1-ssh", "/dev/sdb", "IPCMD-192.168.0.13-00031001-0",
               "IPCMD-192.168.0.14-000000000000000000000000000000031001-0", "IPCMD-::1-31003"});
    struct row {
        const char* ip;
        uint16_t port;
        int want;
    } rows[] = {
        {"192.168.0.10", 31001, 1},         // the unit number is not part of the port
        {"192.168.0.11", 31001, 1},         // namespace prefix
        {"10.0.0.1", 22, 1},                // port given as a service name
        {"192.168.0.10", 31002, 0},         // another port
        {"192.168.0.12", 31001, 0},         // a partner instance, not a device
        {"192.168.0.13", 31001, 0},         // the port is compared as written
        {"192.168.0.14", 31001, 0},         // also when it is 32 characters or more
        {"::1", 31003, 1},                  // IPv6
        {"::ffff:192.168.0.10", 31001, 1},  // IPv4-mapped: the IPv4 address
    };
    for (const row& r : rows) {
        cfg_sockaddr p = udp_cfgaddr(r.ip, r.port);
        // A colon marks an IPv6 address, which is put together by hand here; the port goes in
        // network byte order.
        if (std::strchr(r.ip, ':') != nullptr) {
            p = cfg_sockaddr{};
            p.hdr.family = CFG_AF_INET6;
            p.hdr.port = htons(r.port);
            inet_pton(AF_INET6, r.ip, &p.in6.sin6_addr);
        }
        EXPECT_EQ(is_ipcmd_intulvmcmd(&p), r.want) << r.ip << ":" << r.port;
    }
    // Three answers are possible: 1 for a device, 0 for none, and -1 when the question cannot be
    // answered. A zeroed address counts as no device, not as an error.
    EXPECT_EQ(is_ipcmd_intulvmcmd(nullptr), -1);
    cfg_sockaddr zero{};
    EXPECT_EQ(is_ipcmd_intulvmcmd(&zero), 0);
}

TEST_F(Dtls, NameAddressAndPortComparisons) {
    const cfg_sockaddr peer = udp_cfgaddr("127.0.0.1", 22);
    struct row {
        const char* text;
        int addr;  // ipaddrcmp
        int port;  // portcmp
    } rows[] = {
        {"127.0.0.1", 0, 1},
        {"localhost", 0, 1},
        {"127.0.0.2", 1, 1},
        {"22", 1, 0},
        {"022", 1, 1},
        {"ssh", 1, 0},
        {"0000000000000000000000000000000022", 1, 1},
    };
    for (const row& r : rows) {
        EXPECT_EQ(ipaddrcmp(r.text, &peer), r.addr) << r.text;
        EXPECT_EQ(portcmp(r.text, &peer), r.port) << r.text;
    }
    // The first unit after SetUp's reset is number 0, which the loop below passes to cmddev_add.
    cmddev_addunit();
    struct named {
        const char* name;
        int want;  // ipcmdcmp
    } names[] = {
        {"IPCMD-127.0.0.1-22", 0}, {"IPCMD-127.0.0.1-ssh-3", 0},
        {"IPCMD-127.0.0.1-23", 1}, {"IPCMD-127.0.0.1-022-0", 1},
        {"/dev/sg3", 1},           {"IPCMD-127.0.0.1", -1},
    };
    // The names stay in the device table after their comparison, and the last two checks of this
    // test depend on the order they were added in.
    for (const named& n : names) {
        cmddev_ent* e = cmddev_add(0, n.name, nullptr);
        ASSERT_NE(e, nullptr) << n.name;
        EXPECT_EQ(ipcmdcmp(e, &peer), n.want) << n.name;
    }
    // From here the log holds just what the calls with null pointers write.
    cap.clear();
    EXPECT_EQ(ipaddrcmp(nullptr, &peer), -1);
    EXPECT_EQ(portcmp("22", nullptr), -1);
    EXPECT_EQ(ipcmdcmp(nullptr, &peer), -1);
    EXPECT_TRUE(has(cap.log, "[dtls_client][ipaddrcmp] ERROR : Internal error occurred.\n"));
    EXPECT_TRUE(has(cap.log, "[dtls_client][portcmp] ERROR : Internal error occurred.\n"));
    EXPECT_TRUE(has(cap.log, "[dtls_client][ipcmdcmp] ERROR : Internal error occurred.\n"));
    // A name that cannot be compared makes the whole check fail.
    EXPECT_EQ(is_ipcmd_intulvmcmd(&peer), 1);  // "IPCMD-127.0.0.1-22" comes first
    cfg_sockaddr other = udp_cfgaddr("127.0.0.9", 22);
    EXPECT_EQ(is_ipcmd_intulvmcmd(&other), -1);
}

TEST_F(Dtls, ConfigurationReadWarnsOfNamesThatCannotBeServed) {
    // One good name, one whose port differs as text from the port it resolves to, and one under
    // .invalid, a domain reserved so that it does not resolve.
    configure({"IPCMD-127.0.0.1-31001-0", "IPCMD-127.0.0.1-000031002-0",
               "IPCMD-no.such.host.invalid-31003"});
    // The good name must stay out of the log, or the warnings for the others would say little.
    EXPECT_FALSE(has(cap.log, "IPCMD name (IPCMD-127.0.0.1-31001-0)")) << cap.log;
    EXPECT_TRUE(has(cap.log,
                    "[dtls_client] WARNING : IPCMD name (IPCMD-127.0.0.1-000031002-0) does not "
                    "name its own address and port; nothing is sent to it under CIPHER.\n"))
        << cap.log;
    EXPECT_TRUE(has(cap.log,
                    "[dtls_client] WARNING : IPCMD name (IPCMD-no.such.host.invalid-31003) does "
                    "not resolve.\n"))
        << cap.log;
}

TEST_F(Dtls, SessionAddressComparison) {
    dtls_session s{};
    s.peer = udp_cfgaddr("127.0.0.1", 1000);
    // 16 bytes is the length of an IPv4 socket address, and 28, used below, that of an IPv6 one.
    // Length and bytes must both agree for a match.
    s.addrlen = 16;
    cfg_sockaddr same = s.peer;
    EXPECT_EQ(session_addr_cmp(&s, &same, 16), 0);
    EXPECT_EQ(session_addr_cmp(&s, &same, 28), 1);  // same bytes, other length
    cfg_sockaddr other = udp_cfgaddr("127.0.0.1", 1001);
    EXPECT_EQ(session_addr_cmp(&s, &other, 16), 1);
    EXPECT_EQ(session_addr_cmp(nullptr, &same, 16), -1);
    EXPECT_EQ(dtls_shutdown(&s), 0);  // no SSL object: nothing to send
}

// scmcrio's send (op 2) and budgeted receive (op 8) on the client's socket.
class DtlsTransport : public Dtls {
   protected:
    // The peer stays zeroed; each test sets it before it sends.
    cm_rep endpoint(int fd, uint16_t port) {
        cm_rep ep{};
        ep.sock = fd;
        ep.own = udp_cfgaddr("127.0.0.1", port);
        return ep;
    }
    // Writes a header and n bytes of data into m, which must have room for CMR_HDRSIZE + n. The
    // data counts up from 0, so bytes that are lost or shifted show in a comparison.
    static void datagram(uint8_t* m, uint32_t n) {
        memset(m, 0, CMR_HDRSIZE + n);
        auto* h = reinterpret_cast<cmr_msghdr*>(m);
        h->sender.hdr.family = 2;
        h->cls = 6;
        h->datalen = n;
        h->seqno = 77;
        for (uint32_t i = 0; i < n; ++i) m[CMR_HDRSIZE + i] = static_cast<uint8_t>(i);
    }
};

TEST_F(DtlsTransport, DatagramsToADeviceTravelCiphered) {
    auto peer = serve("good.pem");
    configure({ipcmd("127.0.0.1", peer->port())});
    cm_rep ep = endpoint(client.fd, client.port);
    ep.peer = udp_cfgaddr("127.0.0.1", static_cast<uint16_t>(peer->port()));
    uint8_t out[CMR_MAXMSG];
    datagram(out, 26);
    ASSERT_EQ(scmcrio(CMR_IO_SND, &ep, out, nullptr), 0) << cap.log;
    uint8_t in[CMR_MAXMSG] = {};
    // Passed by address, so the call can change it; it is set to 300 again before the second
    // receive.
    int32_t budget = 300;
    ASSERT_EQ(scmcrio(CMR_IO_RCVBUDGET, &ep, in, &budget), 0) << cap.log;
    // The server echoes what it deciphered, so the header and the data are compared after a full
    // trip.
    EXPECT_EQ(memcmp(in, out, CMR_HDRSIZE + 26), 0);
    ASSERT_EQ(peer->received().size(), 1U);
    EXPECT_EQ(peer->received()[0], std::string(reinterpret_cast<char*>(out), CMR_HDRSIZE + 26));

    // a send once travels the same way, never in clear
    out[CMR_HDRSIZE] = 0x5A;
    ASSERT_EQ(scmcrio(CMR_IO_SNDONCE, &ep, out, nullptr), 0) << cap.log;
    budget = 300;
    ASSERT_EQ(scmcrio(CMR_IO_RCVBUDGET, &ep, in, &budget), 0) << cap.log;
    EXPECT_EQ(memcmp(in, out, CMR_HDRSIZE + 26), 0);
    ASSERT_EQ(peer->received().size(), 2U);
    EXPECT_EQ(peer->received()[1], std::string(reinterpret_cast<char*>(out), CMR_HDRSIZE + 26));
}

TEST_F(DtlsTransport, ClientSocketSendsNothingInClearAndPartnerTrafficStaysPlain) {
    auto peer = serve("good.pem");
    configure({ipcmd("127.0.0.1", peer->port())});
    // A plain socket that no configured device names. Were the datagram sent in clear, it would
    // arrive here.
    udpsock partner;
    cm_rep ep = endpoint(client.fd, client.port);
    ep.peer = udp_cfgaddr("127.0.0.1", partner.port);
    uint8_t out[CMR_MAXMSG];
    datagram(out, 8);
    // Under CIPHER the client's socket sends only through DTLS: a peer that
    // no configured device matches gets nothing.
    EXPECT_EQ(scmcrio(CMR_IO_SND, &ep, out, nullptr), -1);
    uint8_t got[CMR_MAXMSG];
    // The wait of 300 ms gives a wrongly sent datagram time to arrive; 0 means that none did.
    EXPECT_EQ(partner.recv(got, sizeof got, 300), 0);
    // nor when the send is one whose result nobody reads
    EXPECT_EQ(scmcrio(CMR_IO_SNDONCE, &ep, out, nullptr), -1);
    EXPECT_EQ(partner.recv(got, sizeof got, 300), 0);
    EXPECT_TRUE(has(cap.log, "[dtls_client][dtls_sendroute] ERROR : (addr = 127.0.0.1, port = " +
                                 std::to_string(partner.port) +
                                 ") is not a configured IP command device"))
        << cap.log;
    EXPECT_EQ(session_head(), nullptr);

    // The instance's own socket serves partners: plain, even toward an
    // address that is also a configured device, and no session is set up
    // on it.
    udpsock instance;
    udpsock partner2;
    configure({ipcmd("127.0.0.1", partner2.port)});
    cm_rep other = endpoint(instance.fd, instance.port);
    other.peer = udp_cfgaddr("127.0.0.1", partner2.port);
    ASSERT_EQ(scmcrio(CMR_IO_SND, &other, out, nullptr), 0);
    ASSERT_EQ(partner2.recv(got, sizeof got), CMR_HDRSIZE + 8);
    EXPECT_EQ(memcmp(got, out, CMR_HDRSIZE + 8), 0);
    // A session made for the instance's socket would mean that partner traffic had been taken for
    // device traffic.
    EXPECT_EQ(session_head(), nullptr);
}

TEST_F(DtlsTransport, FailedSessionFailsTheSendInsteadOfSendingPlain) {
    auto peer = serve("otherca_leaf.pem");
    configure({ipcmd("127.0.0.1", peer->port())});
    cm_rep ep = endpoint(client.fd, client.port);
    ep.peer = udp_cfgaddr("127.0.0.1", static_cast<uint16_t>(peer->port()));
    uint8_t out[CMR_MAXMSG];
    datagram(out, 8);
    // The handshake fails on the certificate, and the send fails with it. There is no falling back
    // to plain sending, which the server's empty list confirms.
    EXPECT_EQ(scmcrio(CMR_IO_SND, &ep, out, nullptr), -1);
    EXPECT_TRUE(has(cap.log, "[stulvmc][scmcrio] ERROR : SEND to (addr = 127.0.0.1, port = "))
        << cap.log;
    EXPECT_TRUE(peer->received().empty());
}

TEST_F(DtlsTransport, CloseOfTheClientSocketEndsEverySessionAndUnloads) {
    auto peer = serve("good.pem");
    configure({ipcmd("127.0.0.1", peer->port())});
    ASSERT_EQ(send(peer->port(), "x"), 1);
    // The close has effect when two things hold: the socket is the client's and CIPHER mode is on.
    // The first two calls each miss one of them and must leave the session standing.
    udpsock instance;
    EXPECT_EQ(dtls_close(instance.fd), 0);  // a partner socket: nothing happens
    EXPECT_NE(session_head(), nullptr);
    tulvmcfg_setencmode(0, 0, 0);
    EXPECT_EQ(dtls_close(client.fd), 0);  // not in cipher mode: nothing happens
    EXPECT_NE(session_head(), nullptr);
    tulvmcfg_setencmode(1, 0, 0);
    EXPECT_EQ(dtls_close(client.fd), 0);
    // The order matters here: ending a session sends its close-notify through the library, so the
    // sessions go first, then the context, then the library.
    EXPECT_EQ(session_head(), nullptr);
    EXPECT_EQ(ssl_hasctx(), 0);
    EXPECT_EQ(openssl_dll_loaded(), 0);
    EXPECT_TRUE(peer->waitfor([](const dtls_test_peer& p) { return p.closenotifies() == 1; }));
    // Nothing calls into the unloaded library afterwards.
    EXPECT_EQ(send(peer->port(), "late"), -1);
    EXPECT_TRUE(has(cap.log, "The encryption library is not bound"));
}

}  // namespace

namespace {

// The IP command device client against arraysim in DTLS mode.
class DtlsArraysim : public Dtls {
   protected:
    void SetUp() override {
        Dtls::SetUp();
        // The base set-up named the fixture's socket as the client's; -1 takes that back, so that
        // the IP command client opens and names its own.
        dtls_setclientsock(-1);  // the client's own endpoint
        // A known port for the client's endpoint: the junk tests read it back from the environment
        // to know where to send.
        setenv("TULVM_IPSCPORT", std::to_string(udp_freeport()).c_str(), 1);
        ipsc_reset();
        savedmon = tulvmcfg_st.mon.timeout;
        tulvmcfg_st.mon.timeout = 200;  // an answer within 1 s
    }
    void TearDown() override {
        // The client's endpoint goes before the base tear-down, while the library that its
        // sessions use is still bound.
        ipsc_reset();
        unsetenv("TULVM_IPSCPORT");
        tulvmcfg_st.mon.timeout = savedmon;
        Dtls::TearDown();
    }
    int32_t savedmon = 0;
    tmproot root;
};

// Plain junk from the device's own address and port during a DTLS wait
// for an answer that never comes: each bad read may cost the session (and a
// new handshake), but the wait still ends on its budget, give or take one
// DTLS read of a few seconds.
TEST_F(DtlsArraysim, JunkFromTheDevicesAddressDoesNotStretchTheWait) {
    auto peer = serve("good.pem");
    const std::string name = ipcmd("127.0.0.1", peer->port()) + "-0";
    configure({name});
    const int h = ip_sctl_open(name.c_str(), 2);
    // The first device opened gets handle -1024. Handles are negative, so a negative result is not
    // by itself a failure.
    ASSERT_EQ(h, -1024);
    // The server still takes in the command but does not answer it, so the wait can end by its
    // budget alone.
    peer->mute(true);
    const int clientport = std::atoi(std::getenv("TULVM_IPSCPORT"));
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        // Four bytes are shorter than the 13-byte header of a DTLS record, so a read cannot take
        // them for one.
        const uint8_t junk[4] = {0x17, 0xFE, 0xFD, 0};
        // The flood ends by itself after 30 s even if the wait does not come back to stop it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stop && std::chrono::steady_clock::now() < until) {
            peer->sendplain(clientport, junk, sizeof junk);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    scsi_req q{};
    q.flags = SCSI_REQ_IN;
    q.cdblen = 10;
    q.cdb[0] = SCSC_READ10;
    scsc_setlba(q.cdb, 0xF000);
    // One block of 512 bytes, which agrees with the length of the data buffer below.
    scsc_setnblk(q.cdb, 1);
    uint8_t data[512];
    q.data = data;
    q.len = 512;
    q.timeout = 1500;
    // Real time and not the stepped clock, since the wait on the socket is what is measured.
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = ip_scsi_io(ipsc_peer(h), &q, 0, nullptr);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    // The thread is stopped and joined before the first assertion that can leave the test:
    // destroying a thread that has not been joined would end the whole program.
    stop = true;
    flood.join();
    ASSERT_EQ(rc, 0) << cap.log.substr(0, 3000);
    // The call itself succeeds with 0; that no answer came is told by the request's status, so a
    // caller has to look at both.
    EXPECT_EQ(q.status, uint32_t{SCSC_TIMEOUT});
    // the budget, one DTLS read of up to about 5 s, and room for a loaded machine
    EXPECT_LT(ms, 1500 + 5000 + 3000) << cap.log.substr(0, 3000);
    EXPECT_EQ(peer->received().size(), 1U);  // the command went out, ciphered
}

// The same junk, a stream of it, while the client waits twice: every line
// the broken reads and the new sessions write is held by the rate rule, so
// the log holds a handful of each kind, not one per datagram.
TEST_F(DtlsArraysim, JunkFromTheDevicesAddressIsAHandfulOfSessionLines) {
    auto peer = serve("good.pem");
    const std::string name = ipcmd("127.0.0.1", peer->port()) + "-0";
    configure({name});
    const int h = ip_sctl_open(name.c_str(), 2);
    ASSERT_EQ(h, -1024);
    peer->mute(true);
    const int clientport = std::atoi(std::getenv("TULVM_IPSCPORT"));
    // The lines of the open are dropped, so that the count covers just the two waits.
    cap.log.clear();
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const uint8_t junk[4] = {0x17, 0xFE, 0xFD, 0};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stop && std::chrono::steady_clock::now() < until) {
            peer->sendplain(clientport, junk, sizeof junk);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto t0 = std::chrono::steady_clock::now();
    // The second wait starts while the junk still comes in, so lines held back in the first are
    // not all let out again by a new request.
    for (int i = 0; i < 2; ++i) {
        scsi_req q{};
        q.flags = SCSI_REQ_IN;
        q.cdblen = 10;
        q.cdb[0] = SCSC_READ10;
        scsc_setlba(q.cdb, 0xF000);
        scsc_setnblk(q.cdb, 1);
        uint8_t data[512];
        q.data = data;
        q.len = 512;
        q.timeout = 1500;
        ip_scsi_io(ipsc_peer(h), &q, 0, nullptr);
    }
    stop = true;
    flood.join();
    // The highest number of lines of one kind at one a second: whole seconds are cut off, so one
    // is added for the part second and one for the line at the start. A run of 3.4 s gives 3 + 2 =
    // 5, and the limit below is then 6 * 5 = 30 lines, against junk sent about every millisecond.
    const int most = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::steady_clock::now() - t0)
                                          .count()) +
                     2;
    int dtlslines = 0;
    for (size_t at = 0, next; at < cap.log.size(); at = next + 1) {
        next = cap.log.find('\n', at);
        // A last line without a line end runs to the end of the log; setting next there also ends
        // the loop.
        if (next == std::string::npos) next = cap.log.size();
        const std::string line = cap.log.substr(at, next - at);
        if (has(line, "[dtls_client]") || has(line, "[session]")) ++dtlslines;
    }
    // each kind at most `most`, and only a few kinds
    EXPECT_LE(dtlslines, 6 * most) << cap.log.substr(0, 4000);
}

TEST_F(DtlsArraysim, ClientReadsTheIdentificationBlockThroughDtls) {
    // The array runs as a process of its own, with the same certificate and key files as the
    // servers of the other tests.
    asimproc sim(root.dir(),
                 {"-a", "64034:0", "-dtls", pki->path("good.pem"), pki->path("leaf.key")});
    ASSERT_TRUE(sim.ok());
    const asimproc_dev* dev = sim.dev(64034, 0);
    configure({dev->name});
    int h = ip_sctl_open(dev->name.c_str(), 2);
    ASSERT_GE(h, -1024);
    uint8_t blk[512] = {};
    // The multiplication is done in 64 bits; block 0xF000 starts at byte 31457280.
    ipsc_lseek(h, 0xF000LL * 512, 0);
    ASSERT_EQ(ip_sctl_wtrd(0, h, blk, sizeof blk, 0), 512) << cap.log;
    EXPECT_NE(session_head(), nullptr);
    EXPECT_TRUE(has(cap.log, "Session protocol DTLSv1.2")) << cap.log;

    // A plain command datagram to the same port goes unanswered.
    udpsock plain;
    uint8_t m[CMR_HDRSIZE + 16] = {};
    auto* h0 = reinterpret_cast<cmr_msghdr*>(m);
    h0->sender.hdr.family = 2;
    h0->cls = 6;
    h0->datalen = 16;
    m[CMR_HDRSIZE] = 0x12;  // INQUIRY
    // The allocation length of the INQUIRY, 255 bytes. The command is a complete one, so that the
    // silence is due to its coming in clear and not to its form.
    m[CMR_HDRSIZE + 4] = 0xFF;
    ASSERT_EQ(plain.sendto(static_cast<uint16_t>(dev->port), m, sizeof m), (int)sizeof m);
    uint8_t got[CMR_MAXMSG];
    EXPECT_EQ(plain.recv(got, sizeof got, 300), 0);

    // Shutting down, the array says goodbye: the session's next read sees the
    // close-notify.
    EXPECT_EQ(sim.stop(), 0);
    // The read goes through the client's own endpoint, since the session belongs to that socket
    // and not to the fixture's.
    cfg_sockaddr peer = udp_cfgaddr("127.0.0.1", static_cast<uint16_t>(dev->port));
    char buf[64];
    EXPECT_LT(dtls_recv(dtls_clientsock(), buf, sizeof buf, &peer, dtls_addrlen(&peer)), 1);
    // SSL_read gives 0 and the error code 6, SSL_ERROR_ZERO_RETURN, when the peer has closed with
    // a close-notify; a broken session would show another code.
    EXPECT_TRUE(has(cap.log,
                    "[dtls_client][dtls_recv] ERROR : SSL_read failed. ret1(0) "
                    "ret2(6)\n"))
        << cap.log;
    // A session that the peer has closed is removed at once, so that the next send makes a new
    // one.
    EXPECT_EQ(session_head(), nullptr);
}

}  // namespace

namespace {

// Not built on the Dtls fixture, so the mode, the variable and the messaging state are put back at
// its end.
TEST(DtlsRelay, AsynchronousPassIsOffUnderCipher) {
    // An asynchronous pass would go out on the instance's own socket, which
    // serves the partners and must not carry DTLS.
    setenv("TULVM_IPSCPAIO", "1", 1);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        logcap cap;
        tulvmcfg_setencmode(mode, 0, 0);
        EXPECT_EQ(ipcmd_relay_register(), 0);
        // Registration succeeds in both modes. Under CIPHER the asynchronous pass is turned off
        // with a line in the log; it is not treated as an error.
        EXPECT_EQ(has(cap.log, "TULVM_IPSCPAIO is off with TULVM_ENC_MODE CIPHER"), mode == 1);
        // Each round has to register from the start, or the second would find the first one's
        // registration.
        ipcmd_relay_reset();
    }
    tulvmcfg_setencmode(0, 0, 0);
    unsetenv("TULVM_IPSCPAIO");
    remote_messaging_reset();
}

}  // namespace

// A context that cannot be set up is tried again by every new session, as
// often as requests open the device: its lines at most once a second.
TEST_F(Dtls, FailedContextSetUpIsLoggedOnceASecond) {
    stepclock clk;
    tulvmcfg_setenccipher("NO-SUCH-SUITE");
    // The stepped clock does not move between these calls, so all 100 fall into the same second:
    // the first writes its line and 99 are held back.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(ssl_init(), -2) << i;
    const std::string line = "[session][ssl_init] ERROR : Invalid cipher suite. (NO-SUCH-SUITE)\n";
    EXPECT_EQ(logcount(cap.log, line), 1) << cap.log.substr(0, 2000);
    // Exactly one second is enough for the next line, which comes with the count of those left
    // out.
    clk.advance_ms(1000);
    ASSERT_EQ(ssl_init(), -2);
    EXPECT_TRUE(has(cap.log, "99 more lines like the next were left out\n")) << cap.log;
    tulvmcfg_setenccipher("");
}
