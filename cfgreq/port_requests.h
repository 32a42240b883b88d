// Port requests: the port table (GET_LUN_PORT 0xE0), one port's detail with
// its iSCSI attribute block, and port attribute changes (SET_LUN_PORT 0xE2)
// of a physical port or one of its virtual ports.
//
// Context fields read: port, unit, opid, opt1, portopt, portbools, fcattr,
// size (window size in bytes), portw1, tcpport, isnsport, portw4, portw5,
// vportno1..4, addrtext, reqflags, flags.
#pragma once

struct lcmd_res;

// The entry of ctx->port: page port / 30, entry port mod 30. data = 504
// bytes of that page; value = entry bytes 8-9, portrsg = 10-11, porttype =
// byte 1, portbyte = byte 6. -51 (logged) for a port beyond the table or an
// entry of type 0.
int lcmd_get_lun_port(lcmd_res* res, const char* caller);
// Detail of ctx->port: data = 354 reply bytes, value 0, portrsg = data
// 34-35. -51 for an entry of type 0 (logged) or, with portopt 0x20000, a
// virtual port vportno1 not in use (not logged).
int lcmd_get_lun_port_detail(lcmd_res* res, const char* caller);
// Every port: count; portlist = the reply's page count x 480 bytes (calloc;
// the caller frees). A first reply with page count 0 gives an empty list.
int lcmd_get_lun_port_all(lcmd_res* res, const char* caller);
// Changes the attributes of ctx->port. For a physical Fibre Channel port the
// attribute bytes not given are sent from the entry that lcmd_get_lun_port
// left in res->data: the caller reads the port first. Returns 0 (also in
// check-only mode, srvserial then -1), -3 for a bad address text, window
// size or second-global-address combination (nothing sent), or the failing
// code.
int lcmd_set_lun_port(lcmd_res* res, const char* caller);

enum : int {
    LCMD_PORTENT_BYTES = 16,
    LCMD_PORTS_PER_PAGE = 30,
    LCMD_PORTATTR_OFF = 64,  // the attribute block in the detail reply and SET_LUN_PORT
    LCMD_PORTATTR_BYTES = 274,
};
