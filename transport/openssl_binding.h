// The encryption library bound at run time. The DTLS layer
// (transport/dtls_session.h, transport/dtls_client.h) calls OpenSSL only
// through the entry-point table g_fp, which openssl_dll fills from
// "libcrypto.so.3" and "libssl.so.3" (loaded in this order) while a
// configuration with encryption on is read. Nothing else links OpenSSL: with
// encryption off neither library is ever loaded.
//
// Where the libraries come from: the directory named by TULVM_ENC_OPENSSL, or
// the dynamic linker's default search when it is unset. A directory must be an
// absolute path of a directory that neither group nor others may write
// (code loaded from a writable place would run inside the instance). Each
// library there is judged where its links lead (the file and the directory
// holding it, by the same rule) through the descriptor it is then loaded by,
// so a link or file swapped after the judging is never loaded.
//
// The table keeps the OpenSSL 1.0 names, whatever the library's version.
// Names that newer libraries keep only as macros are filled by shims of ours:
//   SSL_library_init          -> OPENSSL_init_ssl(0, NULL)
//   SSL_get_peer_certificate  -> SSL_get1_peer_certificate
//   SSLeay                    -> OpenSSL_version_num
//   ERR_free_strings, EVP_cleanup, ENGINE_cleanup, CONF_modules_free,
//   CRYPTO_cleanup_all_ex_data -> nothing to do (1.1.0 and later clean up at
//                                 exit by themselves)
//   ERR_remove_state, ERR_remove_thread_state -> ERR_clear_error (from 1.1.0
//                                 on they do nothing, and the caller relies on
//                                 the error queue being emptied)
// A name is shimmed only when the library lacks it and, for the clean-up
// names, only for a library of 1.1.0 or later; a library that really lacks an
// entry point still fails with that entry's code.
//
// Results of openssl_dll (0 when bound):
//   -1   TULVM_ENC_OPENSSL longer than 4096 characters (nothing loaded)
//   -22  libcrypto.so.3 not loadable from the directory (also: the directory
//        is not absolute, not a directory, or writable by group or others)
//   -21  libssl.so.3 not loadable from the directory
//   -12, -11  the same two by the default search
//   -216 no version function; -31 a library older than 1.0.1 (0x10001000)
//   -101 ... -304  the missing entry point (codes below), then
//   -305 ... -308  the four entry points of ours (certificate validity period
//        and the peer name and address checks)
// Every failure also logs "[openssl_dll][openssl_dll] ERROR : Failed to
// initiate DTLS environment.\n". A failure leaves loaded what was loaded and
// the table partly filled; the configuration read fails and nothing uses it.
//
// Not thread-safe: bound during start-up, before any DTLS operation.
#pragma once

#include <cstddef>
#include <cstdint>

// The library's objects stay opaque.
struct ssl_st;
struct ssl_ctx_st;
struct ssl_method_st;
struct ssl_cipher_st;
struct bio_st;
struct bio_method_st;
struct x509_st;
struct x509_name_st;
struct asn1_string_st;

inline constexpr int MAX_DLL_DIR_LENG = 4096;
inline constexpr uint32_t OSSL_VERSION_FLOOR = 0x10001000;  // OpenSSL 1.0.1

inline constexpr char OSSL_CRYPTO_LIB[] = "libcrypto.so.3";
inline constexpr char OSSL_SSL_LIB[] = "libssl.so.3";

