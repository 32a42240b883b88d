// The floor of a command's process cost: a process that does nothing but one
// local datagram round trip with a running instance (a group look-up, which
// the instance answers from its tables) and exits. Started by bench/run as
// the counterpart of a whole command; no library of ours beyond the wire
// layout, no log, no trace.
//
//   TULVM_ROOT=<root> local_roundtrip <instance> <group>
//
// Exit status 0 when the instance answered, 1 otherwise.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "protocol/local_messages.h"

int main(int argc, char** argv) {
    const char* root = std::getenv("TULVM_ROOT");
    if (argc != 3 || root == nullptr) return 1;
    sockaddr_un own{}, inst{};
    own.sun_family = inst.sun_family = AF_UNIX;
    // the client name form the instance answers: <prefix><hex time>_<pid>
    int n = std::snprintf(own.sun_path, sizeof own.sun_path, "%s/TULVM/mailslot/lcmcl0%s_%x_%d",
                          root, argv[1], static_cast<unsigned>(time(nullptr)), getpid());
    int m = std::snprintf(inst.sun_path, sizeof inst.sun_path, "%s/TULVM/instslot/lcmep0%s", root,
                          argv[1]);
    if (n < 0 || n >= static_cast<int>(sizeof own.sun_path) || m < 0 ||
        m >= static_cast<int>(sizeof inst.sun_path) || std::strlen(argv[2]) >= 32)
        return 1;
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) return 1;
    timeval limit{5, 0};  // an instance that never answers must not hold the run
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    rdevt_msg req{};
    req.hdr.sender.kind = 1;
    std::memcpy(req.hdr.sender.path, own.sun_path, sizeof own.sun_path);
    req.hdr.cls = L_RDEVT;
    req.hdr.rc = -1;
    req.hdr.datalen = int{L_RDEVT_SIZE} - int{CM_HDRSIZE};
    std::strcpy(req.grpname, argv[2]);
    req.vol.opcode = EVT_GETGRP;
    req.vol.port = -1;
    req.vol.ldev = 0xFFFF;
    req.vol.unitid = -1;
    req.mumask[0] = 0xFF;
    req.mumask[1] = 0xFF;
    int rc = 1;
    rdevt_msg rep{};
    if (sendto(fd, &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&inst), sizeof inst) ==
            static_cast<ssize_t>(sizeof req) &&
        recv(fd, &rep, sizeof rep, 0) == static_cast<ssize_t>(sizeof rep) && rep.hdr.cls == L_RDEVT)
        rc = 0;
    close(fd);
    unlink(own.sun_path);
    return rc;
}
