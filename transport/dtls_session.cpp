// DTLS context and sessions: creation with handshake and certificate check,
// close-notify, the per-peer list.
#include "transport/dtls_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/command_devices.h"
#include "model/unit_table.h"
#include "platform/clock_timers.h"
#include "platform/debug_log.h"
#include "platform/event_log.h"
#include "platform/log_throttle.h"
#include "platform/os_files.h"
#include "transport/dtls_peers.h"
#include "transport/udp_endpoint.h"

namespace {

// Creates, keeps and ends DTLS sessions over one shared context and a doubly linked list, both
// held in ss. session_create makes sure of the context through ssl_init, fills a record with
// session_setdata, runs the handshake in dtls_connect and, under server authentication, checks the
// certificate; the caller then links the record with session_append so that session_search can
// find it. session_delete sends the close-notify, unlinks and frees. Sessions can share one
// socket, so it is connected to a session's peer before the handshake. Sessions must be gone
// before ssl_close, and the context before the library is unloaded.
const char SES[] = "[session]";
const char CLI[] = "[dtls_client]";

// OpenSSL 1.0 control codes and values (stable across versions).
enum : int {
    // Keeps the socket open when a session's BIO is freed, as other sessions and the client can go
    // on using it.
    BIO_NOCLOSE = 0,
    BIO_CTRL_INFO = 3,
    BIO_CTRL_DGRAM_SET_CONNECTED = 32,
    BIO_CTRL_DGRAM_SET_RECV_TIMEOUT = 33,
    SSL_CTRL_SET_READ_AHEAD = 41,
    SSL_ERROR_WANT_READ = 2,
    SSL_ERROR_WANT_WRITE = 3,
    X509_V_OK = 0,
};

// Upper bound of the seeding loop: a generator that never reports itself
// seeded must not hold the instance.
constexpr int kSeedRounds = 1024;

struct session_state {
    ssl_ctx_st* ctx;
    dtls_session* head;
    // A session broken by what arrives from a device's address is made again
    // at the next exchange: its lines, each kind at most once a second.
    struct {
        dg_lograte notpeer;  // the certificate's peer is not configured
        dg_lograte noname;   // the certificate does not name the peer
        dg_lograte connect;
        dg_lograte handshake;
        dg_lograte tries;
        dg_lograte certinfo;  // the session's protocol and cipher
        dg_lograte notyet;    // certificate before its time
        dg_lograte expired;   // certificate past its time
        dg_lograte verify;
        dg_lograte shutdown;
        // A context that cannot be set up is tried again by every new
        // session, as often as requests open the device.
        dg_lograte ctx;
        dg_lograte cipher;
        dg_lograte capath;
        dg_lograte cafile;
        dg_lograte seserr;  // a session that cannot be made
        dg_lograte sesinit;
        dg_lograte sesmem;
        dg_lograte sesdata;
    } rate;
};
session_state ss;

void trc(int level, const char* fmt, ...) DG_PRINTF(2, 3);
void trc(int level, const char* fmt, ...) {
    if (!dg_tracing()) return;
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    dg_trace(level, DG_CAT_ALL, DG_CAT_END, "%s", line);
}

bool srvauth() {
    return tulvmcfg_encsrvauth() == 0;
}

void waitfor(int sock, short events) {
    pollfd p{sock, events, 0};
    poll(&p, 1, DTLS_WAIT_MS);
}

int connectpeer(int sock, const cfg_sockaddr* peer) {
    sockaddr_storage to;
    socklen_t len = cmr_tonative(peer, &to);
    if (len == 0) return -1;
    return connect(sock, reinterpret_cast<sockaddr*>(&to), len);
}

// The whole wait goes into the microseconds field, so DTLS_WAIT_MS has to stay below 1000: a
// timeval takes less than one second there.
void setrecvtimeout(bio_st* bio) {
    timeval tv{0, DTLS_WAIT_MS * 1000};
    g_fp.f_BIO_ctrl(bio, BIO_CTRL_DGRAM_SET_RECV_TIMEOUT, 0, &tv);
}

void freessl(dtls_session* rec) {
    if (rec->ssl != nullptr) {
        g_fp.f_SSL_free(rec->ssl);  // frees the attached BIO too
    } else if (rec->bio != nullptr) {
        g_fp.f_BIO_free(rec->bio);
    }
    rec->ssl = nullptr;
    rec->bio = nullptr;
}

// Under server authentication: does the certificate name the peer?
bool certnamespeer(x509_st* cert, const cfg_sockaddr* peer) {
    // Finds the configured name behind the peer, since the certificate has to carry the address
    // text as it was configured. This may compare and resolve names again if the peer's row has
    // been dropped.
    const dtls_peer* row = dtls_peer_find(peer);
    if (row == nullptr) {
        dg_logratef(&ss.rate.notpeer,
                    "[session][session_create] ERROR : The peer is not a configured IP command "
                    "device.\n");
        return false;
    }
    int ok = row->literal ? g_fp.f_X509_check_ip_asc(cert, row->addrtext, 0)
                          : g_fp.f_X509_check_host(cert, row->addrtext, 0, 0, nullptr);
    // The check functions give 1 for a match, 0 for none and a negative value for an error, so
    // testing for nonzero would let errors pass.
    if (ok != 1) {
        dg_logratef(&ss.rate.noname,
                    "[session][session_create] ERROR : The certificate does not name the peer "
                    "(%s).\n",
                    row->addrtext);
        return false;
    }
    return true;
}

// The chain verified and the certificate names the peer.
bool verified(dtls_session* rec) {
    if (g_fp.f_SSL_get_verify_result(rec->ssl) != X509_V_OK) return false;
    x509_st* cert = g_fp.f_SSL_get_peer_certificate(rec->ssl);
    // Needed besides the verify result, which is also X509_V_OK when the peer presented no
    // certificate at all.
    if (cert == nullptr) return false;
    bool ok = certnamespeer(cert, &rec->peer);
    // SSL_get_peer_certificate hands out a counted reference, which is given back here whatever
    // the outcome.
    g_fp.f_X509_free(cert);
    return ok;
}

void seed() {
    g_fp.f_RAND_poll();
    // Feeds two bytes per round until the generator reports itself seeded, at most 1024 rounds or
    // 2048 bytes. Running out, or a short getrandom, is not reported; the handshake is tried
    // anyway.
    for (int i = 0; i < kSeedRounds && g_fp.f_RAND_status() == 0; ++i) {
        uint8_t two[2];
        if (getrandom(two, sizeof two, 0) != static_cast<ssize_t>(sizeof two)) break;
        g_fp.f_RAND_seed(two, sizeof two);
    }
}

// notBefore / notAfter printed into a memory BIO, at most 255 characters.
void timetext(const asn1_string_st* t, char out[256]) {
    out[0] = '\0';
    bio_st* mem = g_fp.f_BIO_new(g_fp.f_BIO_s_mem());
    if (mem == nullptr) return;
    if (t != nullptr && g_fp.f_ASN1_TIME_print(mem, t) > 0) {
        char* data = nullptr;
        long n = g_fp.f_BIO_ctrl(mem, BIO_CTRL_INFO, 0, &data);
        // The BIO's data has no closing zero and belongs to the BIO. It is therefore copied before
        // the free, cut to 255 bytes so that the zero lands at out[255] at the latest.
        if (n > 255) n = 255;
        if (data != nullptr && n > 0) {
            std::memcpy(out, data, static_cast<size_t>(n));
            out[n] = '\0';
        }
    }
    g_fp.f_BIO_free(mem);
}

}  // namespace

