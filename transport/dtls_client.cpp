// The DTLS client: which datagrams need DTLS, the per-peer session kept
// fresh, one datagram written or read through it, and the tear-down with the
// client's socket.
#include "transport/dtls_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>

#include "model/command_devices.h"
#include "model/unit_table.h"
#include "platform/debug_log.h"
#include "platform/event_log.h"
#include "platform/host_address.h"
#include "platform/log_throttle.h"
#include "transport/dtls_peers.h"
#include "transport/ip_command_client.h"
#include "transport/openssl_binding.h"
#include "transport/udp_endpoint.h"

namespace {

// Carries single datagrams through per-peer DTLS sessions on the IP command device client's one
// socket. dtls_cfgbind binds the library and then loads the peer table. After that dtls_sendroute
// picks plain, DTLS or refusal for an outgoing datagram, and dtls_send and dtls_recv both get
// their session from prepare_session, which finds, replaces or creates it. The sessions live in
// the list of transport/dtls_session.cpp; the socket override, counters and log throttles are kept
// here in cs. dtls_close tears down in a fixed order: sessions, context, library.
const char CLI[] = "[dtls_client]";

enum : int { SSL_ERROR_WANT_READ = 2 };

struct client_state {
    int sock = -1;
    dtls_client_counts counts{};
    // Whatever arrives from a device's address can break a read and with it
    // the session: these lines, each kind at most once a second.
    struct {
        dg_lograte connect;  // pointing the socket at a session's peer
        dg_lograte create;   // a new session could not be made
        dg_lograte write;
        dg_lograte read;
        dg_lograte readmax;
    } rate{};
};
client_state cs;

void trc(int level, const char* fmt, ...) DG_PRINTF(2, 3);
void trc(int level, const char* fmt, ...) {
    if (!dg_tracing()) return;
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    dg_trace(level, DG_CAT_ALL, DG_CAT_END, "%s", line);
}

// The result of poll is not looked at: after a timeout or an error the caller goes on to its SSL
// call, and that call's return code decides.
void waitfor(int sock, short events) {
    pollfd p{sock, events, 0};
    poll(&p, 1, DTLS_WAIT_MS);
}

// On a datagram socket connect sends nothing; it sets where later writes go and lets in datagrams
// from that peer alone.
int connectpeer(int sock, const cfg_sockaddr* peer) {
    sockaddr_storage to;
    socklen_t len = cmr_tonative(peer, &to);
    if (len == 0) return -1;
    return connect(sock, reinterpret_cast<sockaddr*>(&to), len);
}

}  // namespace

int dtls_cfgbind() {
    int rc = openssl_dll();
    if (rc != 0) return rc;
    dtls_peers_load();
    if (tulvmcfg_encsrvauth() != 0) {
        const char warn[] =
            "[dtls_client] WARNING : Server authentication is disabled; the "
            "certificates of IP command devices are not checked.\n";
        dg_logf("%s", warn);
        dg_evtlog(DG_EVT_WARNING, "%s", warn);
    }
    return 0;
}

void dtls_setclientsock(int sock) {
    cs.sock = sock;
}

int dtls_clientsock() {
    if (cs.sock >= 0) return cs.sock;
    const cm_rep* ep = ipsc_endpoint();
    return ep != nullptr ? ep->sock : -1;
}

uint32_t dtls_addrlen(const cfg_sockaddr* peer) {
    if (peer == nullptr) return 0;
    if (peer->hdr.family == DL_AF_INET) return sizeof(sockaddr_in);
    if (peer->hdr.family == DL_AF_INET6) return sizeof(sockaddr_in6);
    return 0;
}

int is_ipcmd_intulvmcmd(const cfg_sockaddr* peer) {
    ossl_trcin(CLI, "is_ipcmd_intulvmcmd");
    int rc = 0;
    if (peer == nullptr) {
        dg_logf("[dtls_client][is_ipcmd_intulvmcmd] ERROR : Internal error occurred.\n");
        rc = -1;
    } else if (cmddev_count() > 0 && peer->hdr.family != 0) {
        // Reached with at least one command device and a family set; otherwise rc stays 0 and the
        // peer cache is not consulted either.
        rc = dtls_peer_match(peer, nullptr);
    }
    ossl_trcout(CLI, "is_ipcmd_intulvmcmd", rc);
    return rc;
}

