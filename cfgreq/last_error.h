// The array's last error of its configuration requests (sub-code 3 of
// GET_USR_AUTH 0xF4 and SET_USR_AUTH 0xF7): read it, clear it, and read the
// array's message text for a pair of sense words.
#pragma once

#include <cstdint>

#include "cfgreq/request_frame.h"

enum : int {
    LCMD_SSBTEXT = 128,  // characters of a sense-code text
};

// Item 3 with ctx->errreqid at data 16-19 when opt5 bit 0x4, else item 0.
// Reply into res->data, srvserial, unitecho; 0 or the failure's code.
int lcmd_getusr_getlasterr(lcmd_res* res, const char* caller);
// Item 0 without opt5 bit 0x4; with it: errclr set -> item 3 (clrmode set)
// or 2, no request id; errclr 0 -> item 1 with errreqid at data 12-15.
// Check-only mode applies.
int lcmd_setusr_clrlasterr(lcmd_res* res, const char* caller);
// The text of sense words ssb1, ssb2 on unit `unit`, needing no context. The
// one process-wide 129-byte buffer (valid until the next read that brings a
// text; callers on several threads serialise), or null when the request
// fails, the reply has no text (data 55 = 0) or the text is empty.
const char* lcmd_getusr_getlasterr_ssbmsg(int32_t unit, uint16_t ssb1, uint16_t ssb2);
