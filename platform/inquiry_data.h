// SCSI inquiry data of the maker's arrays: the result record of one inquiry
// (inqinfo) and the pure parsers of standard inquiry data and of the device
// identification page 0x83 that fill it. No I/O here: the caller issues the
// INQUIRY (transport/disk_inquiry.h) and hands over the data area.
#pragma once

#include <cstddef>
#include <cstdint>

// Result of one inquiry (in-process record, never on a wire).
struct inqinfo {
    uint8_t cmddev;    // 1: the product text marks a command device ("-CM" before a blank)
    char vendor[9];    // standard bytes 8..15
    char product[17];  // standard bytes 16..31
    int32_t serial;
    int32_t ldev;      // 0..65279 when valid
    char port[13];     // "CL1-A"
    uint8_t attr[4];   // bytes 52..55: remote-copy, local-copy MU#0..2 (1 SMPL, 2 P-VOL, 3 S-VOL)
    uint32_t extflag;  // 1 when ext was taken
    uint8_t ext[7];    // bytes 96..102: group high, low, kind, SSID high, low, -, CTGID
    uint8_t sfxflag;   // 1 when sfx was taken
    uint16_t sfx;      // bytes 122 (high), 123 (low): command-device name suffix
    char devname[32];  // "Harddisk%d" once the drive resolution filled it
};

enum : int {
    INQ_DATASIZE = 512,  // the data area handed to the parsers
    INQ_MAXLDEV = 65279,
};

// Outcome of a parse.
enum : int {
    INQ_NONE = 0,     // no identity (not an array volume, or refused with a log line)
    INQ_IDENT = 1,    // identity stored
    INQ_AGAIN = 2,    // standard data: the page 0x83 pass must follow
    INQ_BADLDEV = 3,  // an LDEV outside 0..65279 was reported
};

// The maker's digit models (bytes 36..37 of standard data, the digit after
// "KELBRIN " in page 0x83). Pattern A: '7' then one of "1357"; pattern B:
// '5' then '0' or '1'; identifier form 2 prefix '5'; form 3 prefixes "123".
bool inq_pattern_a(const uint8_t* d36);
bool inq_pattern_b(const uint8_t* d36);

// Parses standard inquiry data (data area of INQ_DATASIZE bytes) into r:
// vendor, product, command-device flag, and when it is an array volume the
// serial, LDEV, port, pair attributes, group data and name suffix. report:
// nonzero logs the reasons of refusal. INQ_IDENT, INQ_NONE, INQ_AGAIN (the
// identity is to come from page 0x83; what was stored stays), INQ_BADLDEV.
int inq_parse_std(const uint8_t* data, inqinfo* r, int report);

// Parses a device identification page 0x83 (data area of INQ_DATASIZE
// bytes) into r's serial, LDEV and port; the other fields stay. INQ_IDENT,
// INQ_NONE (with "This device is NOT supported RAID." or the port-number line
// when report is set) or INQ_BADLDEV (with its line).
int inq_parse_p83(const uint8_t* data, inqinfo* r, int report);

// The kernel's raw standard inquiry data of a disk (its sysfs attribute,
// rawlen bytes) as the data area of a standard inquiry: at most INQ_DATASIZE
// bytes copied, the additional length (byte 4) set to rawlen - 5 and never
// above 255. 1, or 0 when rawlen is below 36 (nothing usable).
int inq_fromraw(const uint8_t* raw, size_t rawlen, uint8_t* data);

// The raw page 0x83 of the kernel (vpd_pg83) as the data area: at most
// INQ_DATASIZE bytes copied, the rest cleared. 1, or 0 when it is shorter
// than 8 bytes or not page 0x83.
int inq_fromvpd83(const uint8_t* raw, size_t rawlen, uint8_t* data);

// Port name of a port number 0..255 ("CL1-A" .. "CLG-R"); null outside.
const char* inq_portname(int port);

// Command-device name of an identity: "\\.\CMD-<serial>-<ldev>-<port>" and
// "-<suffix>" when the suffix flag is set. Writes at most size bytes.
void inq_cmddevname(const inqinfo* r, char* buf, size_t size);
