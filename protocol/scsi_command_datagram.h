// The SCSI command datagram of IP command devices (class R_SC_COMMAND) and
// its answer (R_SC_COMMAND_ACK): the remote datagram header, a 16-byte CDB,
// then the data.
//
// Request: the CDB's byte 1 carries the unit id on the far side; data (the
// data of a write) from offset 72, data length = data bytes + 16, or the CDB
// length alone (6 or 10) when no data goes out. A READ(10) CDB that carries
// data is a write of that data at the CDB's LBA followed by the read.
//
// Answer: sequence number and handle echoed; return code = SCSI status
// (SCSC_GOOD, SCSC_CHKCOND with the sense at 72, SCSC_BUSY, SCSC_TASKFULL),
// SCSC_NOUNIT for a unit the far side lacks or a failure there, SCSC_TIMEOUT
// when a relay's pass-on was not answered in time; the data of a read (or
// the sense) at 72 with data length = bytes + 16.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/remote_datagram.h"

enum : int {
    SCSC_CDBSZ = 16,
    SCSC_DATAOFF = CMR_HDRSIZE + SCSC_CDBSZ,   // 72
    SCSC_MAXDATA = CMR_MAXMSG - SCSC_DATAOFF,  // 1976
    SCSC_MAXLEN = SCSC_MAXDATA + SCSC_CDBSZ,   // largest data length: 1992
    SCSC_MAXSENSE = 256,
};

// Return codes of an answer.
enum : int32_t {
    SCSC_GOOD = 0,
    SCSC_CHKCOND = 2,
    SCSC_BUSY = 8,
    SCSC_TASKFULL = 0x28,
    SCSC_NOUNIT = 0x30000,  // selection time-out, or a failure on the relaying side
    SCSC_TIMEOUT = 1024,    // the relay's pass-on timed out, or an unusable device
    SCSC_PENDING = 1025,    // client side only: no answer yet
};

struct cmr_sccmd {
    cmr_msghdr hdr;              // 0
    uint8_t cdb[SCSC_CDBSZ];     // 56
    uint8_t data[SCSC_MAXDATA];  // 72
};
static_assert(sizeof(cmr_sccmd) == CMR_MAXMSG);
static_assert(offsetof(cmr_sccmd, cdb) == 56);
static_assert(offsetof(cmr_sccmd, data) == SCSC_DATAOFF);
static_assert(SCSC_DATAOFF == 72 && SCSC_MAXDATA == 1976 && SCSC_MAXLEN == 1992);

// CDB operation codes that travel.
enum : uint8_t { SCSC_INQUIRY = 0x12, SCSC_READ10 = 0x28, SCSC_WRITE10 = 0x2A };

// The identification area: LBAs a client reads to attach and writes to detach.
enum : uint32_t { SCSC_IDLBA_FIRST = 0xF000, SCSC_IDLBA_LAST = 0xFFFF };

// LBA (bytes 2-5) and block count (bytes 7-8) of a READ(10)/WRITE(10) CDB,
// big-endian.
inline uint32_t scsc_lba(const uint8_t* cdb) {
    return (uint32_t{cdb[2]} << 24) | (uint32_t{cdb[3]} << 16) | (uint32_t{cdb[4]} << 8) | cdb[5];
}
inline void scsc_setlba(uint8_t* cdb, uint32_t lba) {
    cdb[2] = static_cast<uint8_t>(lba >> 24);
    cdb[3] = static_cast<uint8_t>(lba >> 16);
    cdb[4] = static_cast<uint8_t>(lba >> 8);
    cdb[5] = static_cast<uint8_t>(lba);
}
inline uint32_t scsc_nblk(const uint8_t* cdb) {
    return (uint32_t{cdb[7]} << 8) | cdb[8];
}
inline void scsc_setnblk(uint8_t* cdb, uint32_t n) {
    cdb[7] = static_cast<uint8_t>(n >> 8);
    cdb[8] = static_cast<uint8_t>(n);
}
