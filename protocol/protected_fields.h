// The protected fields of command blocks: where the requests that carry
// credentials put them, so that every dump of a block (log, trace, hex dump)
// can leave them out. A protected field is a CHAP user name or secret, the
// 8-byte protected value, or a user name or password of the login; each
// travels masked with a one-byte key that travels in the same block, so the
// key bytes are protected too: with them the masking is undone.
//
// The fields are found by the block's code (header byte 5) and, for the
// parameter requests, their sub-code (header byte 0); an answer is blanked
// as the request it answers. Where one code has several forms that
// the block does not tell apart, every form's fields are blanked: a dump may
// lose a harmless byte, never show a secret. For the codes whose block may
// also take the extended-port form (parameters 4 bytes further on), the
// fields are blanked at both places unless the header shows the block is not
// in that form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/command_device_blocks.h"

// One field: data-area bytes first..last (the data area of lcmd_body, which
// becomes the block's parameter area).
struct protfield {
    int16_t first;
    int16_t last;
};

// Copies n bytes of a command block (src; a block and what follows it, as a
// write of several blocks carries) into out (outsz bytes) with every
// protected field of the first block set to 0. Returns the bytes copied:
// min(n, outsz), 0 for null or negative arguments. src and out may be the
// same buffer (the block is then blanked in place).
int cmdblk_blankcopy(const void* src, int n, uint8_t* out, int outsz);

// The same for a block whose own header does not tell its request: an
// answer (most answers carry 0xFF in header byte 5) is blanked as the request
// it answers, with that request's code and sub-code.
int cmdblk_blankas(uint8_t code, uint8_t sub, const void* src, int n, uint8_t* out, int outsz);

// The same over a request's data area (lcmd_body lb_data, offsets from 0,
// whatever form its block took): the data of a request or of the answer
// copied back into it, blanked as a request of code and sub-code.
int lcmd_blankdata(uint8_t code, uint8_t sub, const void* src, int n, uint8_t* out, int outsz);

// A copy of one 512-byte command block with its protected fields blanked.
struct cmdblk_dumpcopy {
    uint8_t b[CMDBLK_SIZE];
};
cmdblk_dumpcopy cmdblk_blanked(const cmddev_blk& blk);

// The number of protected fields of a block with this code and sub-code, and
// the fields themselves in *fields (null when none). For tests and for
// builders that want to check their layout.
int cmdblk_protfields(uint8_t code, uint8_t sub, const protfield** fields);