int dtls_sendroute(int sock, const cfg_sockaddr* peer) {
    // The test for a negative socket matters when the client has none: dtls_clientsock then
    // returns -1, and a sock of -1 would compare equal to it.
    if (tulvmcfg_encmode() != 1 || sock < 0 || sock != dtls_clientsock()) return DTLS_ROUTE_PLAIN;
    const int k = is_ipcmd_intulvmcmd(peer);
    if (k == 1) return DTLS_ROUTE_DTLS;
    // A null peer ends here, as is_ipcmd_intulvmcmd gives -1 for it; the lines below may therefore
    // read through peer.
    if (k < 0) return DTLS_ROUTE_ERROR;
    char text[64] = "";
    if (peer->hdr.family == DL_AF_INET) {
        const auto* a = reinterpret_cast<const uint8_t*>(&peer->in.sin_addr);
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    } else if (peer->hdr.family == DL_AF_INET6) {
        dl_inet_ntop(DL_AF_INET6, &peer->in6.sin6_addr, text, sizeof text);
    }
    dg_logf(
        "[dtls_client][dtls_sendroute] ERROR : (addr = %s, port = %d) is not a configured IP "
        "command device; nothing is sent in clear. (cipher mode)\n",
        text, ntohs(peer->hdr.port));
    return DTLS_ROUTE_BARRED;
}

dtls_session* prepare_session(int sock, const cfg_sockaddr* peer, uint32_t addrlen) {
    ossl_trcin(CLI, "prepare_session");
    if (sock < 0 || peer == nullptr) {
        dg_logf("[dtls_client][prepare_session] ERROR : Internal error occurred.\n");
        ossl_trcout(CLI, "prepare_session", -1);
        return nullptr;
    }
    if (!openssl_dll_loaded()) {
        // after dtls_close the library may be gone: nothing may call into it
        dg_logf("[dtls_client][prepare_session] ERROR : The encryption library is not bound.\n");
        ossl_trcout(CLI, "prepare_session", -1);
        return nullptr;
    }
    dtls_session* s = session_search(peer, addrlen);
    // A session idle for exactly 3600 seconds is still used, one idle for 3601 is replaced.
    // Deleting it frees the record, so s is nulled, which also leads into the creation below.
    if (s != nullptr && dtls_now() - s->lastuse > DTLS_SESSION_IDLE) {
        trc(4,
            "[dtls_client][prepare_session] Session time over. Session refresh(session "
            "timeout self check).\n");
        session_delete(s, 0);
        s = nullptr;
        // Drops the cached row as well, so that the certificate check of the new session compares
        // the configured names again and resolves a host name afresh.
        dtls_peer_refresh(peer);
        ++cs.counts.refreshed;
    } else if (s != nullptr && cmddev_count() > 1) {
        // one socket serves every device: point it at this session's peer
        ++cs.counts.reconnects;
        if (connectpeer(sock, &s->peer) != 0) {
            dg_logratef(&cs.rate.connect, "[dtls_client][dtls_send] ERROR : Connect failed.\n");
            // No replacement is made in this call: the caller gets null, and the next datagram
            // finds no session and creates one.
            session_delete(s, 0);
            s = nullptr;
        }
        ossl_trcout(CLI, "prepare_session", s != nullptr ? 0 : -1);
        return s;
    }
    // Null here means not found or timed out. A fresh session with at most one command device
    // configured passes by unchanged, since dtls_connect already pointed the socket at its peer.
    if (s == nullptr) {
        s = session_create(sock, peer, addrlen);
        if (s != nullptr) {
            trc(4, "[dtls_client][prepare_session] New session created.\n");
            // session_create hands back a record outside the list; without the append the next
            // session_search would miss it and a second handshake would follow.
            session_append(s);
            ++cs.counts.created;
        } else {
            dg_logratef(&cs.rate.create,
                        "[dtls_client][prepare_session] ERROR : New session create failed.\n");
        }
    }
    ossl_trcout(CLI, "prepare_session", s != nullptr ? 0 : -1);
    return s;
}

