// The simulated storage array: one or more arrays in this process, each with
// its serial, micro version, data type, limits, ports with their AL-PA bytes,
// LDEVs and command devices, answering the command-device protocol the way a
// real array does:
//  - READ at the identification LBA (0xF000 .. 0xF0FF): the identification
//    block (signature of the data type, EBCDIC serial, limits, the reader's
//    own floating LBA, device flags, instance counts, clock, virtual serial);
//  - WRITE at the identification LBA: a release block gives an own floating
//    LBA back;
//  - WRITE of a command block at any other LBA: checked and answered at the
//    next READ of the same LBA with the header echo of its form; a command
//    the array refuses is answered by CHECK CONDITION, sense key 5 (ILLEGAL
//    REQUEST), at the WRITE.
//
// This is written from the block tables independently of the instance's
// encoders (transport/command_block.h), so that the two check each other.
//
// A command device is reached as the pass-through name "SIM:<serial>:<ldev>"
// (transport/scsi_passthrough.h) or through asim_scsi. Request families answer through
// handlers per command code (asim_sethandler); without one, GETLDEV and
// SHOWPAIR have simple answers and every other known code echoes its
// parameters.
//
// Process-wide state: one record; asim_reset empties it (tests). Access is
// serialized by a mutex, so a serving thread and a test may share it.
#pragma once

#include <cstdint>

enum : int32_t {
    ASIM_MAXARRAYS = 8,
    ASIM_MAXCMDDEV = 8,    // command devices per array
    ASIM_MAXLDEV = 16384,  // LDEV mappings per array (a large table for the benchmarks)
    ASIM_IDLBA_LAST = 0xF0FF,
    ASIM_SSID_MAX = 128,
};

// Configuration of one array.
struct asim_array_cfg {
    int32_t serial;    // 0 .. 999999999999 fits 12 digits; kept to 32 bits
    int32_t datatype;  // 0 "TYPE 01", 1 "TYPE XH"
    int32_t raidtype;
    uint8_t microver[2];  // remote-copy byte, local-copy byte
    int32_t mixport;
    int32_t maxldev;  // as the block carries them (0 = the reader's default)
    int32_t unitnum;
    int32_t maxlun;
    int32_t maxtulv;
    int32_t maxkesp;
    int32_t maxctg;
    int32_t maxjnlg;
    int32_t slprflag;
    uint8_t slprmap[32];
    uint32_t clock;                // array clock in seconds since 1970; 0 = not given
    int32_t floatlba;              // 0: report 0 (the reader's default own LBA);
                                   // else hand out floatlba + (identification LBA - 0xF000)
    uint8_t alpa[256];             // per port number: the port's AL-PA byte
    uint16_t ssid[ASIM_SSID_MAX];  // SSID per unitnum LDEVs
};

// One command device of an array.
struct asim_cmddev_cfg {
    int32_t ldev;  // its LDEV number (the name's <ldev>)
    uint8_t port;  // the path the host sees it on
    uint8_t targ;
    uint16_t lun;
    uint8_t portattr;
    uint8_t devflags;  // 0x80 protect, 0x40 user authentication, 0x20, 0x10
    int32_t vserial;   // virtual serial of this device; -1 none
    char qryid[13];    // identification text; empty = none
};

// One LDEV mapping: the LDEV behind port code (host group, port), target
// byte and LUN value as the path-form header carries them.
struct asim_ldev_cfg {
    int32_t ldev;
    int32_t port;      // port number 0..255
    int32_t hgrp;      // host group; -1 for a plain port
    int32_t targ;      // target byte of the header
    int32_t lun;       // LUN value V
    int32_t slpr = 0;  // storage partition reported by GETLDEV (data byte 385)
    int32_t rsg = 0;   // resource group reported by GETLDEV (data bytes 438-439)
};

// The copy groups, LDEV groups and virtual storage machines an array keeps.
enum : int32_t {
    ASIM_NAMESZ = 32,
    ASIM_MU_NONE = -1,    // slot MU of a copy group: none
    ASIM_MU_JNL = 0x100,  // added to a journal MU number
};
// One side of a copy group: an LDEV group and its MU (ASIM_MU_NONE, a plain
// MU number, or ASIM_MU_JNL + the journal MU number).
struct asim_cgslot {
    char ldevgrp[ASIM_NAMESZ + 1];
    int32_t mu;
};
// One device of an LDEV group; its path is the LDEV's first mapping (none:
// the group reports the device as not mapped to a LUN).
struct asim_lgdev {
    char name[ASIM_NAMESZ + 1];
    int32_t ldev;
};
// One virtual LDEV of a virtual storage machine; its VLUN item shows the
// LDEV's first mapping (none: no port).
struct asim_vldev {
    int32_t vldev;
    int32_t ldev;
};

// Adds a copy group with one or two sides (nslots 1..2). 0, or -1 (bad
// array, name too long, table full).
int asim_addcopygrp(int arr, const char* name, const asim_cgslot* slots, int nslots);
// Adds an LDEV group with its devices. 0, or -1.
int asim_addldevgrp(int arr, const char* name, const asim_lgdev* devs, int ndevs);
// Adds a virtual storage machine (resource group number = its order + 1)
// with its virtual LDEVs. 0, or -1.
int asim_addvsm(int arr, int32_t vserial, int32_t maxldev, const asim_vldev* ldevs, int nldevs);

