// IP command device names and the allowed-instance list.
//
// A command device may be a UDP service of an array, or of an instance that
// relays its own command devices, named "IPCMD-<address>-<port>[-<unit>]",
// with or without the device-namespace prefix "\\.\". These are the small
// services around such names: the address and port texts to a socket
// address, whether a name or a unit stands for an IP command device, and the
// walk over the instances that may use this instance's relay
// (TULVM_ALLOW_INST).
#pragma once

#include <optional>

#include "model/config_records.h"

inline constexpr char IPCMD_PREFIX[] = "IPCMD-";
inline constexpr char IPCMD_NSPREFIX[] = "\\\\.\\IPCMD-";

// The socket address of an address text and a port text, or nothing when
// either does not resolve. The address text may be "NONE" (IPv4 any
// address), "NONE6" (IPv6 any address), a dotted IPv4 address (inet_addr
// forms), a host name or an IPv6 address text; the port text a decimal port
// (1..65535) or a service name of the services database. Family 2 or 23.
std::optional<cfg_sockaddr> ipcmd_nametoaddr(const char* addr, const char* port);

// 1 when name begins with "\\.\IPCMD-" or "IPCMD-" (case matters), else 0.
int isipcmdname(const char* name);

// 1 when the unit's command device is an IP command device: the device the
// unit has open, else its first configured one. 0 for an id or index out of
// range. A virtual unit answers for the physical unit behind its first
// virtual storage entry.
int cmdunit_isipcmd_uid(int uid);
int cmdunit_isipcmd_ix(int ix);

// The socket address of the allowed instance after prev (the first one for
// null), or null after the last. prev must be an address this returned.
const cfg_sockaddr* tulvmcfg_nextallow(const cfg_sockaddr* prev);