// The entry-point table, in the order in which it is bound (f_SSLeay first,
// the two optional members last).
struct openssl_fp {
    int (*f_SSL_write)(ssl_st*, const void*, int);
    int (*f_SSL_get_error)(const ssl_st*, int);
    int (*f_SSL_read)(ssl_st*, void*, int);
    int (*f_SSL_library_init)();
    ssl_ctx_st* (*f_SSL_CTX_new)(const ssl_method_st*);
    int (*f_SSL_CTX_set_cipher_list)(ssl_ctx_st*, const char*);
    void (*f_SSL_CTX_set_verify_depth)(ssl_ctx_st*, int);
    int (*f_SSL_CTX_load_verify_locations)(ssl_ctx_st*, const char*, const char*);
    ssl_st* (*f_SSL_new)(ssl_ctx_st*);
    void (*f_SSL_set_bio)(ssl_st*, bio_st*, bio_st*);
    x509_st* (*f_SSL_get_peer_certificate)(const ssl_st*);
    int (*f_SSL_connect)(ssl_st*);
    bio_st* (*f_SSL_get_rbio)(const ssl_st*);
    long (*f_SSL_get_verify_result)(const ssl_st*);
    int (*f_SSL_shutdown)(ssl_st*);
    void (*f_SSL_CTX_free)(ssl_ctx_st*);
    const char* (*f_SSL_get_version)(const ssl_st*);
    const ssl_method_st* (*f_DTLSv1_client_method)();
    const ssl_method_st* (*f_DTLSv1_2_client_method)();  // optional
    const ssl_method_st* (*f_DTLS_client_method)();      // optional; else DTLSv1_client_method
    void (*f_SSL_free)(ssl_st*);
    bio_st* (*f_BIO_new_dgram)(int, int);
    long (*f_BIO_ctrl)(bio_st*, int, long, void*);
    bio_st* (*f_BIO_new)(const bio_method_st*);
    int (*f_BIO_free)(bio_st*);
    int (*f_ASN1_TIME_print)(bio_st*, const asn1_string_st*);
    int (*f_RAND_poll)();
    int (*f_RAND_status)();
    void (*f_RAND_seed)(const void*, int);
    void (*f_ERR_free_strings)();
    char* (*f_X509_NAME_oneline)(const x509_name_st*, char*, int);
    x509_name_st* (*f_X509_get_subject_name)(const x509_st*);
    x509_name_st* (*f_X509_get_issuer_name)(const x509_st*);
    const bio_method_st* (*f_BIO_s_mem)();
    unsigned long (*f_SSLeay)();
    int (*f_X509_cmp_current_time)(const asn1_string_st*);
    void (*f_CONF_modules_unload)(int);
    void (*f_EVP_cleanup)();
    void (*f_ENGINE_cleanup)();
    void (*f_CRYPTO_cleanup_all_ex_data)();
    void (*f_ERR_remove_state)(unsigned long);
    void (*f_ERR_remove_thread_state)(const void*);
    void (*f_CONF_modules_finish)();
    void (*f_CONF_modules_free)();
    void (*f_X509_free)(x509_st*);
    const char* (*f_SSL_CIPHER_get_version)(const ssl_cipher_st*);
    const ssl_cipher_st* (*f_SSL_get_current_cipher)(const ssl_st*);
    const char* (*f_SSL_CIPHER_get_name)(const ssl_cipher_st*);
    long (*f_SSL_CTX_ctrl)(ssl_ctx_st*, int, long, void*);
    // Ours: the validity period that certinfo_log prints and checks, and the
    // match of the certificate to the peer's name or address.
    const asn1_string_st* (*f_X509_get0_notBefore)(const x509_st*);
    const asn1_string_st* (*f_X509_get0_notAfter)(const x509_st*);
    int (*f_X509_check_host)(x509_st*, const char*, size_t, unsigned int, char**);
    int (*f_X509_check_ip_asc)(x509_st*, const char*, unsigned int);
};
extern openssl_fp g_fp;

// Loads the libraries, checks the version and fills g_fp (contract above).
int openssl_dll();

// Unloads libssl, then libcrypto, when loaded; the table is not cleared. 0.
int openssl_dll_free();

// 1 while both libraries are loaded (a successful openssl_dll not yet undone
// by openssl_dll_free).
int openssl_dll_loaded();

// The entry and exit trace lines of the OpenSSL and DTLS operations
// ("[tag][name] >>>>>>>>>>" and "[tag][name] <<<<<<<<<< (rc)", level 5,
// category 510), written only while tracing is on.
void ossl_trcin(const char* tag, const char* name);
void ossl_trcout(const char* tag, const char* name, long rc);

// Test seam: unloads what is loaded and clears the table.
void openssl_binding_reset();