// A decoded command, as a handler sees it.
struct asim_cmd {
    int32_t arr;  // array index
    int32_t dev;  // command-device index within the array
    int32_t code;
    int32_t form;        // 0 path, 1 extended path, 2 operand
    int32_t portcode;    // path forms: (host group + 1) x 10000 + port
    int32_t targ;        // path forms: header byte 1
    int32_t lunv;        // path forms: LUN value
    int32_t lba;         // LBA the block was written to
    const uint8_t* hdr;  // the 12 first bytes written
    uint8_t* param;      // in: parameters written; out: the answer's
    int32_t paramlen;    // 504, or 500 in the extended form
};

// A handler answers a command by editing cmd->param; 0 answers, a positive
// value refuses the command with that 16-bit code in the sense's SSB bytes.
using asim_handler = int (*)(asim_cmd* cmd);

// Defaults of an array: data type 0, raidtype 3, micro version 0x50/0x50,
// every limit 0 (reader defaults), floatlba 0, AL-PA bytes 0 (no
// translation of the host's target and LUN), SSIDs 0x0004 + index.
asim_array_cfg asim_defaults(int32_t serial);
// Adds an array; its index, or -1 (table full, serial already present).
int asim_addarray(const asim_array_cfg* cfg);
// Adds a command device to array arr; its index within the array, or -1.
int asim_addcmddev(int arr, const asim_cmddev_cfg* cfg);
// Adds an LDEV mapping; 0 or -1 (table full, bad array).
int asim_addldev(int arr, const asim_ldev_cfg* cfg);
// The array of a serial, or -1.
int asim_find(int32_t serial);
// The configuration of an array for changes in place (tests), or null.
asim_array_cfg* asim_array(int arr);
// LDEV number of command device unit (index within the array, in the order
// added) of array arr, or -1 when there is none.
int32_t asim_cmddevldev(int arr, int unit);
// Global id of the command device with LDEV number ldev on the array with
// that serial (arr x ASIM_MAXCMDDEV + index), or -1.
int asim_findcmddev(int32_t serial, int32_t ldev);

// One SCSI command on a command device (global id): cdb (6 or 10 bytes),
// data in (in = 1) or out, len bytes. Fills *xfer (bytes moved) and sense
// (at least 32 bytes; *senselen bytes valid, 0 without sense). Returns the
// SCSI status: 0 GOOD, 2 CHECK CONDITION, or what a queued fault says;
// SCSI_ST_NOCONN (255) for an unknown device.
uint32_t asim_scsi(int dev, const uint8_t* cdb, int cdblen, int in, uint8_t* data, uint32_t len,
                   uint32_t* xfer, uint8_t* sense, uint32_t* senselen);

// Faults queued on a device: the next transfers answer these instead of
// being served (status with sense key / ASC when status is 2; xfer less
// than the length for a short transfer: status 0 with that byte count).
struct asim_fault {
    uint32_t status;
    int32_t sensekey;
    int32_t asc;
    int32_t shortxfer;      // >= 0: serve the request but report this many bytes moved
    int32_t senselen = -1;  // 0..23: the sense is cut to this many bytes
};
// Queues a fault for device dev; 0, or -1 (unknown device, 32 pending).
int asim_pushfault(int dev, const asim_fault& f);

// What a device has seen.
struct asim_stats {
    int32_t idreads;    // identification blocks read
    int32_t cmdwrites;  // command blocks accepted
    int32_t answers;    // answers read back
    int32_t rejects;    // commands refused
    int32_t releases;   // release blocks accepted
    int32_t lastlba;    // LBA of the last transfer
    int32_t lastlen;    // length of the last transfer
};
asim_stats asim_getstats(int dev);
// Own floating LBA the device holds for an identification LBA, 0 when none.
int32_t asim_ownlba(int dev, int32_t idlba);
// The last command block written to the device (512 bytes), served or
// refused, or null before the first.
const uint8_t* asim_lastcmd(int dev);

// Installs a handler for a command code (null restores the default). 0, or -1.
int asim_sethandler(int code, asim_handler fn);

// Any request the array serves (configuration, provisioning, list, pair
// and query codes alike): the array of serial refuses the nth next request
// with this code (and sub-code of a parameter request; -1 any) with the SSB
// code ssb (1..0xFFFF). 0, or -1 (no such array, bad value).
int asim_cfg_failat(int32_t serial, int opcode, int subcode, int32_t nth, int ssb);
// The next list of host groups or WWNs read from the array of serial gains
// this many entries after its first page. 0, or -1.
int asim_cfg_grow(int32_t serial, int32_t items);
// The busy rates (percent, at most 100) of the first n (1..8) processors of
// processor group 0..15 of the array of serial; the others read 0. 0, or -1.
int asim_cfg_mpbusy(int32_t serial, int group, const uint8_t* rates, int n);

// Empties the simulator: no arrays, no handlers, no faults.
void asim_reset();
