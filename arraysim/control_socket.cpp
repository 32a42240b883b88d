// Control sockets of the simulated arrays and their client.
#include "arraysim/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "arraysim/array_state.h"
#include "arraysim/pair_state.h"
#include "platform/install_root_trust.h"
#include "platform/os_files.h"

namespace {

// Serves text control lines for the simulated arrays over local datagram sockets, one per array in
// use, and provides the client call that sends such a line. asim_ctlstart creates the directories,
// the wake pipe and the sockets, then starts one thread that polls them all and passes each line
// to asim_control. asim_ctlstop wakes that thread through the pipe, joins it and only then closes
// the descriptors. The socket list is filled before the thread starts and cleared after it ends,
// which is why the thread reads it without a lock. Server and client both build the address with
// asim_ctlpath.
constexpr size_t LINEMAX = 1024;
constexpr size_t REPLYMAX = 16384;

// One bound socket: arr is the index into asim_st.arrs that its lines are meant for, and path is
// kept so that closeall can remove the socket file.
struct ctlsock {
    int fd;
    int arr;
    std::string path;
};

// running is true only while thr can be joined. wake is a pipe, read end first; -1 marks an end
// that is not open.
struct ctlstate {
    std::thread thr;
    std::vector<ctlsock> socks;
    int wake[2] = {-1, -1};
    bool running = false;
    // A process that ends without stopping the thread (tulvmd returning from
    // main) must not die in the thread's destructor.
    ~ctlstate() { asim_ctlstop(); }
};
ctlstate ctl;

// Fails instead of cutting a long path, since a shortened one would name another file. The
// comparison is >= because the terminating zero must fit too.
bool unaddr(const std::string& path, sockaddr_un* sa) {
    *sa = sockaddr_un{};
    sa->sun_family = AF_UNIX;
    if (path.size() >= sizeof sa->sun_path) return false;
    std::memcpy(sa->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Entry 0 of the poll set is the wake pipe, so entry i belongs to ctl.socks[i - 1]. The set is
// built once, which requires the socket list to stay unchanged while the thread runs.
void serve() {
    std::vector<pollfd> fds;
    fds.push_back({ctl.wake[0], POLLIN, 0});
    for (const ctlsock& s : ctl.socks) fds.push_back({s.fd, POLLIN, 0});
    std::vector<char> reply(REPLYMAX);
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;
        for (size_t i = 1; i < fds.size(); ++i) {
            if ((fds[i].revents & POLLIN) == 0) continue;
            char line[LINEMAX + 1];
            sockaddr_un from{};
            socklen_t fromlen = sizeof from;
            // MSG_TRUNC makes recvfrom return the datagram's real length even if it was cut: a
            // 2000-byte line gives 2000 and gets the error reply, while exactly 1024 bytes are
            // accepted and the spare byte takes the terminator.
            const ssize_t n = recvfrom(fds[i].fd, line, LINEMAX, MSG_TRUNC,
                                       reinterpret_cast<sockaddr*>(&from), &fromlen);
            if (n < 0) continue;
            if (static_cast<size_t>(n) > LINEMAX)
                std::snprintf(reply.data(), reply.size(), "error: line longer than %zu bytes",
                              LINEMAX);
            else {
                line[n] = '\0';
                asim_control(ctl.socks[i - 1].arr, line, reply.data(), reply.size());
            }
            // Goes to the address the line came from, so a client must have bound one to get an
            // answer. A failed send is ignored, and the loop carries on with the other sockets.
            sendto(fds[i].fd, reply.data(), std::strlen(reply.data()), MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr*>(&from), fromlen);
        }
    }
}

// Must not run while serve is polling these descriptors. Resetting the pipe ends to -1 lets it run
// again without closing a number that has since been reused.
void closeall() {
    for (const ctlsock& s : ctl.socks) {
        close(s.fd);
        unlink(s.path.c_str());
    }
    ctl.socks.clear();
    for (int& fd : ctl.wake) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

}  // namespace

// The result lives in one static buffer that the next call overwrites; a caller that needs it
// longer has to copy it, as asim_ctlstart does into ctlsock.path.
const char* asim_ctlpath(int32_t serial) {
    static char path[512];
    std::snprintf(path, sizeof path, "%s/TULVM/arraysim/%d", osd_rootdir(), serial);
    return path;
}

// The byte makes the pipe readable, which ends the poll in serve; the join has to come before
// closeall. Without a running thread only the cleanup remains, so it also works before any start
// and when called twice.
void asim_ctlstop() {
    if (ctl.running) {
        const char b = 1;
        (void)!write(ctl.wake[1], &b, 1);
        ctl.thr.join();
        ctl.running = false;
    }
    closeall();
}

int asim_ctlstart(char* why, size_t whysz) {
    // A second start replaces the first: the old thread and sockets are gone before new ones are
    // made.
    asim_ctlstop();
    // the sockets' directory is made below the install root: judged first,
    // as the instance judges it (a missing root is not made either)
    char real[PATH_MAX];
    rt_verdict v;
    if (rt_judgeinst(osd_rootdir(), real, sizeof real, &v) < 0) {
        rt_describe(&v, why, whysz);
        return -1;
    }
    // osd_mkdir gives every level it makes the leaf's mode: TULVM first with
    // the instance's 0755, or no other user reaches an instance's socket
    // below it when the arrays start first
    const std::string top = std::string(osd_rootdir()) + "/TULVM";
    if (osd_mkdir(top.c_str(), 0755) < 0 && errno != EEXIST) {
        std::snprintf(why, whysz, "cannot make %s: %s", top.c_str(), std::strerror(errno));
        return -1;
    }
    std::string dir = top + "/arraysim";
    // 0700 keeps other users out of the directory that holds the control sockets, while the level
    // above stays open to them.
    if (osd_mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST) {
        std::snprintf(why, whysz, "cannot make %s: %s", dir.c_str(), std::strerror(errno));
        return -1;
    }
    if (pipe2(ctl.wake, O_CLOEXEC) < 0) {
        std::snprintf(why, whysz, "pipe: %s", std::strerror(errno));
        return -1;
    }
    {
        std::lock_guard<std::recursive_mutex> g(asim_st.mu);
        for (int a = 0; a < ASIM_MAXARRAYS; ++a) {
            if (!asim_st.arrs[a].used) continue;
            ctlsock s{-1, a, asim_ctlpath(asim_st.arrs[a].cfg.serial)};
            sockaddr_un sa;
            if (!unaddr(s.path, &sa)) {
                std::snprintf(why, whysz, "socket path too long: %s", s.path.c_str());
                closeall();
                return -1;
            }
            s.fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            // A socket file left by a process that ended without cleanup would make bind fail with
            // "address in use".
            unlink(s.path.c_str());
            // Only the owner may reach the array's controls.
            const mode_t old = umask(0077);
            // bind creates the file, so the narrowed umask covers the moment before chmod sets the
            // final mode. The umask belongs to the whole process and is restored straight after,
            // whether bind worked or not.
            const int rc = s.fd < 0 ? -1 : bind(s.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
            umask(old);
            if (rc < 0 || chmod(s.path.c_str(), 0600) < 0) {
                std::snprintf(why, whysz, "cannot bind %s: %s", s.path.c_str(),
                              std::strerror(errno));
                // This descriptor is not in ctl.socks yet, so closeall would not close it. The
                // message is written first because the closing calls may change errno.
                if (s.fd >= 0) close(s.fd);
                closeall();
                return -1;
            }
            ctl.socks.push_back(s);
        }
    }
    // Started last, once every socket is bound and listed. With no array in use the thread still
    // runs and waits on the wake pipe alone.
    ctl.thr = std::thread(serve);
    ctl.running = true;
    return 0;
}

// Returns 0 when the reply begins with "ok", 1 for any other reply, and 2 when no exchange took
// place: path too long, socket failure, nobody listening or no answer in time. replysz must be at
// least 1, as reply is emptied first and one byte is kept for the terminator.
int asim_ctlsend(int32_t serial, const char* line, char* reply, size_t replysz, int timeout_ms) {
    reply[0] = '\0';
    sockaddr_un to;
    if (!unaddr(asim_ctlpath(serial), &to)) return 2;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 2;
    // An address of our own (autobind, abstract) so that the array can answer.
    sa_family_t fam = AF_UNIX;
    sockaddr_un self{};
    std::memcpy(&self, &fam, sizeof fam);
    int rc = 2;
    // Passing only the size of the family field as the address length is what asks Linux to choose
    // a free abstract name.
    if (bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof fam) == 0 &&
        sendto(fd, line, std::strlen(line), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
               sizeof to) >= 0) {
        pollfd p{fd, POLLIN, 0};
        // A datagram from another sender is dropped and the wait begins again with the full
        // timeout, so timeout_ms limits each wait and not the whole call.
        while (poll(&p, 1, timeout_ms) > 0) {
            sockaddr_un from{};
            socklen_t fromlen = sizeof from;
            const ssize_t n =
                recvfrom(fd, reply, replysz - 1, 0, reinterpret_cast<sockaddr*>(&from), &fromlen);
            if (n < 0) break;
            // Only the array's own socket answers.
            if (std::strncmp(from.sun_path, to.sun_path, sizeof to.sun_path) != 0) continue;
            reply[n] = '\0';
            rc = std::strncmp(reply, "ok", 2) == 0 ? 0 : 1;
            break;
        }
    }
    close(fd);
    return rc;
}
