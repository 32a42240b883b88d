// The simulated arrays' IP command device endpoints (udp_service.h).
#include "arraysim/udp_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <vector>

#include "arraysim/array_state.h"
#include "protocol/scsi_command_datagram.h"

namespace {

using lock = std::lock_guard<std::recursive_mutex>;

// An answer held back by the delay fault. It owns a copy of the bytes because the buffer in
// onedatagram is gone once that call returns; fd is only borrowed from the array's entry.
struct delayed {
    int64_t due;  // monotonic milliseconds
    int fd;
    sockaddr_storage to;
    socklen_t tolen;
    std::vector<uint8_t> bytes;
};

// An fd of -1 marks an unbound endpoint, which is what asim_udpbind, asim_udpserve and
// asim_udpreset test. Assigning a fresh udp_array{} therefore unbinds the entry and clears its
// faults and counts, but closes nothing.
struct udp_array {
    int fd = -1;
    int port = -1;
    int ipv6 = 0;
    int32_t drop = 0;
    int32_t losspct = 0;  // share of the datagrams left unanswered, evenly spread
    // Running sum of losspct, kept at 0..99 between datagrams by asim_udpanswer.
    int32_t lossacc = 0;
    int32_t delayms = 0;
    bool badseq = false;
    bool spoof = false;
    asim_udpcounts counts[ASIM_MAXCMDDEV] = {};
};

struct udp_state {
    udp_array arrs[ASIM_MAXARRAYS];
    std::deque<delayed> later;  // in order of their due times (one delay for all)
};
udp_state ust;
asim_udpinput uinput;  // null: plain datagrams (onedatagram)

// Uses the monotonic clock so that setting the system time neither holds back nor hurries a
// delayed answer.
int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

uint32_t swap32(uint32_t v) {
    return __builtin_bswap32(v);
}

// Base 0 lets control lines give hex or octal, so "0x10" reads as 16. errno is cleared first
// because strtol sets it only on failure, and *out stays untouched when the word is refused.
bool number(const char* w, long lo, long hi, long* out) {
    if (w == nullptr || *w == '\0') return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(w, &end, 0);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Runs the command of datagram m (len bytes, header in host order) on unit
// of array arr and writes the answer into m. The answer's total size.
int serve(int arr, cmr_sccmd* m) {
    lock g(asim_st.mu);
    const int32_t unit = m->cdb[1];
    // The length has to be saved here, since the header field is about to be overwritten with that
    // of the answer.
    const int32_t dlen = static_cast<int32_t>(m->hdr.datalen);
    // The answer starts out as a bare header saying "no unit", so the early return below needs to
    // fill in nothing more.
    m->hdr.rc = SCSC_NOUNIT;
    m->hdr.datalen = 0;
    asim_arr& a = asim_st.arrs[arr];
    if (unit >= ASIM_MAXCMDDEV && dlen >= 6) return asim_volserve(arr, unit - ASIM_MAXCMDDEV, m);
    // The range test on unit must come before devs[unit] is indexed. Requests refused here are not
    // counted for any unit.
    if (unit >= ASIM_MAXCMDDEV || !a.devs[unit].used || dlen < 6) return CMR_HDRSIZE;
    // Devices are numbered across all arrays, the same numbering asim_udpcontrol uses to queue a
    // fault.
    const int dev = arr * ASIM_MAXCMDDEV + unit;
    asim_udpcounts& c = ust.arrs[arr].counts[unit];
    ++c.datagrams;

    // Works on a copy: byte 1 carried the unit number and must be zero for the device, while the
    // CDB in the datagram goes back as it came.
    uint8_t cdb[SCSC_CDBSZ];
    std::memcpy(cdb, m->cdb, sizeof cdb);
    cdb[1] = 0;
    const int cdblen = cdb[0] == SCSC_INQUIRY ? 6 : 10;
    // Signed on purpose: a bare 6-byte INQUIRY gives a negative value here, which the tests below
    // take as "no data".
    const int32_t out = dlen - SCSC_CDBSZ;  // data bytes that came with the command
    uint8_t sense[SCSC_MAXSENSE] = {};
    uint32_t senselen = 0;
    uint32_t xfer = 0;
    uint32_t st = 0;
    bool isread = true;
    uint32_t inlen = 0;
    if (out > 0 && cdb[0] == SCSC_READ10) {
        // write then read: the data goes to the CDB's LBA first
        ++c.wtrd;
        uint8_t wcdb[10];
        std::memcpy(wcdb, cdb, sizeof wcdb);
        wcdb[0] = SCSC_WRITE10;
        // The write's block count comes from the bytes that arrived, not from the CDB, whose count
        // belongs to the read: 1024 bytes make 2 blocks.
        scsc_setnblk(wcdb, static_cast<uint32_t>(out) / 512);
        st = asim_scsi(dev, wcdb, 10, 0, m->data, static_cast<uint32_t>(out), &xfer, sense,
                       &senselen);
        inlen = scsc_nblk(cdb) * 512;
    } else if (out > 0) {
        // A plain write must skip the read step below; on success its answer is the header alone.
        isread = false;
        st = asim_scsi(dev, cdb, cdblen, 0, m->data, static_cast<uint32_t>(out), &xfer, sense,
                       &senselen);
    } else if (cdb[0] == SCSC_INQUIRY) {
        inlen = cdb[4];
    } else {
        inlen = scsc_nblk(cdb) * 512;
    }
    // Reached by reads, INQUIRY and the second half of write-then-read. A write that failed leaves
    // st nonzero, so the read is skipped and the write's status and sense are answered.
    if (st == 0 && isread) {
        if (inlen > SCSC_MAXDATA) {
            // more than one datagram carries: refused as the array refuses a
            // transfer length it cannot serve
            senselen = asim_sense(sense, 5, 0x24, ASIM_SSB_LENGTH);
            st = 2;
        } else {
            st = asim_scsi(dev, cdb, cdblen, 1, m->data, inlen, &xfer, sense, &senselen);
        }
    }
    if (st == 255) {
        m->hdr.rc = SCSC_NOUNIT;
        return CMR_HDRSIZE;
    }
    m->hdr.rc = static_cast<int32_t>(st);
    if (st == 0 && isread) {
        // The length counts the CDB area as well as the data, as in the request; the data itself
        // already sits in m->data.
        m->hdr.datalen = xfer + SCSC_CDBSZ;
    } else if (st == 2) {
        // Keeps the copy within the local sense buffer should a longer length be reported.
        if (senselen > SCSC_MAXSENSE) senselen = SCSC_MAXSENSE;
        std::memcpy(m->data, sense, senselen);
        m->hdr.datalen = senselen + SCSC_CDBSZ;
    }
    return static_cast<int>(CMR_HDRSIZE + m->hdr.datalen);
}

void sendnow(int fd, const sockaddr_storage& to, socklen_t tolen, const uint8_t* b, size_t n) {
    // a loopback datagram socket does not block for long; a failure is
    // what a lost datagram looks like to the client
    (void)sendto(fd, b, n, 0, reinterpret_cast<const sockaddr*>(&to), tolen);
}

// Sends from a socket of its own (another port) of the array's family.
void sendspoofed(int ipv6, const sockaddr_storage& to, socklen_t tolen, const uint8_t* b,
                 size_t n) {
    // The socket is never bound, so the kernel picks a free port for it at the first send and the
    // client sees a sender other than the array's endpoint.
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sendnow(fd, to, tolen, b, n);
    close(fd);
}

void onedatagram(int arr) {
    udp_array& ua = ust.arrs[arr];
    // One byte more than the largest message, so an oversized datagram arrives with n above
    // CMR_MAXMSG and is refused instead of passing as a cut-off valid one. The alignment is for
    // the cast to cmr_sccmd.
    alignas(8) uint8_t buf[CMR_MAXMSG + 1];
    sockaddr_storage from{};
    socklen_t fromlen = sizeof from;
    // Does not wait even though poll reported data, because readiness is no promise that a
    // datagram is still there and blocking would stall every other array.
    const ssize_t n = recvfrom(ua.fd, buf, sizeof buf, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromlen);
    if (n < 0) return;
    lock g(asim_st.mu);
    const int total = asim_udpanswer(arr, buf, static_cast<int>(n));
    if (total < 0) return;
    if (ua.spoof) {
        // Cleared only once there is an answer to send, so a dropped datagram leaves the fault
        // armed. The copy from the other port leaves at once even when the real answer is delayed.
        ua.spoof = false;
        sendspoofed(ua.ipv6, from, fromlen, buf, static_cast<size_t>(total));
    }
    if (ua.delayms > 0) {
        ust.later.push_back(delayed{now_ms() + ua.delayms, ua.fd, from, fromlen,
                                    std::vector<uint8_t>(buf, buf + total)});
        return;
    }
    sendnow(ua.fd, from, fromlen, buf, static_cast<size_t>(total));
}

// Sends the delayed answers that are due; the milliseconds until the next
// one, or -1 when none waits.
int flushlater() {
    lock g(asim_st.mu);
    const int64_t now = now_ms();
    while (!ust.later.empty() && ust.later.front().due <= now) {
        const delayed& d = ust.later.front();
        sendnow(d.fd, d.to, d.tolen, d.bytes.data(), d.bytes.size());
        ust.later.pop_front();
    }
    if (ust.later.empty()) return -1;
    const int64_t wait = ust.later.front().due - now;
    // The cap keeps the value well inside an int; waking early is harmless because asim_udpserve
    // simply calls again.
    return wait > 60000 ? 60000 : static_cast<int>(wait);
}

}  // namespace

int asim_udpanswer(int arr, uint8_t* buf, int n) {
    if (arr < 0 || arr >= ASIM_MAXARRAYS || n < static_cast<int>(CMR_HDRSIZE) || n > CMR_MAXMSG)
        return -1;
    udp_array& ua = ust.arrs[arr];
    auto* m = reinterpret_cast<cmr_sccmd*>(buf);
    const bool swapped = cmr_otherorder(&m->hdr);
    if (swapped) cmr_hdrswap(&m->hdr);
    // The sum is taken in 64 bits so that a huge datalen cannot wrap round to match n. The header
    // must be in host order by now.
    if (m->hdr.cls != R_SC_COMMAND || int64_t{m->hdr.datalen} + CMR_HDRSIZE != n) return -1;
    lock g(asim_st.mu);
    // Only well-formed commands use up the drop count. One dropped here does not advance the loss
    // pattern, nor is it counted for the unit.
    if (ua.drop > 0) {
        --ua.drop;
        return -1;
    }
    // a fixed pattern rather than chance: a scenario sees the same losses on
    // every run, and never two in a row below 50 percent
    if (ua.losspct > 0 && (ua.lossacc += ua.losspct) >= 100) {
        // With 30 percent the sum runs 30, 60, 90, 120: the 4th is lost and 20 stays. Then 50, 80,
        // 110 loses the 7th, and 40, 70, 100 the 10th.
        ua.lossacc -= 100;
        return -1;
    }
    // an array switched off answers nothing
    if (asim_st.arrs[arr].down) return -1;
    const int total = serve(arr, m);
    m->hdr.cls = R_SC_COMMAND_ACK;
    // the array's own address as the sender
    sockaddr_storage own{};
    socklen_t ownlen = sizeof own;
    getsockname(ua.fd, reinterpret_cast<sockaddr*>(&own), &ownlen);
    // Clears the whole field first, so that the shorter IPv4 form leaves no bytes of the request's
    // sender behind it.
    std::memset(&m->hdr.sender, 0, sizeof m->hdr.sender);
    if (own.ss_family == AF_INET6) {
        const auto* s6 = reinterpret_cast<const sockaddr_in6*>(&own);
        m->hdr.sender.in6.family = CMR_FAM_INET6;
        m->hdr.sender.in6.port = s6->sin6_port;
        std::memcpy(m->hdr.sender.in6.addr, &s6->sin6_addr, 16);
    } else {
        const auto* s4 = reinterpret_cast<const sockaddr_in*>(&own);
        m->hdr.sender.in.family = CMR_FAM_INET;
        m->hdr.sender.in.port = s4->sin_port;
        std::memcpy(m->hdr.sender.in.addr, &s4->sin_addr, 4);
    }
    if (ua.badseq) {
        ua.badseq = false;
        m->hdr.seqno += 1;
    }
    if (swapped) {
        // answered in the byte order it came in
        m->hdr.sender.hdr.family = static_cast<uint16_t>((m->hdr.sender.hdr.family >> 8) |
                                                         (m->hdr.sender.hdr.family << 8));
        // Swapped only now, as the code above needs these fields in host order; total was taken
        // before. Port and address are left alone because they are in network order either way.
        m->hdr.cls = static_cast<int32_t>(swap32(static_cast<uint32_t>(m->hdr.cls)));
        m->hdr.rc = static_cast<int32_t>(swap32(static_cast<uint32_t>(m->hdr.rc)));
        m->hdr.datalen = swap32(m->hdr.datalen);
    }
    return total;
}

int asim_udpbind(int arr, int ipv6, int port, std::string* why) {
    lock g(asim_st.mu);
    if (arr < 0 || arr >= ASIM_MAXARRAYS || !asim_st.arrs[arr].used || port < 0 || port > 65535) {
        *why = "no such array or bad port";
        return -1;
    }
    udp_array& ua = ust.arrs[arr];
    if (ua.fd >= 0) {
        *why = "already bound";
        return -1;
    }
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    sockaddr_storage sa{};
    socklen_t salen;
    if (ipv6) {
        auto* s6 = reinterpret_cast<sockaddr_in6*>(&sa);
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons(static_cast<uint16_t>(port));
        s6->sin6_addr = in6addr_loopback;
        salen = sizeof *s6;
    } else {
        auto* s4 = reinterpret_cast<sockaddr_in*>(&sa);
        s4->sin_family = AF_INET;
        s4->sin_port = htons(static_cast<uint16_t>(port));
        s4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        salen = sizeof *s4;
    }
    // The address is read back after binding because port 0 lets the kernel choose, and the caller
    // needs the real number.
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), salen) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &salen) != 0) {
        *why = std::string("bind: ") + std::strerror(errno);
        close(fd);
        return -1;
    }
    // Faults and counts set before binding are wiped here, so control lines have to follow the
    // bind. A failed bind never gets this far and can be tried again.
    ua = udp_array{};
    ua.fd = fd;
    ua.ipv6 = ipv6;
    ua.port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                         : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
    return ua.port;
}

