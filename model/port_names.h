// Port-name codec: array port names ("CL1-A", "CL2-C3", "CL1-A-5") to and
// from port numbers (cluster x 16 + port letter, 0..255) and port codes
// (the port number, or (host group + 1) x 10000 + port number).
//
// Name form: "CL" (either case), a cluster character 1..9 (0..8) or A..G
// (9..15, either case), '-', a port letter A..H (0..7), J..N (8..12) or
// P..R (13..15) in either case, optional unit digits, and optionally '-'
// followed by a host-group number. The unit digits name the unit id of a
// device; they never enter the port number or the port code.
#pragma once

#include <cstdint>

enum : int32_t {
    PORT_CODE_HGSTEP = 10000,  // port code / 10000 = host group + 1
    PORT_MAXNO = 255,
    // Largest host group whose port code still fits a signed 32-bit value:
    // (214747 + 1) x 10000 + 255 = 2147480255.
    PORT_HGMAX = 214747,
};

// Port number of a name without host group (unit digits allowed), or -1 when
// the name is malformed (null, shorter than five characters, anything but
// digits after the port letter, bad prefix, cluster or port letter).
int32_t portstr_to_no(const char* name);

// Port code of a name with or without "-<host group>", or -1 when malformed.
// The host group is read with strtol_h: decimal when it starts with 0 and a
// digit (also after a sign), hexadecimal with a 0x prefix, else decimal. A
// missing, negative, unparsable or larger-than-PORT_HGMAX host group makes
// the name malformed; names longer than 127 characters are malformed.
int32_t portstr_to_code(const char* name);

// "CL<cluster>-<letter>" in upper case for 0..255, else null. The text lives
// in a static buffer that the next call overwrites.
const char* portno_to_str(int32_t portno);

// Printable name of a port code with a unit id: "%s%d-%d" (port, unit, host
// group), "%s%d" (port, unit), "%s-%d" (port, host group) or "%s " (port and
// one blank). Null when code mod 10000 is not a port number 0..255 (so any
// negative code). The text lives in a second static buffer that the next call
// overwrites; callers copy it before calling again.
const char* portcode_to_str(int32_t code, int32_t unit);
