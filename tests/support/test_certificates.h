// Certificates made at test start with the OpenSSL API, in a fresh temporary
// directory that the object removes again: a certificate authority, leaves
// signed by it (one naming IP 127.0.0.1 and DNS localhost, one naming another
// host, one expired), and a second authority with a leaf of its own. The leaves
// share one key pair (key generation is the slow part). Nothing here is ever committed: every file
// is made at run time.
//
//   test_pki pki;                       // several hundred milliseconds
//   pki.path("ca.pem")                  // the authority's certificate
//   pki.path("good.pem"), pki.path("leaf.key")
#pragma once

#include <string>

struct test_pki {
    test_pki();
    ~test_pki();
    test_pki(const test_pki&) = delete;
    test_pki& operator=(const test_pki&) = delete;

    bool ok() const { return ok_; }
    const std::string& dir() const { return dir_; }
    std::string path(const std::string& file) const { return dir_ + "/" + file; }

    // Files: ca.pem, otherca.pem, leaf.key (the key of every leaf),
    // good.pem (IP:127.0.0.1, DNS:localhost), wrongname.pem (DNS:other.example,
    // IP:10.9.9.9), expired.pem (the good names, expired yesterday),
    // otherca_leaf.pem (the good names, signed by the other authority).

   private:
    std::string dir_;
    bool ok_ = false;
};