int asim_udpport(int arr) {
    lock g(asim_st.mu);
    if (arr < 0 || arr >= ASIM_MAXARRAYS) return -1;
    return ust.arrs[arr].port;
}

int asim_udpserve(int stopfd) {
    for (;;) {
        pollfd p[ASIM_MAXARRAYS + 1];
        // Maps poll slots back to arrays, since unbound ones are skipped: with arrays 0 and 3
        // bound, slots 0 and 1 are theirs and slot 2 is stopfd.
        int who[ASIM_MAXARRAYS + 1];
        int n = 0;
        {
            // The lock covers only the collecting, not the poll, so control lines can run while
            // this thread waits. An endpoint bound during the wait joins in the next round.
            lock g(asim_st.mu);
            for (int a = 0; a < ASIM_MAXARRAYS; ++a) {
                if (ust.arrs[a].fd < 0) continue;
                p[n] = pollfd{ust.arrs[a].fd, POLLIN, 0};
                who[n++] = a;
            }
        }
        p[n] = pollfd{stopfd, POLLIN, 0};
        // Due answers go out before each wait, and the time to the next one becomes the poll
        // timeout; -1 waits for input alone.
        const int wait = flushlater();
        const int r = poll(p, static_cast<nfds_t>(n + 1), wait);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        // Any event counts, errors included, and stopping comes before waiting datagrams. Delayed
        // answers still queued are not sent.
        if (p[n].revents != 0) return 0;
        for (int i = 0; i < n; ++i)
            if (p[i].revents & POLLIN) {
                if (uinput != nullptr)
                    uinput(who[i], ust.arrs[who[i]].fd);
                else
                    onedatagram(who[i]);
            }
    }
}

