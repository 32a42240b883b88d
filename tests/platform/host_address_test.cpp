// Host resolution and IPv6 address texts: the fallbacks used while the
// resolver functions are unbound, the bound C library functions, and the
// resolution order of gethostbyname6. No test resolves a name through DNS:
// the host look-up is replaced by a table.
#include "platform/host_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/fake_host.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"

namespace {

using bytes16 = std::array<uint8_t, 16>;

// Checks address conversion and host resolution in both states of the resolver table dl_ip6:
// unbound, where the built-in parser and formatter do the work, and bound to the C library. Each
// test starts and ends with dl_ipv6reset, because the table is shared by the whole process.
// Expected addresses are built from eight 16-bit groups. The resolution test puts its own
// functions into the table, so the order of the look-ups can be seen without a network.
bytes16 groups(std::initializer_list<unsigned> g) {
    bytes16 b{};
    int i = 0;
    for (unsigned v : g) {
        // The high byte goes first, as in a network address: 0xfe80 becomes fe, 80. Groups not
        // given stay zero.
        b[2 * i] = static_cast<uint8_t>(v >> 8);
        b[2 * i + 1] = static_cast<uint8_t>(v);
        ++i;
    }
    return b;
}

struct Ip6Test : ::testing::Test {
    void SetUp() override { dl_ipv6reset(); }
    void TearDown() override { dl_ipv6reset(); }
};

// Without "::" exactly eight groups are needed, so seven and nine are both refused. With it the
// gap fills up to eight: 1::2:0:0:0:3 has six groups and gains two zeros. A group with too many
// digits keeps its low 16 bits, so 12345 is read as 0x2345.
TEST_F(Ip6Test, FallbackParserAcceptsAndRefuses) {
    struct row {
        const char* text;
        int ok;
        bytes16 want;
    };
    const row rows[] = {
        {"::", 1, groups({0, 0, 0, 0, 0, 0, 0, 0})},
        {"::1", 1, groups({0, 0, 0, 0, 0, 0, 0, 1})},
        {"1::", 1, groups({1, 0, 0, 0, 0, 0, 0, 0})},
        {"fe80::1", 1, groups({0xfe80, 0, 0, 0, 0, 0, 0, 1})},
        {"1:2:3:4:5:6:7:8", 1, groups({1, 2, 3, 4, 5, 6, 7, 8})},
        {"1::2:0:0:0:3", 1, groups({1, 0, 0, 2, 0, 0, 0, 3})},
        {"FFFF:abcd::12345", 1, groups({0xffff, 0xabcd, 0, 0, 0, 0, 0, 0x2345})},
        {"1:2", 0, {}},
        {"1:2:3:4:5:6:7:8:9", 0, {}},
        {"1:2:3:4:5:6:7", 0, {}},
        {"", 0, {}},
    };
    for (const row& r : rows) {
        bytes16 got{};
        EXPECT_EQ(dl_inet_pton(DL_AF_INET6, r.text, got.data()), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(got, r.want) << r.text;
        }
    }
}

// The first run of zeros is shortened, even when a later one is longer: 1,0,0,2,0,0,0,3 gives
// 1::2:0:0:0:3. A single zero group is written out, as in 0:1:2:3:4:5:6:7.
TEST_F(Ip6Test, FallbackFormatterWritesOneDoubleColon) {
    struct row {
        bytes16 addr;
        const char* want;
    };
    const row rows[] = {
        {groups({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
        {groups({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
        {groups({0xfe80, 0, 0, 0, 0, 0, 0, 1}), "fe80::1"},
        {groups({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
        {groups({0, 1, 2, 3, 4, 5, 6, 7}), "0:1:2:3:4:5:6:7"},
        {groups({1, 0, 0, 2, 0, 0, 0, 3}), "1::2:0:0:0:3"},
        {groups({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff}),
         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    };
    for (const row& r : rows) {
        // A buffer of exactly 40 bytes, watched by a guard byte behind it.
        char buf[41];
        // Eight groups of four digits and seven colons make 39 characters, so 40 bytes just hold
        // the longest text with its null. A changed guard byte would show a write past that.
        buf[40] = 0x5a;
        const char* out = dl_inet_ntop(DL_AF_INET6, r.addr.data(), buf, 40);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, r.want);
        EXPECT_EQ(buf[40], 0x5a) << r.want;
        // Every text the formatter writes reads back to the same bytes.
        bytes16 back{};
        // The fallback is called directly, so the round trip stays between the two built-in
        // routines.
        EXPECT_EQ(dl_pton6_fallback(out, back.data()), 1) << out;
        EXPECT_EQ(back, r.addr) << out;
    }
}

TEST_F(Ip6Test, UnboundConversionsRefuseIpv4AndSmallBuffers) {
    bytes16 a = groups({0, 0, 0, 0, 0, 0, 0, 1});
    char buf[64];
    // The text ::1 would fit easily, but the size is tested against the longest possible text and
    // 39 is one byte short.
    EXPECT_EQ(dl_inet_ntop(DL_AF_INET6, a.data(), buf, 39), nullptr);
    EXPECT_EQ(dl_inet_ntop(DL_AF_INET, a.data(), buf, sizeof buf), nullptr);
    uint8_t v4[4];
    EXPECT_EQ(dl_inet_pton(DL_AF_INET, "127.0.0.1", v4), 0);
}

// dl_ipv6ok does the binding; from then on the same two conversion calls also handle IPv4, which
// they refuse while unbound.
TEST_F(Ip6Test, BoundFunctionsComeFromTheCLibrary) {
    ASSERT_EQ(dl_ipv6ok(), 1);
    EXPECT_EQ(dl_ip6.aiflags, 1);
    uint8_t v4[4];
    ASSERT_EQ(dl_inet_pton(DL_AF_INET, "10.1.2.3", v4), 1);
    EXPECT_EQ(v4[0], 10);
    EXPECT_EQ(v4[3], 3);
    bytes16 a{};
    ASSERT_EQ(dl_inet_pton(DL_AF_INET6, "2001:db8::7", a.data()), 1);
    EXPECT_EQ(a, groups({0x2001, 0xdb8, 0, 0, 0, 0, 0, 7}));
    // A second "::" is refused. The buffer must keep the earlier address, because the formatting
    // below still expects it.
    EXPECT_EQ(dl_inet_pton(DL_AF_INET6, "2001:db8::7::1", a.data()), 0);
    char buf[64];
    ASSERT_NE(dl_inet_ntop(DL_AF_INET6, a.data(), buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "2001:db8::7");
    ASSERT_NE(dl_inet_ntop(DL_AF_INET, v4, buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "10.1.2.3");
}

// The environment variable has to be set before dl_ipv6init runs, as the flags word is taken from
// it there. It is removed again at once so that later tests get the default of 1.
TEST_F(Ip6Test, InitReportsEveryBindingAndTheFlagsWord) {
    setenv("IPV6_GET_ADDR", "3", 1);
    logcap cap;
    dl_ipv6init();
    unsetenv("IPV6_GET_ADDR");
    EXPECT_EQ(dl_ip6.aiflags, 3);
    EXPECT_NE(cap.log.find("******** starts Loading library for IPv6 *******\n"), std::string::npos);
    // The number shown is DL_AF_INET6, which is 23 and not the AF_INET6 value that Linux uses.
    EXPECT_NE(cap.log.find("[ AF_INET6 = 23, AI_PASSIVE = 3 ]\n"), std::string::npos);
    EXPECT_NE(cap.log.find("getaddrinfo() : Linked on libc.so.6\n"), std::string::npos);
    EXPECT_NE(cap.log.find("inet_pton()   : Linked on libc.so.6\n"), std::string::npos);
    EXPECT_NE(cap.log.find("inet_ntop()   : Linked on libc.so.6\n"), std::string::npos);
    EXPECT_NE(cap.log.find("******** finished Loading library **************\n"),
              std::string::npos);
}

// Binding through dl_ipv6ok fails quietly and leaves the pointers null, while dl_loadsym logs its
// failure. The check for an empty report must therefore come before the first dl_loadsym call.
TEST_F(Ip6Test, MissingLibraryLeavesFunctionsUnbound) {
    tmproot root;
    const std::string lib = root.path("absent/libnothing.so");  // nothing made it in the fresh root
    ASSERT_NE(access(lib.c_str(), F_OK), 0);
    setenv("IPV6_DLLPATH", lib.c_str(), 1);
    logcap cap;
    EXPECT_EQ(dl_ipv6ok(), 0);
    unsetenv("IPV6_DLLPATH");
    EXPECT_EQ(dl_ip6.getaddrinfo, nullptr);
    EXPECT_EQ(cap.log.find("SysCall:"), std::string::npos) << "the silent binding reported";
    // The library opens but lacks the symbol, so dlsym is the call reported; the missing file
    // further down fails one step earlier, in dlopen.
    EXPECT_EQ(dl_loadsym("libc.so.6", "no_such_symbol_h8"), nullptr);
    EXPECT_NE(cap.log.find("SysCall: dlsym\n"), std::string::npos) << cap.log;
    EXPECT_NE(cap.log.find("ErrInfo: Symbl = 'no_such_symbol_h8'\n"), std::string::npos);
    EXPECT_EQ(dl_loadsym(lib.c_str(), "inet_pton"), nullptr);
    EXPECT_NE(cap.log.find("SysCall: dlopen\n"), std::string::npos) << cap.log;
    EXPECT_NE(cap.log.find("ErrInfo: Lib = '" + lib + "'\n"), std::string::npos);
    // The fallbacks still serve.
    bytes16 a{};
    EXPECT_EQ(dl_inet_pton(DL_AF_INET6, "::1", a.data()), 1);
}

// A host table in place of the system look-up.
hostent* fake_lookup(const char* name) {
    return fakehost_v4(name, "alpha", "192.0.2.5");
}

// Counts calls so that the test can tell whether resolution got as far as getaddrinfo.
int gai_calls;
int fake_gai(const char* name, const char*, const addrinfo* hints, addrinfo** res) {
    ++gai_calls;
    EXPECT_EQ(hints->ai_family, AF_INET6);
    if (std::strcmp(name, "beta6") != 0) return EAI_NONAME;
    // The socket address sits right behind the addrinfo in one block, so one free releases both.
    // calloc leaves ai_next null, which ends the result list after this entry.
    auto* ai = static_cast<addrinfo*>(calloc(1, sizeof(addrinfo) + sizeof(sockaddr_in6)));
    auto* sa = reinterpret_cast<sockaddr_in6*>(ai + 1);
    sa->sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2001:db8::5", &sa->sin6_addr);
    ai->ai_family = AF_INET6;
    ai->ai_addr = reinterpret_cast<sockaddr*>(sa);
    ai->ai_addrlen = sizeof(sockaddr_in6);
    *res = ai;
    return 0;
}

// The host look-up is asked first and getaddrinfo only when it finds nothing, so "alpha" must
// leave the call count at 0 and "beta6" must raise it to 1.
TEST_F(Ip6Test, ResolutionOrderAndFailure) {
    dl_ip6.hostlookup = fake_lookup;
    gai_calls = 0;
    // freeaddrinfo of glibc frees the one block that fake_gai allocated.
    dl_ip6.getaddrinfo = fake_gai;
    hostent* h = gethostbyname6("alpha");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->h_addrtype, DL_AF_INET);
    EXPECT_EQ(h->h_length, 4);
    EXPECT_EQ(static_cast<uint8_t>(h->h_addr_list[0][3]), 5);
    EXPECT_EQ(gai_calls, 0);

    logcap cap;
    h = gethostbyname6("beta6");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(gai_calls, 1);
    // fake_gai answers with the system's AF_INET6, so this value shows that the family is
    // translated to the DL_ numbering. The log line has the same 23 in hex, 00000017.
    EXPECT_EQ(h->h_addrtype, DL_AF_INET6);
    EXPECT_EQ(h->h_length, 16);
    EXPECT_EQ(static_cast<uint8_t>(h->h_addr_list[0][15]), 5);
    EXPECT_NE(cap.log.find("ai_family = 00000017\n"), std::string::npos);
    EXPECT_NE(cap.log.find("getaddrinfo() : resolved 'beta6'\n"), std::string::npos);

    cap.clear();
    EXPECT_EQ(gethostbyname6("gamma"), nullptr);
    EXPECT_NE(cap.log.find("getaddrinfo(EAIerr = " + std::to_string(EAI_NONAME) +
                           ") : Unable to resolve 'gamma'\n"),
              std::string::npos);

    // With no getaddrinfo there is no error code to report, and the log shows -1 in its place.
    dl_ip6.getaddrinfo = nullptr;
    cap.clear();
    EXPECT_EQ(gethostbyname6("gamma"), nullptr);
    EXPECT_NE(cap.log.find("getaddrinfo(EAIerr = -1) : Unable to resolve 'gamma'\n"),
              std::string::npos);
}

TEST_F(Ip6Test, LiteralAddressesNeedNoLookupService) {
    // The C library answers dotted IPv4 texts itself; IPv6 texts are not
    // resolved by gethostbyname and fall through to the parsers.
    hostent* h = gethostbyname6("127.0.0.1");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->h_addrtype, DL_AF_INET);
    EXPECT_EQ(static_cast<uint8_t>(h->h_addr_list[0][0]), 127);
    EXPECT_EQ(gethostbyname6("::1"), nullptr);
}

}  // namespace
