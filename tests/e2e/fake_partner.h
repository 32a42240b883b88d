// A UDP socket of a test on a loopback address that talks to an instance's
// remote endpoint as its partner (on an address the instance names as one)
// or as a stranger, and the wait request body inside an R_WTEVT datagram.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/local_messages.h"
#include "protocol/remote_datagram.h"

class udpsock {
   public:
    explicit udpsock(const char* ip);
    ~udpsock();
    udpsock(const udpsock&) = delete;
    udpsock& operator=(const udpsock&) = delete;
    int port() const { return port_; }
    // The instance's remote endpoint on 127.0.0.1.
    void peer(int port) { peer_ = port; }

    // The next datagram within ms, of exactly want bytes when want > 0 (of
    // any size otherwise); false when none came.
    bool recv(void* buf, size_t size, int ms, size_t want = 0);
    // Sends total bytes of dg as class cls with handle and return code, the
    // sender field naming this socket.
    void send(void* dg, int total, int32_t cls, uint64_t hdl, int32_t rc);

   private:
    const char* ip_;
    int fd_ = -1;
    int port_ = 0;
    int peer_ = 0;
};

wtevt_req bodyof(const cmr_wtevt& dg);
void setbody(cmr_wtevt* dg, const wtevt_req& w);
