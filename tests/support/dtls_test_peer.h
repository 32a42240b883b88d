// A DTLS 1.2 server of the tests' own on the system's OpenSSL: bound to a free
// loopback port, it serves one client at a time on a thread, echoes every
// datagram it reads back to the client, and counts handshakes and the
// close-notify alerts it receives. After a client's close-notify (or a client
// that went silent and starts over) it waits for the next handshake.
//
//   dtls_test_peer peer(pki.path("good.pem"), pki.path("leaf.key"));
//   ... client sends to 127.0.0.1:peer.port() ...
//   peer.received()  -> the datagrams read, in order
// The destructor stops the thread and closes the socket.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct dtls_test_peer {
    dtls_test_peer(const std::string& certfile, const std::string& keyfile);
    ~dtls_test_peer();
    dtls_test_peer(const dtls_test_peer&) = delete;
    dtls_test_peer& operator=(const dtls_test_peer&) = delete;

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    std::vector<std::string> received() const;
    int handshakes() const { return handshakes_; }
    int closenotifies() const { return closenotifies_; }
    // Waits (up to 5 s of real time) until cond holds; the server runs on
    // its own thread, so the client's side may return before the server has
    // counted what it got.
    bool waitfor(bool (*cond)(const dtls_test_peer&));
    // Muted, it still reads and records but echoes nothing back.
    void mute(bool on) { mute_ = on; }
    // Sends bytes in the clear from the server's own address and port.
    int sendplain(int toport, const void* data, size_t n) const;

   private:
    void run();
    void serve(void* ssl);

    int fd_ = -1;
    int port_ = 0;
    void* ctx_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<bool> mute_{false};
    std::atomic<int> handshakes_{0};
    std::atomic<int> closenotifies_{0};
    mutable std::mutex mu_;
    std::vector<std::string> got_;
    std::thread thread_;
};
