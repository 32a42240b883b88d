// Test certificates made with the OpenSSL API.
#include "tests/support/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/temp_root.h"

namespace {

constexpr long kDay = 24 * 3600;

// The context lets the value text refer to the two certificates: "hash" is computed from x's
// public key, which must therefore be set first. X509_add_ext stores a copy, so the extension is
// freed here either way.
bool addext(X509* x, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (e == nullptr) return false;
    bool ok = X509_add_ext(x, e, -1) == 1;
    X509_EXTENSION_free(e);
    return ok;
}

// A certificate for key with common name cn, signed by issuer (null: itself).
X509* makecert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerkey, bool ca,
               const char* san, long from, long to) {
    // Gives each certificate made in this process its own serial, as serials must be unique within
    // an issuer.
    static long serial = 1;
    X509* x = X509_new();
    // The field counts from 0, so 2 means version 3, the version that allows extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    X509_gmtime_adj(X509_getm_notBefore(x), from);
    X509_gmtime_adj(X509_getm_notAfter(x), to);
    X509_set_pubkey(x, key);
    X509_NAME* n = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    // A self-signed certificate takes its issuer name from its own subject, so the subject is
    // filled in before this.
    X509* signer = issuer != nullptr ? issuer : x;
    X509_set_issuer_name(x, X509_get_subject_name(signer));
    bool ok = addext(x, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    if (ca) ok = ok && addext(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    ok = ok && addext(x, signer, NID_subject_key_identifier, "hash");
    if (san != nullptr) ok = ok && addext(x, signer, NID_subject_alt_name, san);
    // Signing comes last because the signature covers the names, dates and extensions; a failed
    // extension skips it and yields null.
    if (!ok || X509_sign(x, issuerkey != nullptr ? issuerkey : key, EVP_sha256()) == 0) {
        X509_free(x);
        return nullptr;
    }
    return x;
}

// A null certificate gives false, though the file has by then been created empty.
bool writecert(const std::string& path, X509* x) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    bool ok = x != nullptr && PEM_write_X509(f, x) == 1;
    std::fclose(f);
    return ok;
}

// With no cipher given the key is written unencrypted, so no passphrase is needed to load it.
bool writekey(const std::string& path, EVP_PKEY* k) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    bool ok = PEM_write_PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    return ok;
}

}  // namespace

test_pki::test_pki() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tulvpki.XXXXXX";
    // mkdtemp fills in the X's within tmpl; dir_ is set only on success, so the destructor removes
    // just a directory made here.
    if (mkdtemp(tmpl.data()) == nullptr) return;
    dir_ = tmpl;
    EVP_PKEY* cakey = EVP_RSA_gen(2048);
    EVP_PKEY* otherkey = EVP_RSA_gen(2048);
    EVP_PKEY* leafkey = EVP_RSA_gen(2048);
    if (cakey == nullptr || otherkey == nullptr || leafkey == nullptr) return;
    const char* good = "IP:127.0.0.1,DNS:localhost";
    X509* ca = makecert(cakey, "tulv test CA", nullptr, nullptr, true, nullptr, -kDay, 30 * kDay);
    X509* other =
        makecert(otherkey, "tulv other CA", nullptr, nullptr, true, nullptr, -kDay, 30 * kDay);
    // Each later leaf differs from good.pem in one way, so a failed verification has one cause:
    // other names, a validity that ended a day ago, or the second CA. All share leafkey, so one
    // leaf.key serves them.
    struct leaf {
        const char* file;
        X509* issuer;
        EVP_PKEY* issuerkey;
        const char* san;
        long from, to;
    } leaves[] = {
        {"good.pem", ca, cakey, good, -kDay, 30 * kDay},
        {"wrongname.pem", ca, cakey, "DNS:other.example,IP:10.9.9.9", -kDay, 30 * kDay},
        {"expired.pem", ca, cakey, good, -3 * kDay, -kDay},
        {"otherca_leaf.pem", other, otherkey, good, -kDay, 30 * kDay},
    };
    ok_ = writecert(path("ca.pem"), ca) && writecert(path("otherca.pem"), other) &&
          writekey(path("leaf.key"), leafkey);
    for (const leaf& l : leaves) {
        X509* x = makecert(leafkey, "array", l.issuer, l.issuerkey, false, l.san, l.from, l.to);
        // x may be null here: writecert then gives false, and X509_free accepts null.
        ok_ = ok_ && writecert(path(l.file), x);
        X509_free(x);
    }
    X509_free(ca);
    X509_free(other);
    EVP_PKEY_free(cakey);
    EVP_PKEY_free(otherkey);
    EVP_PKEY_free(leafkey);
}

test_pki::~test_pki() {
    if (!dir_.empty()) tmproot_rmtree(dir_);
}