bool asim_udpcontrol(int arr, int n, const char* const* w, std::string* out, std::string* why) {
    // False means the word belongs to someone else. A known word with bad arguments returns true
    // with the reason in why.
    if (n < 1) return false;
    const std::string word = w[0];
    if (word != "drop" && word != "delay" && word != "badseq" && word != "spoof" &&
        word != "fault" && word != "counts" && word != "loss")
        return false;
    lock g(asim_st.mu);
    udp_array& ua = ust.arrs[arr];
    long v = 0;
    if (word == "loss") {
        if (n != 2 || !number(w[1], 0, 100, &v)) {
            *why = "usage: loss <percent>";
        } else {
            ua.losspct = static_cast<int32_t>(v);
            // Restarting the sum makes the pattern begin at the same place each time the fault is
            // set.
            ua.lossacc = 0;
        }
    } else if (word == "drop" || word == "delay") {
        if (n != 2 || !number(w[1], 0, word == "drop" ? 1000000 : 600000, &v)) {
            *why = "usage: " + word + (word == "drop" ? " <n>" : " <ms>");
        } else if (word == "drop") {
            ua.drop = static_cast<int32_t>(v);
        } else {
            // Applies to answers made from now on; those already queued keep their due time.
            ua.delayms = static_cast<int32_t>(v);
        }
    } else if (word == "badseq" || word == "spoof") {
        if (n != 1)
            *why = "usage: " + word;
        else
            (word == "badseq" ? ua.badseq : ua.spoof) = true;
    } else if (word == "fault") {
        // the sense bytes form cuts the 24-byte sense short, as a device
        // that returns only part of it
        long unit = 0, status = 0, key = 0, asc = 0, bytes = -1;
        // Four words are refused, as a key needs its asc. The tests on n come first so that w is
        // not read past its end, and bytes stays -1 when no cut is asked for.
        if ((n != 3 && n != 5 && n != 6) || !number(w[1], 0, ASIM_MAXCMDDEV - 1, &unit) ||
            !number(w[2], 0, 0x7FFFFFFF, &status) ||
            (n >= 5 && (!number(w[3], 0, 15, &key) || !number(w[4], 0, 255, &asc))) ||
            (n == 6 && !number(w[5], 0, 23, &bytes))) {
            *why = "usage: fault <unit> <status> [<key> <asc> [<sense bytes>]]";
        } else {
            const asim_fault f{static_cast<uint32_t>(status), static_cast<int32_t>(key),
                               static_cast<int32_t>(asc), -1, static_cast<int32_t>(bytes)};
            if (!asim_st.arrs[arr].devs[unit].used ||
                asim_pushfault(arr * ASIM_MAXCMDDEV + static_cast<int>(unit), f) != 0)
                *why = "no such unit, or too many faults queued";
        }
    } else {
        for (int u = 0; u < ASIM_MAXCMDDEV; ++u) {
            if (!asim_st.arrs[arr].devs[u].used) continue;
            *out += "unit " + std::to_string(u) + " datagrams " +
                    std::to_string(ua.counts[u].datagrams) + " wtrd " +
                    std::to_string(ua.counts[u].wtrd) + "\n";
        }
    }
    return true;
}

asim_udpcounts asim_getudpcounts(int arr, int unit) {
    lock g(asim_st.mu);
    // Zero counts for a bad index look the same as those of a unit that was never addressed.
    if (arr < 0 || arr >= ASIM_MAXARRAYS || unit < 0 || unit >= ASIM_MAXCMDDEV) return {};
    return ust.arrs[arr].counts[unit];
}

void asim_udpsetinput(asim_udpinput fn) {
    uinput = fn;
}

void asim_udpreset() {
    lock g(asim_st.mu);
    uinput = nullptr;
    for (udp_array& ua : ust.arrs) {
        if (ua.fd >= 0) close(ua.fd);
        ua = udp_array{};
    }
    // Emptied under the same lock as the closes, or a late answer could go out on a descriptor
    // number that has since been reused.
    ust.later.clear();
}