int dtls_send(int sock, const void* data, int len, const cfg_sockaddr* peer, uint32_t addrlen) {
    ossl_trcin(CLI, "dtls_send");
    int rc = -1;
    dtls_session* s = nullptr;
    if (sock < 0 || data == nullptr || peer == nullptr) {
        dg_logf("[dtls_client][dtls_send] ERROR : Internal error occurred.\n");
    } else if ((s = prepare_session(sock, peer, addrlen)) != nullptr) {
        waitfor(sock, POLLOUT);
        if (dg_tracing()) {
            if (peer->hdr.family == DL_AF_INET) {
                char text[64];
                const char* a = dl_inet_ntop(DL_AF_INET, &peer->in.sin_addr, text, sizeof text);
                trc(5, "[dtls_client][dtls_send] SSL_write >>>>>>>>>> ip=(%s) port=(%d)\n",
                    a != nullptr ? a : "", ntohs(peer->hdr.port));
            } else {
                trc(5, "[dtls_client][dtls_send] SSL_write >>>>>>>>>> port=(%d)\n",
                    ntohs(peer->hdr.port));
            }
        }
        // One attempt with no retry, made even if the wait for POLLOUT ran out. A failure leaves
        // lastuse as it was, so the idle time keeps counting from the last success.
        rc = g_fp.f_SSL_write(s->ssl, data, len);
        if (rc < 1) {
            dg_logratef(&cs.rate.write,
                        "[dtls_client][dtls_send] ERROR : SSL_write failed. ret1(%d) ret2(%d)\n",
                        rc, g_fp.f_SSL_get_error(s->ssl, rc));
        } else {
            s->lastuse = dtls_now();
        }
    }
    ossl_trcout(CLI, "dtls_send", rc);
    return rc;
}

int dtls_recv(int sock, void* buf, int size, const cfg_sockaddr* peer, uint32_t addrlen) {
    ossl_trcin(CLI, "dtls_recv");
    int rc = -1;
    dtls_session* s = nullptr;
    if (sock < 0 || buf == nullptr || size <= 0 || peer == nullptr) {
        dg_logf("[dtls_client][dtls_recv] ERROR : Internal error occurred.\n");
    } else if ((s = prepare_session(sock, peer, addrlen)) != nullptr) {
        waitfor(sock, POLLIN);
        // At most DTLS_RECV_TRIES (51) reads: the 51st want-read gives up before waiting again, so
        // the loop waits 50 times, plus once before the first read, each time for up to
        // DTLS_WAIT_MS.
        for (int wants = 0;;) {
            rc = g_fp.f_SSL_read(s->ssl, buf, size);
            if (rc >= 1) {
                s->lastuse = dtls_now();
                break;
            }
            // Taken before session_delete, which frees the ssl object that the code is read from.
            int err = g_fp.f_SSL_get_error(s->ssl, rc);
            if (err != SSL_ERROR_WANT_READ) {
                session_delete(s, 0);
                dg_logratef(&cs.rate.read,
                            "[dtls_client][dtls_recv] ERROR : SSL_read failed. ret1(%d) ret2(%d)\n",
                            rc, err);
                break;
            }
            if (++wants == DTLS_RECV_TRIES) {
                session_delete(s, 0);
                dg_logratef(&cs.rate.readmax,
                            "[dtls_client][dtls_recv] ERROR : SSL_read retry max over.\n");
                break;
            }
            trc(5, "[dtls_client][dtls_recv] SSL_read returned SSL_ERROR_WANT_READ\n");
            waitfor(sock, POLLIN);
        }
    }
    ossl_trcout(CLI, "dtls_recv", rc);
    return rc;
}

int dtls_close(int sock) {
    ossl_trcin(CLI, "dtls_close");
    if (tulvmcfg_encmode() != 1) {
        trc(5, "[dtls_client][dtls_close] SKIP : Not enc mode.\n");
    } else if (dtls_clientsock() < 0 || sock != dtls_clientsock()) {
        trc(5, "[dtls_client][dtls_close] SKIP : Not out-of-band socket.\n");
    } else if (openssl_dll_loaded()) {
        // The order is fixed: the close-notify needs the sessions' ssl objects and the still open
        // socket, ssl_close needs the bound functions, and unloading the library comes last
        // because both call into it.
        session_delete_all();
        ssl_close();
        openssl_dll_free();
    }
    ossl_trcout(CLI, "dtls_close", 0);
    return 0;
}

const dtls_client_counts& dtls_client_counters() {
    return cs.counts;
}

void dtls_client_reset() {
    cs = client_state{};
}
