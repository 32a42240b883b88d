// arraysim's DTLS service over the arrays' UDP endpoints.
#include "arraysim/app/dtls_service.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "arraysim/udp_service.h"
#include "protocol/remote_datagram.h"

namespace {

// @STRENGTH sorts what is left by key length, so 256-bit suites come ahead of 128-bit ones
// whatever their place in the string; a suite struck with ! cannot come back through a later term.
const char kCiphers[] =
    "DHE+AESGCM:RSA+AESGCM:DHE+CAMELLIA:DHE+AES:RSA+CAMELLIA:RSA+AES:!DSS:!PSK:!SRP:@STRENGTH";
constexpr long kMtu = 16000;  // loopback: a flight travels in one datagram

// State of one client on one array endpoint. The fd is the array's socket, shared by its sessions
// and not closed with them.
struct session {
    SSL* ssl = nullptr;
    BIO* wbio = nullptr;  // owned by ssl
    BIO* rbio = nullptr;  // owned by ssl
    int fd = -1;
    sockaddr_storage to{};
    socklen_t tolen = 0;
};

SSL_CTX* ctx;
// Keyed by array index and raw client address, so one client talking to two arrays has two
// sessions.
std::map<std::pair<int, std::string>, session> sessions;

std::string key(const sockaddr_storage& a, socklen_t len) {
    return std::string(reinterpret_cast<const char*>(&a), len);
}

// Sends what the session wrote as one datagram.
void flush(session& s) {
    char out[kMtu + 1024];
    int n;
    while ((n = BIO_read(s.wbio, out, sizeof out)) > 0)
        (void)sendto(s.fd, out, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&s.to),
                     s.tolen);
}

// Returns a pointer into the map, which stays valid while other sessions come and go, until drop
// erases this one.
session* opensession(int arr, int fd, const sockaddr_storage& from, socklen_t len) {
    session s;
    s.ssl = SSL_new(ctx);
    s.rbio = BIO_new(BIO_s_mem());
    s.wbio = BIO_new(BIO_s_mem());
    if (s.ssl == nullptr || s.rbio == nullptr || s.wbio == nullptr) {
        // The BIOs belong to the SSL only from SSL_set_bio on, so here each is freed by itself;
        // the free calls accept null.
        SSL_free(s.ssl);
        BIO_free(s.rbio);
        BIO_free(s.wbio);
        return nullptr;
    }
    BIO_set_mem_eof_return(s.rbio, -1);  // empty means "wait", not end of file
    SSL_set_bio(s.ssl, s.rbio, s.wbio);
    // A memory BIO has no path MTU to ask for, so the size is set by hand.
    SSL_set_options(s.ssl, SSL_OP_NO_QUERY_MTU);
    SSL_set_mtu(s.ssl, kMtu);
    SSL_set_accept_state(s.ssl);
    s.fd = fd;
    s.to = from;
    s.tolen = len;
    auto [it, fresh] = sessions.emplace(std::make_pair(arr, key(from, len)), s);
    return fresh ? &it->second : nullptr;
}

void drop(int arr, const sockaddr_storage& from, socklen_t len) {
    auto it = sessions.find({arr, key(from, len)});
    if (it == sessions.end()) return;
    SSL_free(it->second.ssl);
    sessions.erase(it);
    ERR_clear_error();
}

// A handshake record of epoch 0: a client that starts over.
bool freshhello(const uint8_t* b, ssize_t n) {
    // 13 bytes is a whole DTLS record header: content type 22 is handshake, bytes 3-4 are the
    // epoch. Records of an established session carry epoch 1 or higher and do not match.
    return n >= 13 && b[0] == 22 && b[3] == 0 && b[4] == 0;
}

// Takes one datagram from the socket, feeds it to the sender's session, and moves the handshake on
// or answers the requests it carried.
void input(int arr, int fd) {
    alignas(8) uint8_t in[kMtu + 1024];
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        recvfrom(fd, in, sizeof in, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) return;
    auto it = sessions.find({arr, key(from, len)});
    // Before the handshake is finished, epoch 0 records are its normal flights and must reach the
    // existing session.
    if (it != sessions.end() && SSL_is_init_finished(it->second.ssl) && freshhello(in, n)) {
        drop(arr, from, len);
        it = sessions.end();
    }
    session* s = it != sessions.end() ? &it->second : opensession(arr, fd, from, len);
    if (s == nullptr) return;
    BIO_write(s->rbio, in, static_cast<int>(n));
    if (!SSL_is_init_finished(s->ssl)) {
        const int r = SSL_do_handshake(s->ssl);
        // Read before flush, because SSL_get_error depends on the result and error queue of the
        // call just made.
        const int e = r == 1 ? SSL_ERROR_NONE : SSL_get_error(s->ssl, r);
        // Flushed even on failure, so that an alert still reaches the client before the session is
        // dropped.
        flush(*s);
        if (e != SSL_ERROR_NONE && e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
            drop(arr, from, len);
            return;
        }
        if (r != 1) return;
    }
    // A datagram can hold several records; reading goes on until the empty BIO reports WANT_READ.
    // The answer is built in msg over the request.
    for (;;) {
        alignas(8) uint8_t msg[CMR_MAXMSG + 1];
        const int k = SSL_read(s->ssl, msg, sizeof msg);
        if (k > 0) {
            const int total = asim_udpanswer(arr, msg, k);
            if (total > 0) SSL_write(s->ssl, msg, total);
            continue;
        }
        const int e = SSL_get_error(s->ssl, k);
        if (e == SSL_ERROR_ZERO_RETURN) {
            SSL_shutdown(s->ssl);  // answers the close-notify
            flush(*s);
            drop(arr, from, len);
            return;
        }
        if (e != SSL_ERROR_WANT_READ) {
            flush(*s);
            drop(arr, from, len);
            return;
        }
        break;
    }
    flush(*s);
    // Errors left in the thread's queue would distort SSL_get_error for the next session.
    ERR_clear_error();
}

}  // namespace

int asim_dtlsstart(const char* certfile, const char* keyfile, std::string* why) {
    ctx = SSL_CTX_new(DTLS_server_method());
    if (ctx == nullptr || SSL_CTX_set_cipher_list(ctx, kCiphers) != 1 ||
        SSL_CTX_use_certificate_chain_file(ctx, certfile) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, keyfile, SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        char err[256];
        ERR_error_string_n(ERR_get_error(), err, sizeof err);
        *why = err;
        SSL_CTX_free(ctx);
        ctx = nullptr;
        return -1;
    }
    // The DHE suites need DH parameters; this lets OpenSSL choose them to suit the key.
    SSL_CTX_set_dh_auto(ctx, 1);
    // Installed last, since input opens sessions from ctx.
    asim_udpsetinput(input);
    return 0;
}

void asim_dtlsstop() {
    for (auto& [k, s] : sessions) {
        // Only a finished handshake can send close-notify; it must be flushed before SSL_free,
        // which also frees wbio.
        if (SSL_is_init_finished(s.ssl)) {
            SSL_shutdown(s.ssl);
            flush(s);
        }
        SSL_free(s.ssl);
    }
    sessions.clear();
    asim_udpsetinput(nullptr);
    SSL_CTX_free(ctx);
    ctx = nullptr;
}
