/* Stand-ins for the two encryption libraries, built by the test CMake in
 * several variants (see tests/CMakeLists.txt) so that the run-time binding
 * meets libraries of other versions and with missing entry points. Only the
 * version function is ever called; every other symbol only has to exist. */
#define STUB(name) \
    void name(void) {}

#ifdef STUB_SWAP_ON_LOAD
/* The variant "swap": the moment it is loaded, it points the link named by
 * STUB_SWAP_LINK at STUB_SWAP_TO, as someone who may write an ancestor of a
 * library directory could between the judging and the loading of the next
 * library. */
#include <stdlib.h>
#include <unistd.h>
__attribute__((constructor)) static void swap_on_load(void) {
    const char* link = getenv("STUB_SWAP_LINK");
    const char* to = getenv("STUB_SWAP_TO");
    if (link == NULL || to == NULL) return;
    unlink(link);
    if (symlink(to, link) != 0) abort();
}
#endif

#ifdef STUB_CRYPTO
#ifdef STUB_OLDNAMES
unsigned long SSLeay(void) {
    return STUB_VERSION;
}
STUB(ERR_free_strings)
STUB(EVP_cleanup)
STUB(ENGINE_cleanup)
STUB(CONF_modules_free)
STUB(CRYPTO_cleanup_all_ex_data)
#else
unsigned long OpenSSL_version_num(void) {
    return STUB_VERSION;
}
#endif
STUB(ERR_clear_error)
STUB(ERR_remove_state)
STUB(ERR_remove_thread_state)
STUB(BIO_new_dgram)
STUB(BIO_ctrl)
STUB(BIO_new)
STUB(BIO_free)
STUB(ASN1_TIME_print)
STUB(RAND_poll)
STUB(RAND_status)
STUB(RAND_seed)
STUB(X509_NAME_oneline)
STUB(X509_get_subject_name)
STUB(X509_get_issuer_name)
STUB(BIO_s_mem)
STUB(X509_cmp_current_time)
STUB(CONF_modules_unload)
STUB(CONF_modules_finish)
STUB(X509_free)
STUB(X509_get0_notBefore)
STUB(X509_get0_notAfter)
STUB(X509_check_host)
STUB(X509_check_ip_asc)
#endif

#ifdef STUB_SSL
#ifdef STUB_OLDNAMES
STUB(SSL_library_init)
STUB(SSL_get_peer_certificate)
#else
STUB(OPENSSL_init_ssl)
STUB(SSL_get1_peer_certificate)
STUB(DTLS_client_method)
STUB(DTLSv1_2_client_method)
#endif
STUB(SSL_write)
STUB(SSL_get_error)
STUB(SSL_read)
STUB(SSL_CTX_new)
STUB(SSL_CTX_set_cipher_list)
STUB(SSL_CTX_set_verify_depth)
STUB(SSL_CTX_load_verify_locations)
STUB(SSL_new)
STUB(SSL_set_bio)
STUB(SSL_connect)
STUB(SSL_get_rbio)
STUB(SSL_get_verify_result)
STUB(SSL_shutdown)
STUB(SSL_CTX_free)
STUB(SSL_get_version)
STUB(DTLSv1_client_method)
STUB(SSL_free)
STUB(SSL_CIPHER_get_version)
STUB(SSL_get_current_cipher)
STUB(SSL_CIPHER_get_name)
#ifndef STUB_NO_CTX_CTRL
STUB(SSL_CTX_ctrl)
#endif
#endif