int64_t dtls_now() {
    tm_timeval tv;
    tm_gettime(&tv);
    return tv.sec;
}

dtls_session* session_head() {
    return ss.head;
}

int ssl_hasctx() {
    return ss.ctx != nullptr ? 1 : 0;
}

// Does nothing without a context, so a second call has no effect. The calls behind SSL_CTX_free
// clear state of the library as a whole, not of this context alone, so the sessions have to be
// deleted before.
int ssl_close() {
    ossl_trcin(SES, "ssl_close");
    if (ss.ctx != nullptr) {
        g_fp.f_SSL_CTX_free(ss.ctx);
        ss.ctx = nullptr;
        g_fp.f_ERR_remove_state(0);
        g_fp.f_ERR_free_strings();
        g_fp.f_ENGINE_cleanup();
        g_fp.f_EVP_cleanup();
        g_fp.f_CONF_modules_finish();
        g_fp.f_CONF_modules_free();
        g_fp.f_CONF_modules_unload(1);
        g_fp.f_CRYPTO_cleanup_all_ex_data();
    }
    ossl_trcout(SES, "ssl_close", 0);
    return 0;
}

// With a context in place this returns 0 and reads no setting, so a changed cipher list,
// authentication mode or CA file takes effect only after ssl_close. Failures give -1 (no context),
// -2 (cipher list), -3 (CA path) and -4 (CA file).
int ssl_init() {
    ossl_trcin(SES, "ssl_init");
    int rc = 0;
    if (ss.ctx == nullptr) {
        g_fp.f_SSL_library_init();
        ss.ctx = g_fp.f_SSL_CTX_new(g_fp.f_DTLS_client_method());
        const char* ciphers = tulvmcfg_enccipher();
        if (ciphers == nullptr || ciphers[0] == '\0') ciphers = DTLS_DEFAULT_CIPHERS;
        if (ss.ctx == nullptr) {
            dg_logratef(&ss.rate.ctx,
                        "[session][ssl_init] ERROR : SSL conntext create(DTLS) failed.\n");
            rc = -1;
        } else if (g_fp.f_SSL_CTX_set_cipher_list(ss.ctx, ciphers) != 1) {
            dg_logratef(&ss.rate.cipher, "[session][ssl_init] ERROR : Invalid cipher suite. (%s)\n",
                        ciphers);
            rc = -2;
        } else {
            // Depth 0 leaves no room for intermediate certificates between the peer's and the
            // CA's.
            g_fp.f_SSL_CTX_set_verify_depth(ss.ctx, 0);
            // A datagram must be taken from the socket whole, because what a short read leaves
            // behind is lost; read-ahead makes the library read that way.
            g_fp.f_SSL_CTX_ctrl(ss.ctx, SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
        }
        if (rc == 0 && srvauth()) {
            char cafile[MAX_DLL_DIR_LENG + 1];
            const char* env = std::getenv("TULVM_ENC_CA_ROOT");
            const char* name = env;
            if (name == nullptr) name = osd_rootpath(DTLS_DEFAULT_CAFILE);
            // Covers a null from osd_rootpath too. Names of up to MAX_DLL_DIR_LENG characters fit
            // cafile with their closing zero, so the copy below cuts nothing.
            if (name == nullptr || std::strlen(name) > MAX_DLL_DIR_LENG) {
                dg_logratef(&ss.rate.capath,
                            "[session][ssl_init] ERROR : CA file path too long.\n");
                rc = -3;
            } else {
                std::snprintf(cafile, sizeof cafile, "%s", name);
                if (std::strlen(cafile) < 1024)
                    trc(5, "[session][ssl_init] ENC_CA_ROOT (%s)\n", cafile);
                if (g_fp.f_SSL_CTX_load_verify_locations(ss.ctx, cafile, nullptr) != 1) {
                    if (dg_logpass(&ss.rate.cafile)) {
                        dg_logf(
                            "[session][ssl_init] ERROR : SSL_CTX_load_verify_locations() "
                            "failed.\n");
                        dg_logf("[session][ssl_init] ERROR : Invalid CA file.\n");
                    }
                    rc = -4;
                }
            }
        }
        // Drops a half set up context. If it stayed, the next call would find ss.ctx set and
        // report success without the cipher list or the CA file.
        if (rc != 0) ssl_close();
    }
    ossl_trcout(SES, "ssl_init", rc);
    return rc;
}

int session_setdata(int sock, const cfg_sockaddr* peer, uint32_t addrlen, dtls_session* rec) {
    ossl_trcin(SES, "session_setdata");
    int rc = 0;
    if (rec == nullptr || peer == nullptr || addrlen > sizeof(cfg_sockaddr)) {
        dg_logf("[session][session_setdata] ERROR : Internal error occurred.\n");
        rc = -1;
    } else {
        std::memset(&rec->peer, 0, sizeof rec->peer);
        std::memcpy(&rec->peer, peer, addrlen);
        rec->addrlen = addrlen;
        rec->next = rec->prev = nullptr;
        rec->ssl = nullptr;
        rec->bio = nullptr;
        rec->sock = sock;
        rec->lastuse = dtls_now();
        rec->ssl = g_fp.f_SSL_new(ss.ctx);
        // The present flags are read and kept, with O_NONBLOCK added. An SSL call then returns
        // want-read instead of hanging, and the waiting is left to waitfor with its time limit.
        // The setting belongs to the socket and outlasts the session.
        int fl = sock >= 0 ? fcntl(sock, F_GETFL) : -1;
        if (rec->ssl == nullptr) {
            dg_logf("[session][session_setdata] ERROR : SSL_new() failed.\n");
            rc = -2;
        } else if (fl < 0 || fcntl(sock, F_SETFL, fl | O_NONBLOCK) < 0) {
            dg_logf("[session][session_setdata] ERROR : ioctlsocket() failed.\n");
            rc = -3;
        } else if ((rec->bio = g_fp.f_BIO_new_dgram(sock, BIO_NOCLOSE)) == nullptr) {
            dg_logf("[session][session_setdata] ERROR : BIO_new_dgram() failed.\n");
            rc = -4;
        } else {
            setrecvtimeout(rec->bio);
            sockaddr_storage to;
            cmr_tonative(&rec->peer, &to);
            // Told that the socket is connected, the BIO writes without naming a destination.
            // Datagrams then go wherever the socket points, hence the connects in prepare_session,
            // dtls_connect and dtls_shutdown.
            g_fp.f_BIO_ctrl(rec->bio, BIO_CTRL_DGRAM_SET_CONNECTED, 0, &to);
            // From here the ssl object owns the BIO, for both directions.
            g_fp.f_SSL_set_bio(rec->ssl, rec->bio, rec->bio);
        }
        if (rc != 0) freessl(rec);
    }
    ossl_trcout(SES, "session_setdata", rc);
    return rc;
}

int dtls_connect(int sock, dtls_session* rec) {
    ossl_trcin(CLI, "dtls_connect");
    int rc = -1;
    if (sock < 0 || rec == nullptr || rec->ssl == nullptr) {
        dg_logf("[dtls_client][dtls_connect] ERROR : Internal error occurred.\n");
        ossl_trcout(CLI, "dtls_connect", rc);
        return rc;
    }
    // Each round points the socket at the peer and moves the handshake on by one SSL_connect.
    // Want-read and want-write wait up to DTLS_WAIT_MS and go round again; any other error ends
    // the loop with rc still -1.
    for (int t = 0; t < DTLS_CONNECT_TRIES; ++t) {
        if (t % 25 == 24) g_fp.f_ERR_remove_thread_state(nullptr);
        if (connectpeer(sock, &rec->peer) != 0) {
            dg_logratef(&ss.rate.connect, "[dtls_client][dtls_connect] ERROR : Connect failed.\n");
            break;
        }
        int r = g_fp.f_SSL_connect(rec->ssl);
        if (r == 1) {
            trc(4, "[dtls_client][dtls_connect] SSL_connect OK.\n");
            rc = 0;
            break;
        }
        setrecvtimeout(g_fp.f_SSL_get_rbio(rec->ssl));
        int err = g_fp.f_SSL_get_error(rec->ssl, r);
        if (err == SSL_ERROR_WANT_READ) {
            trc(5,
                "[dtls_client][dtls_connect] SSL_connect returned SSL_ERROR_WANT_READ. "
                "Retry.\n");
            waitfor(sock, POLLIN);
        } else if (err == SSL_ERROR_WANT_WRITE) {
            trc(5,
                "[dtls_client][dtls_connect] SSL_connect returned SSL_ERROR_WANT_WRITE. "
                "Retry.\n");
            waitfor(sock, POLLOUT);
        } else {
            dg_logratef(&ss.rate.handshake,
                        "[dtls_client][dtls_connect] ERROR : SSL_connect failed. ret1(%d) ret2(%d) "
                        "errno(%d)\n",
                        r, err, errno);
            break;
        }
        // Reached after a want-read or want-write only, as the other outcomes leave the loop
        // above; the line thus stands for a handshake that ran out of rounds.
        if (t == DTLS_CONNECT_TRIES - 1)
            dg_logratef(&ss.rate.tries,
                        "[dtls_client][dtls_connect] ERROR : SSL_connect max retry over.\n");
    }
    ossl_trcout(CLI, "dtls_connect", rc);
    return rc;
}

// Reports and decides nothing: the dates found here do not end the session, as refusing a
// certificate is left to verified. A missing record, ssl object or certificate is passed over
// without a log line.
void certinfo_log(dtls_session* rec) {
    ossl_trcin(SES, "certinfo_log");
    x509_st* cert =
        rec != nullptr && rec->ssl != nullptr ? g_fp.f_SSL_get_peer_certificate(rec->ssl) : nullptr;
    if (cert != nullptr) {
        const ssl_cipher_st* c = g_fp.f_SSL_get_current_cipher(rec->ssl);
        const char* cver = c != nullptr ? g_fp.f_SSL_CIPHER_get_version(c) : "";
        const char* cname = c != nullptr ? g_fp.f_SSL_CIPHER_get_name(c) : "";
        const char* sver = g_fp.f_SSL_get_version(rec->ssl);
        const asn1_string_st* nb = g_fp.f_X509_get0_notBefore(cert);
        const asn1_string_st* na = g_fp.f_X509_get0_notAfter(cert);
        if (dg_tracing()) {
            char subj[256];
            char issuer[256];
            char tb[256];
            char ta[256];
            g_fp.f_X509_NAME_oneline(g_fp.f_X509_get_subject_name(cert), subj, sizeof subj);
            g_fp.f_X509_NAME_oneline(g_fp.f_X509_get_issuer_name(cert), issuer, sizeof issuer);
            timetext(nb, tb);
            timetext(na, ta);
            trc(4, "[session][certinfo_log] ---- SSL protocol used : %s\n", cver);
            trc(4, "[session][certinfo_log] ---- SSL-Session protocol : %s\n", sver);
            trc(4, "[session][certinfo_log] ---- Cipher : %s\n", cname);
            trc(4, "[session][certinfo_log] ---- X509_Subject:%s\n", subj);
            trc(4, "[session][certinfo_log] ---- X509_Issuer :%s\n", issuer);
            trc(4, "[session][certinfo_log] ---- Effective beginning time limit : %s\n", tb);
            trc(4, "[session][certinfo_log] ---- Effective end time limit       : %s\n", ta);
        }
        dg_logratef(&ss.rate.certinfo, "[session][certinfo_log] Session protocol %s, cipher %s\n",
                    sver, cname);
        // The comparison gives a positive value for a time still to come, a negative one for a
        // time past and 0 on an error, which thus logs nothing. dg_logpass stands last, so the
        // throttle is asked only when a line is due.
        if (nb != nullptr && g_fp.f_X509_cmp_current_time(nb) > 0 && dg_logpass(&ss.rate.notyet)) {
            dg_logf("[session][certinfo_log] Error : Until effective beginning time limit.\n");
            dg_evtlog(DG_EVT_WARNING,
                      "[session][certinfo_log] Until effective beginning time "
                      "limit.\n");
        }
        if (na != nullptr && g_fp.f_X509_cmp_current_time(na) < 0 && dg_logpass(&ss.rate.expired)) {
            dg_logf("[session][certinfo_log] Error : Over effective end time limit.\n");
            dg_evtlog(DG_EVT_WARNING, "[session][certinfo_log] Over effective end time limit.\n");
        }
        g_fp.f_X509_free(cert);
    }
    ossl_trcout(SES, "certinfo_log", 0);
}

// The record returned is ready for use but not in the list yet; the caller owns it until
// session_append. A failing step releases what was made for the record and gives null, while a
// context set up on the way stays.
dtls_session* session_create(int sock, const cfg_sockaddr* peer, uint32_t addrlen) {
    ossl_trcin(SES, "session_create");
    dtls_session* rec = nullptr;
    if (peer == nullptr) {
        dg_logratef(&ss.rate.seserr,
                    "[session][session create] ERROR : Internal error occurred.\n");
    } else if (ssl_init() != 0) {
        dg_logratef(&ss.rate.sesinit, "[session][session create] ERROR : ssl_init() failed.\n");
    } else if ((rec = static_cast<dtls_session*>(std::calloc(1, sizeof *rec))) == nullptr) {
        dg_logratef(&ss.rate.sesmem, "[session][session create] ERROR : malloc() failed.\n");
    } else if (session_setdata(sock, peer, addrlen, rec) != 0) {
        dg_logratef(&ss.rate.sesdata,
                    "[session][session create] ERROR : session_setdata() failed.\n");
        std::free(rec);
        rec = nullptr;
    } else {
        seed();
        bool keep = dtls_connect(sock, rec) == 0;
        if (keep) {
            // Runs before the verification, so the details of a certificate that is then refused
            // are reported too.
            certinfo_log(rec);
            if (!srvauth()) {
                trc(4,
                    "[session][session_create] WARNING : Server authentication is disabled; "
                    "the peer's certificate is not checked.\n");
            } else if (!verified(rec)) {
                dg_logratef(&ss.rate.verify,
                            "[session][session_create] ERROR : Certificate verification failed.\n");
                keep = false;
            } else {
                trc(4, "[session][session_create] Certificate verification OK. \n");
            }
        }
        if (!keep) {
            // session_delete would not do for this record: with an empty list it returns -1 and
            // frees nothing. No close-notify is sent.
            freessl(rec);
            std::free(rec);
            rec = nullptr;
        }
    }
    ossl_trcout(SES, "session_create", rec != nullptr ? 0 : -1);
    return rec;
}

// Links at the tail. The record must not be in the list already: its links are cleared first,
// which would cut off whatever follows it.
int session_append(dtls_session* rec) {
    ossl_trcin(SES, "session_append");
    rec->next = nullptr;
    rec->prev = nullptr;
    if (ss.head == nullptr) {
        ss.head = rec;
    } else {
        dtls_session* tail = ss.head;
        while (tail->next != nullptr) tail = tail->next;
        tail->next = rec;
        rec->prev = tail;
    }
    ossl_trcout(SES, "session_append", 0);
    return 0;
}

int dtls_shutdown(dtls_session* rec) {
    ossl_trcin(CLI, "dtls_shutdown");
    int rc = 0;
    if (rec == nullptr) {
        dg_logf("[dtls_client][dtls_connect] ERROR : Internal error occurred.\n");
        rc = -1;
    } else if (rec->ssl != nullptr) {
        // With more than one command device the shared socket may point at another peer, which
        // would then receive the close-notify. The socket is left pointing at this session's peer
        // afterwards.
        if (cmddev_count() > 1 && connectpeer(rec->sock, &rec->peer) != 0) {
            dg_logratef(&ss.rate.shutdown,
                        "[dtls_client][dtls_shutdown] ERROR : Connect failed.\n");
            rc = -1;
        } else {
            // SSL_shutdown gives 1 once the peer's close-notify has come back too; until then each
            // round waits up to DTLS_WAIT_MS. A peer that never answers costs DTLS_SHUTDOWN_TRIES
            // rounds, and rc stays 0.
            for (int t = 0; t < DTLS_SHUTDOWN_TRIES; ++t) {
                if (g_fp.f_SSL_shutdown(rec->ssl) == 1) break;
                waitfor(rec->sock, POLLIN);
            }
        }
    }
    ossl_trcout(CLI, "dtls_shutdown", rc);
    return rc;
}

int session_delete(dtls_session* rec, int release) {
    ossl_trcin(SES, "session_delete");
    (void)release;
    int rc = 0;
    if (ss.head == nullptr || rec == nullptr) {
        rc = -1;
    } else {
        // The close-notify needs the ssl object, so it comes before freessl; its result is ignored
        // and the record goes in any case.
        if (rec->ssl != nullptr) dtls_shutdown(rec);
        freessl(rec);
        // In a list A, B, C, deleting B sets A's next to C and, below, C's prev to A. Deleting A,
        // which has no prev, moves the head to B.
        if (rec->prev != nullptr)
            rec->prev->next = rec->next;
        else if (ss.head == rec)
            ss.head = rec->next;
        if (rec->next != nullptr) rec->next->prev = rec->prev;
        rec->next = rec->prev = nullptr;
        std::free(rec);
    }
    ossl_trcout(SES, "session_delete", rc);
    return rc;
}

int session_delete_all() {
    ossl_trcin(SES, "session_delete_all");
    while (ss.head != nullptr) session_delete(ss.head, 1);
    ossl_trcout(SES, "session_delete_all", 0);
    return 0;
}

int session_addr_cmp(const dtls_session* rec, const cfg_sockaddr* peer, uint32_t addrlen) {
    if (rec == nullptr || peer == nullptr) {
        dg_logf("[session][session_addr_cmp] ERROR : Internal error occurred.\n");
        return -1;
    }
    // Lengths first: 16 bytes for IPv4 and 28 for IPv6 never compare equal. After that all addrlen
    // bytes count, not just address and port.
    if (rec->addrlen != addrlen || addrlen > sizeof(cfg_sockaddr)) return 1;
    return std::memcmp(&rec->peer, peer, addrlen) == 0 ? 0 : 1;
}

dtls_session* session_search(const cfg_sockaddr* peer, uint32_t addrlen) {
    ossl_trcin(SES, "session_search");
    dtls_session* found = nullptr;
    dtls_session* s = ss.head;
    for (; s != nullptr; s = s->next) {
        int c = session_addr_cmp(s, peer, addrlen);
        if (c == 0) {
            trc(5, "[session][session_search] Session found. \n");
            found = s;
            break;
        }
        // Negative only for a null peer, since s is set here; going on would repeat the same error
        // for each record.
        if (c < 0) break;
    }
    if (s == nullptr) trc(5, "[session][session_search] Session not found. \n");
    ossl_trcout(SES, "session_search", found != nullptr ? 0 : -1);
    return found;
}

void dtls_session_reset() {
    while (ss.head != nullptr) {
        dtls_session* s = ss.head;
        ss.head = s->next;
        // Without the library its functions cannot be called, so the ssl object is just dropped
        // with the record. No close-notify goes out in either case.
        if (openssl_dll_loaded()) freessl(s);
        std::free(s);
    }
    if (ss.ctx != nullptr && openssl_dll_loaded()) g_fp.f_SSL_CTX_free(ss.ctx);
    ss.ctx = nullptr;
    ss.rate = {};
}
