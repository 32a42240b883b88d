// The description of simulated arrays in a file (TULVM_SIMFILE): one
// declaration per line, words separated by blanks, '#' starts a comment.
//
//   array <serial> [type t] [raidtype r] [mver rc lc] [alpa <port> <byte>]...
//         [mixport 0|1] [floatlba <lba>] [maxctg n] [maxmu <remote> <local>]
//   cmddev <serial> <ldev> [flags f] [vserial v]
//   ldev <serial> <ldev> <port> <target> <lun> [slpr s] [rsg g]
//   copygrp <serial> <name> <ldevgrp>[:mu] [<ldevgrp>[:mu]]
//   ldevgrp <serial> <name> <dev>=<ldev> ...
//   vsm <serial> <vserial> <maxldev> <vldev>=<ldev> ...
//   pair <serial> <ldev> <mu> <tulv|wexpan> <P|S> <status> <partner serial>
//        <partner ldev> [fence f] [ctg n] [minap n]     (arraysim/pair_state.h)
//   ctg <serial> <ctgid> [state s] [inc n] [head n] [applied n] [drain k]
//       [qmstatus b] [kind b] [lock b]           (arraysim/consistency_groups.h)
//   failat <serial> <code> <sub-code|any> <n> <ssb>   (asim_cfg_failat)
//   grow <serial> <items>                            (asim_cfg_grow)
//   ssid <serial> <index> <ssid>      SSID of LDEVs 64 x index .. 64 x index + 63
//   mpbusy <serial> <group> <percent>...             (asim_cfg_mpbusy)
//   user <serial> <name> <password> [cap <bits>] [rsg <groups>] [pending <n>]
//                                                    (arraysim/user_sessions.h)
//
// mixport 1 gives the array extended port numbering (host-group port codes
// in the block); floatlba hands each reader an own floating LBA of its own
// (floatlba + identification LBA - 0xF000) that the reader gives back with a
// release block. Numbers are decimal or 0x hexadecimal. A port is a port name (CL1-A,
// CL2-B-3 with host group 3) or a port number. A copy-group MU is a number,
// or j<n> for journal MU n. The array of a serial is created with the
// defaults (asim_defaults) by the first line that names it; an array line
// changes those values. A command device is reached as "SIM:<serial>:<ldev>".
//
// Each declaration word is one row of a table (simulation_file.cpp), so a new
// kind of line is one more row and one more function.
#pragma once

#include <cstdint>
#include <string>

// Loads the file into the simulated arrays. 0; or -1 with *line the number
// of the first bad line (0 when the file cannot be read) and *why a short
// reason. Lines before the bad one stay loaded.
int asim_loadfile(const char* path, int* line, std::string* why);
// Loads one line of the grammar (the text without line end). 0, or -1 with *why.
int asim_loadline(const std::string& text, std::string* why);

// One decimal or 0x-hex number filling the whole (non-empty) text, within
// [lo, hi] (lo >= 0). true with *out set.
bool asim_readnum(const std::string& s, int32_t lo, int32_t hi, int32_t* out);
// A port name or number: the port number (0..255) and host group (-1 none).
bool asim_readport(const std::string& s, int32_t* port, int32_t* hgrp);
