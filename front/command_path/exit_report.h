// Exit-code texts: the message and the cause and action text of every EX_
// code (protocol/exit_codes.h), indexed by the negated code. Rows 0 and 66..127
// hold the texts of EX_UNWERR (a code without a meaning of its own).
#pragma once

enum : int { EX_NROWS = 128 };

extern const char* const ex_msgtbl[EX_NROWS];    // "[EX_name] text"
extern const char* const ex_causetbl[EX_NROWS];  // "[Cause ]:...\n[Action]:...\n"

// Message of a negative code (EX_UNWERR for codes below -127 and for 0).
const char* ex_msg(int code);
// Cause and action text of a negative code, the log directory filled in
// for the nine rows that name it.
// Written into buf (size bytes, always terminated); returns buf.
const char* ex_cause(int code, const char* logdir, char* buf, int size);
// 1 when the cause text of the code takes the log directory, else 0.
int ex_cause_haslogdir(int code);
