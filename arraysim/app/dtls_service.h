// arraysim's DTLS mode (-dtls <cert> <key>): the same R_SC_COMMAND service as
// the plain UDP one (arraysim/udp_service.h), inside DTLS 1.2 records, as an
// array port with encryption on answers. One session per client address and
// array endpoint, kept in memory BIOs over the array's one socket; a
// datagram that is no DTLS record of a session is dropped unanswered; a
// client's close-notify is answered and ends its session; a fresh handshake
// from an address replaces its old session.
//
// The handshake offers DHE-RSA and RSA with AES-GCM, AES and CAMELLIA at
// OpenSSL's default security level. Only the arraysim program links OpenSSL;
// the simulator library that the instance hosts does not.
#pragma once

#include <string>

// Loads the certificate and key and installs the DTLS input on every array
// endpoint. 0, or -1 with the reason in why.
int asim_dtlsstart(const char* certfile, const char* keyfile, std::string* why);

// Sends close-notify to every session, frees them and the context.
void asim_dtlsstop();
