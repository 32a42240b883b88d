// The tests' DTLS server.
#include "tests/support/dtls_test_peer.h"

#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {

SSL_CTX* ctxof(void* p) {
    return static_cast<SSL_CTX*>(p);
}

}  // namespace

// Each failure returns before port_ is set and the thread started, so ok() stays false and the
// destructor releases only what was obtained.
dtls_test_peer::dtls_test_peer(const std::string& certfile, const std::string& keyfile) {
    SSL_CTX* ctx = SSL_CTX_new(DTLS_server_method());
    if (ctx == nullptr) return;
    // Stored before the certificate and key are loaded, so that the destructor frees the context
    // even if loading fails.
    ctx_ = ctx;
    if (SSL_CTX_use_certificate_file(ctx, certfile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, keyfile.c_str(), SSL_FILETYPE_PEM) != 1)
        return;
    SSL_CTX_set_dh_auto(ctx, 1);
    SSL_CTX_set_read_ahead(ctx, 1);
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in a is 0, so bind picks a free one and getsockname reads back which.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    // Limits a blocking receive to 50 ms, so that the loops around the OpenSSL calls get to look
    // at stop_ again.
    timeval tv{0, 50 * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
}

dtls_test_peer::~dtls_test_peer() {
    stop_ = true;
    // The thread uses both the socket and the context, so it must have ended before either is
    // released.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    if (ctx_ != nullptr) SSL_CTX_free(ctxof(ctx_));
}

std::vector<std::string> dtls_test_peer::received() const {
    std::lock_guard<std::mutex> lk(mu_);
    return got_;
}

// cond runs on the caller's thread without mu_ held, so it may call received().
bool dtls_test_peer::waitfor(bool (*cond)(const dtls_test_peer&)) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!cond(*this)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int dtls_test_peer::sendplain(int toport, const void* data, size_t n) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(toport));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return static_cast<int>(sendto(fd_, data, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
}

void dtls_test_peer::run() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        sockaddr_storage from{};
        socklen_t fl = sizeof from;
        char b;
        // Peeking learns the client's address but leaves its first datagram queued for SSL_accept
        // to read.
        if (recvfrom(fd_, &b, 1, MSG_PEEK, reinterpret_cast<sockaddr*>(&from), &fl) < 0) continue;
        // The socket stays unconnected: disconnecting a socket bound to
        // port 0 would give its port up.
        SSL* ssl = SSL_new(ctxof(ctx_));
        // BIO_NOCLOSE keeps the shared socket open when SSL_free releases the BIO, since the next
        // client needs it.
        BIO* bio = BIO_new_dgram(fd_, BIO_NOCLOSE);
        BIO_ctrl(bio, BIO_CTRL_DGRAM_SET_PEER, 0, &from);
        SSL_set_bio(ssl, bio, bio);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int r = 0;
        // A receive that times out ends in WANT_READ and is retried, until the handshake
        // completes, fails, takes 5 seconds or the peer is stopped.
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            r = SSL_accept(ssl);
            if (r == 1) break;
            int e = SSL_get_error(ssl, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) break;
        }
        if (r == 1) {
            ++handshakes_;
            serve(ssl);
        }
        SSL_free(ssl);
        // Errors left in this thread's queue could make SSL_get_error misjudge the next session.
        ERR_clear_error();
    }
}

void dtls_test_peer::serve(void* p) {
    SSL* ssl = static_cast<SSL*>(p);
    char buf[4096];
    while (!stop_) {
        pollfd pf{fd_, POLLIN, 0};
        // Data OpenSSL has already taken off the socket would not wake poll, so it is asked for
        // first.
        if (SSL_pending(ssl) == 0 && poll(&pf, 1, 50) <= 0) continue;
        // a fresh handshake (epoch 0) from a client that dropped its session
        // without a word: start over with it
        unsigned char head[13];
        // The 13 bytes are a DTLS record header: type 22 is a handshake, and bytes 3 and 4 are the
        // epoch. As they are only peeked at, run() finds the same datagram and accepts it as a new
        // session.
        if (SSL_pending(ssl) == 0 &&
            recv(fd_, head, sizeof head, MSG_PEEK | MSG_DONTWAIT) == sizeof head && head[0] == 22 &&
            head[3] == 0 && head[4] == 0)
            return;
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n > 0) {
            {
                // The lock covers only the append, so a reader never waits for the echo.
                std::lock_guard<std::mutex> lk(mu_);
                got_.emplace_back(buf, static_cast<size_t>(n));
            }
            if (!mute_) SSL_write(ssl, buf, n);
            continue;
        }
        int e = SSL_get_error(ssl, n);
        if (e == SSL_ERROR_ZERO_RETURN) {
            ++closenotifies_;
            // Answers the client's close-notify with one of its own before the session is freed.
            SSL_shutdown(ssl);
            return;
        }
        // WANT_READ means no application data came this time, and the session goes on; other
        // errors end it.
        if (e != SSL_ERROR_WANT_READ) return;
    }
}
