// Socket addresses from the address and service texts of the configuration
// (TULVM_MON, TULVM_INST, TULVM_ALLOW_INST) and of IP command device names:
// the one resolution rule that the configuration reader and the IP command
// device client share.
#pragma once

#include <cstdint>

#include "model/config_records.h"

// Service resolution: true when the decimal value of svc is not 0 or the
// service database knows the name. *port receives the decimal value when it
// is not 0, else the named port; -1 when the decimal value lies outside
// 0..65535 (such a port is refused by the callers like port 0).
bool cfg_service(const char* svc, int32_t* port);

// True when text is a dotted IPv4 address; *addr (network order) receives it.
bool cfg_dotted(const char* text, uint8_t addr[4]);

// Resolution results of cfg_resolve.
enum : int {
    CFG_RES_OK = 0,
    CFG_RES_BADDOT = 1,   // dotted IPv4 text with a service that does not resolve
    CFG_RES_BADNAME = 2,  // a name or IPv6 text that does not resolve
};

// Address and service to a socket address (family 2 or 23): dotted IPv4
// text; else a name through gethostbyname6; else IPv6 text (dl_inet_pton).
// With monitor set, "NONE6" and "NONE" give the any-addresses of IPv6 and
// IPv4 first. The port is stored in network order (out of range: 0 and
// *badport set). Returns CFG_RES_*.
int cfg_resolve(const char* addr, const char* svc, bool monitor, cfg_sockaddr* out, bool* badport);

// True when the socket address holds the all-zero address of its family.
bool cfg_zeroaddr(const cfg_sockaddr* sa);
