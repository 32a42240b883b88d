// The simulated arrays as IP command devices: each array answers SCSI
// command datagrams (protocol/scsi_command_datagram.h) on one UDP endpoint of
// its own, on the loopback address. Unit n of an array is its n-th command
// device (the order they were added in); unit 8 + m is its m-th LDEV mapping
// as a host sees that LDEV on the mapping's path, a disk that answers
// INQUIRY (standard data and page 0x83, inquiry_answers.cpp) and refuses
// every other command.
//
// Per datagram: class R_SC_COMMAND of the right size, in either byte order
// (answered in the order it came in); the CDB runs on the device through
// asim_scsi (INQUIRY, READ(10), WRITE(10); a READ(10) carrying data writes
// that data at the CDB's LBA first). The answer echoes handle and sequence
// number, with the SCSI status as return code, SCSC_NOUNIT for a unit the
// array lacks, and the data of a read or the sense at offset 72. Datagrams
// of another class or of a size that does not match their header are
// dropped.
//
// Faults per array, set through the control lines (asim_udpcontrol):
//   drop <n>     the next n datagrams go unanswered
//   loss <pct>   that share of the command datagrams goes unanswered from
//                now on, evenly spread (30: the 4th, 7th, 10th, ...); 0 ends it
//   delay <ms>   answers leave ms milliseconds late (0 ends it)
//   badseq       the next answer carries a sequence number off by one
//   spoof        the next answer goes out first from another port, then
//                from the array's own
//   fault <unit> <status> [<key> <asc>]  a SCSI fault queued on the unit
//   counts       per unit: datagrams served, write-then-read exchanges
//
// One thread serves (asim_udpserve); state is guarded by the simulator's
// mutex so that control lines from the control thread may change it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Binds array arr's endpoint on 127.0.0.1 (::1 when ipv6) at port (0: a free
// one). The bound port, or -1 (bad array, already bound, socket failure with
// the reason in why).
int asim_udpbind(int arr, int ipv6, int port, std::string* why);

// Port array arr is bound to, or -1.
int asim_udpport(int arr);

// Serves every bound endpoint until stopfd becomes readable (or fails).
// 0, or -1 when poll fails.
int asim_udpserve(int stopfd);

// A control line for the UDP side of array arr (words w[0..n-1]): true when
// the word is one of the list above, with the answer text in out (empty for
// plain "ok") or the reason in why.
bool asim_udpcontrol(int arr, int n, const char* const* w, std::string* out, std::string* why);

struct asim_udpcounts {
    int32_t datagrams;  // command datagrams served for the unit
    int32_t wtrd;       // of these, READ(10) carrying data (write then read)
};
asim_udpcounts asim_getudpcounts(int arr, int unit);

// Answers one command datagram of n bytes in buf (at least CMR_MAXMSG bytes)
// for array arr in place, as a plain datagram is answered (faults drop, badseq
// and the counts apply; spoof and delay belong to the plain sending). The
// answer's total size, or -1 when the datagram is dropped.
int asim_udpanswer(int arr, uint8_t* buf, int n);

// What serves a readable endpoint in place of the plain datagram exchange
// (the DTLS service of the arraysim program); null restores the plain one.
using asim_udpinput = void (*)(int arr, int fd);
void asim_udpsetinput(asim_udpinput fn);

// Closes every endpoint, forgets faults, counts and delayed answers.
void asim_udpreset();
