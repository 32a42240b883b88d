// Unit table: one record (cmdunit_rec) per unit, an array reached through
// command devices or a virtual storage machine, plus the virtual unit map
// from unit ids to unit indexes and the configuration values kept beside the
// table (unit counts, encryption settings).
//
// Unit ids and indexes: an index is a row of the table; physical units hold
// rows 0 .. nphysunit-1 in command-device line order, virtual units follow,
// and one spare row (a dead unit) follows the last unit. Without a virtual
// unit map ids equal indexes; with one, vunit_toix maps an id to its index.
//
// Stability: every record is allocated on its own and never moves. The table
// is created once per configuration read (cmdunit_create) and grows only by
// appending records (cmdunit_grow), so record pointers, field addresses from
// the _p accessors and cmdunit_get stay valid for the process.
//
// Range: every accessor checks its unit id or index. One out of range (and
// unit id -1) reads as a dead unit (serial 999999, micro version 255/255,
// handle closed, data type 255, every AL-PA unknown, other fields 0); the
// address forms then answer a scratch record that is reset to those values at
// each such call, so a write to it is lost and never lands outside the table.
//
// Process-wide state: the table, the map and the settings; cmdunit_reset
// (tests) frees them.
#pragma once

#include <cstddef>
#include <cstdint>

struct cmddev_ent;  // model/command_devices.h

enum : int32_t {
    CMDUNIT_SERIALSZ = 14,
    CMDUNIT_SSIDTBLSZ = 2048,
    CMDUNIT_NALPA = 256,
    CMDUNIT_DEADSER = 999999,
    CMDUNIT_DTUNSET = 255,
    CMDUNIT_NOVSEQ = -1,
    CMDUNIT_TESTBLKSZ = 512,
    CMDUNIT_QRYIDSZ = 12,
};

// One virtual storage machine as seen on one physical array. A unit record
// holds one as the head of two lists: the machines read from this array
// (physical links, on a physical unit) and the physical units that carry this
// virtual machine (virtual links, on a virtual unit); the head's maxldev is
// the unit's virtual LDEV limit (0 = none).
struct vdkc_ent {
    vdkc_ent* pnext;  // list of the physical unit that reported it
    vdkc_ent* pprev;
    vdkc_ent* vnext;  // list of the unit whose serial is this virtual serial
    vdkc_ent* vprev;
    int32_t pagebyte;  // data byte 20 of the last virtual-LUN reply
    int32_t vserial;
    int32_t physunit;  // index of the physical unit that reported it
    int32_t vluncnt;
    int32_t tried;
    int32_t maxldev;
    uint8_t* vlun;  // vluncnt items of 12 bytes
};
static_assert(sizeof(vdkc_ent) == 64);

struct cmdunit_rec {
    char serial[CMDUNIT_SERIALSZ];  // 12 EBCDIC digits, 2 further bytes
    uint8_t* ssidtbl;               // 2048 bytes, big-endian SSID per unitnum LDEVs; may be shared
    int32_t maxldev;
    int32_t unitnum;
    uint8_t qrybytes[4];
    int32_t qryval;
    uint8_t quad[8];              // four big-endian 16-bit values
    uint8_t microver[2];          // remote-copy byte, local-copy byte
    intptr_t fd;                  // command-device handle; -1 closed
    int32_t wrap;                 // 1 after the alternate search wrapped once
    int16_t alpa[CMDUNIT_NALPA];  // per port number: the AL-PA byte; -1 unknown
    int32_t ownlba;
    int32_t rwarg;
    int32_t maxtulv;
    int32_t maxkesp;
    int32_t maxlun;
    int32_t maxctg;
    int32_t datatype;  // 0 "TYPE 01", 1 "TYPE XH", 255 unset
    int32_t maxjnlg;
    int32_t idval;
    int32_t raidtype;
    int32_t uiattr;
    int32_t idlimit;
    cmddev_ent* curdev;  // the device the unit has open (or last tried)
    uint8_t mixport;
    uint8_t slprflag;
    uint8_t slprmap[32];
    int32_t usedinst;
    int32_t attinst;
    int32_t sameinst;
    uint8_t wwn[8];
    uint8_t testblk[CMDUNIT_TESTBLKSZ];
    uint8_t uiflag;
    uint8_t wwnunknown;  // 1: the serial has no WWN base for its model (wwn is all 0)
    int32_t vdkccnt;
    vdkc_ent vdkc;  // head of the virtual storage lists
    uint16_t evtword;
    int32_t vseqnum;  // -1 none
    char qryid[CMDUNIT_QRYIDSZ];
};
static_assert(sizeof(cmdunit_rec) == 1304);
static_assert(offsetof(cmdunit_rec, ssidtbl) == 16);
static_assert(offsetof(cmdunit_rec, microver) == 48);
static_assert(offsetof(cmdunit_rec, fd) == 56);
static_assert(offsetof(cmdunit_rec, alpa) == 68);
static_assert(offsetof(cmdunit_rec, ownlba) == 580);
static_assert(offsetof(cmdunit_rec, curdev) == 632);
static_assert(offsetof(cmdunit_rec, testblk) == 696);
static_assert(offsetof(cmdunit_rec, vdkc) == 1216);
static_assert(offsetof(cmdunit_rec, qryid) == 1288);

// ---- the table ----------------------------------------------------------------

// Creates the table: nphys physical units and one spare record, each with the
// defaults (zero, AL-PA -1, no SSID table, handle -1, data type 255, vseqnum
// -1, empty virtual storage lists); the spare reads as a dead unit. 0, or -1
// when nphys is negative, the table exists already or memory is short.
int cmdunit_create(int nphys);
// Appends n virtual units: the present spare becomes the first of them (reset
// to the defaults) and n further records are added, the last being the new
// spare (dead). Index of the first new unit, or -1 (no table, n < 1, memory).
int cmdunit_grow(int n);
// The record of an index in 0..nunit (the spare included), or null.
cmdunit_rec* cmdunit_get(int ix);
// Resets a record to the defaults.
void cmdunit_initrec(cmdunit_rec* rec);
// Marks a unit dead: serial = EBCDIC digits of 999999 and two zero bytes,
// micro version 255, 255. Out of range: nothing.
void cmdunit_setdead(int ix);

// Raw limits as the identification block gives them, with the defaults of a
// zero value: maxldev 1024, unitnum 64; maxtulv 1; maxkesp 1 (data type 1)
// or 3; maxlun 64 (data type 1), 120 (raidtype 0) or 256; maxctg 0 (data type
// 1), 16 (raidtype 0) or 64. The unit's data type and raidtype must be stored
// first. Out of range: nothing.
void cmdunit_setgeom(int ix, int32_t maxldev, int32_t unitnum);
void cmdunit_setlimits(int ix, int32_t maxtulv, int32_t maxkesp, int32_t maxlun, int32_t maxctg);

// Per-port AL-PA byte of a unit (port number 0..255): the stored value, -1
// when unknown or out of range; the setter ignores out-of-range arguments.
int cmdunit_alpa_ix(int ix, int portno);
void cmdunit_setalpa_ix(int ix, int portno, int alpa);

// ---- unit counts and settings kept beside the table ---------------------------

int tulvmcfg_nuid();       // map size when there is a map, else the total unit count
int tulvmcfg_nunit();      // physical and virtual units
int tulvmcfg_nphysunit();  // command-device lines
int tulvmcfg_encmode();    // first TULVM_ENC_MODE word: 0 plain, 1 cipher
int tulvmcfg_encmode2();
int tulvmcfg_encmode3();
const char* tulvmcfg_enccipher();  // TULVM_ENC_CIPHER text (empty by default)
int tulvmcfg_encsrvauth();         // 0 enable, 1 disable
void tulvmcfg_setencmode(int w1, int w2, int w3);
void tulvmcfg_setenccipher(const char* text);  // kept up to 4096 characters
void tulvmcfg_setencsrvauth(int v);

// ---- virtual unit map -------------------------------------------------------------

struct vunit_ent {
    int32_t serial;  // virtual serial of unit id i
    int32_t index;   // its unit index; -1 until resolved
};
static_assert(sizeof(vunit_ent) == 8);

// Allocates a map of n entries (serial 0, index -1); n = 0 removes the map.
// 0, or -1 when n is negative, a map exists already or memory is short.
int vunit_setmap(int n);
int vunit_count();               // 0 = no map
vunit_ent* vunit_getent(int i);  // entry of unit id i, or null
// Index of a unit id: the id itself without a map; with one, the entry's
// index, or -1 for an id outside the map.
int vunit_toix(int uid);
// First unit id whose entry holds ix, -1 when none; ix itself without a map.
int vunit_fromix(int ix);
// 0 without a map; 2 when the id maps to a physical unit; 1 otherwise.
int vunit_kind(int uid);
// Physical unit of the first entry of the unit's virtual list, -1 when empty
// or out of range.
int vdkc_physunit(int ix);

// ---- accessors: by unit id (_uid), by index (_ix), field address (_p) --------------

int32_t cmdunit_serial_ix(int ix);  // ebcdic_atol of the digits; -1 when not digits
int32_t cmdunit_serial_uid(int uid);
char* cmdunit_serial_p(int ix);

// SSID of an LDEV: entry LDEV / unitnum of the SSID table, 0 when outside
// 0..127 or without a table.
int32_t cmdunit_ldevssid_uid(int32_t ldev, int uid);
uint8_t* cmdunit_ssidtbl_ix(int ix);
uint8_t** cmdunit_ssidtbl_p(int ix);

// The virtual LDEV limit of the mapped unit when not 0, else its maxldev.
int32_t cmdunit_maxldev_uid(int uid);
int32_t cmdunit_maxldev_ix(int ix);
int32_t* cmdunit_maxldev_p(int ix);
int32_t cmdunit_unitnum_ix(int ix);
int32_t* cmdunit_unitnum_p(int ix);

uint8_t* cmdunit_qrybytes_uid(int uid);
uint8_t* cmdunit_qrybytes_p(int ix);
int32_t cmdunit_qryval_uid(int uid);
int32_t* cmdunit_qryval_p(int ix);
uint8_t* cmdunit_quad_uid(int uid);
int32_t cmdunit_quadmax_uid(int uid);  // largest of the four values
uint8_t* cmdunit_quad_p(int ix);
uint8_t* cmdunit_microver_uid(int uid);
uint8_t* cmdunit_mver_uid(int uid);
uint8_t* cmdunit_microver_p(int ix);

// Handle of the unit: a virtual unit answers the physical unit behind its
// first virtual storage entry; a closed handle is opened through
// cmddev_openfirst. -1 when none opens or the id is out of range.
intptr_t cmdunit_fd_uid(int uid);
intptr_t cmdunit_fd_ix(int ix);  // as stored
void cmdunit_setfd_ix(int ix, intptr_t fd);

int32_t cmdunit_ownlba_uid(int uid);
int32_t cmdunit_ownlba_ix(int ix);
int32_t* cmdunit_ownlba_p(int ix);
int32_t* cmdunit_rwarg_p(int ix);
int32_t* cmdunit_wrap_p(int ix);  // alternate wrap counter

int32_t cmdunit_maxtulv_uid(int uid);
int32_t cmdunit_maxtulv_ix(int ix);
int32_t* cmdunit_maxtulv_p(int ix);
int32_t cmdunit_maxkesp_uid(int uid);
int32_t cmdunit_maxkesp_ix(int ix);
int32_t* cmdunit_maxkesp_p(int ix);
int32_t cmdunit_maxlun_uid(int uid);
int32_t cmdunit_maxlun_ix(int ix);
int32_t* cmdunit_maxlun_p(int ix);
int32_t cmdunit_maxctg_uid(int uid);
int32_t cmdunit_maxctg_ix(int ix);
int32_t* cmdunit_maxctg_p(int ix);
int32_t cmdunit_maxjnlg_uid(int uid);
int32_t cmdunit_maxjnlg_ix(int ix);
int32_t* cmdunit_maxjnlg_p(int ix);
int32_t cmdunit_idval_uid(int uid);
int32_t cmdunit_idval_ix(int ix);
int32_t* cmdunit_idval_p(int ix);
int32_t cmdunit_datatype_uid(int uid);
int32_t cmdunit_datatype_ix(int ix);
int32_t* cmdunit_datatype_p(int ix);
int32_t cmdunit_raidtype_uid(int uid);
int32_t cmdunit_raidtype_ix(int ix);
int32_t* cmdunit_raidtype_p(int ix);
cmddev_ent* cmdunit_curdev_uid(int uid);
cmddev_ent* cmdunit_curdev_ix(int ix);
cmddev_ent** cmdunit_curdev_p(int ix);
int cmdunit_mixport_uid(int uid);
int cmdunit_mixport_ix(int ix);
uint8_t* cmdunit_mixport_p(int ix);
int32_t cmdunit_uiattr_uid(int uid);
int32_t* cmdunit_uiattr_p(int ix);
int32_t cmdunit_idlimit_uid(int uid);
int32_t* cmdunit_idlimit_p(int ix);
int cmdunit_slprflag_uid(int uid);
int cmdunit_slprflag_ix(int ix);
uint8_t* cmdunit_slprflag_p(int ix);
uint8_t* cmdunit_slprmap_uid(int uid);
uint8_t* cmdunit_slprmap_p(int ix);
// 1 when the unit has no slprflag, when bit 7 of the bitmap's first byte is
// set (partition 0 permits all) or when the partition's bit is set; else 0.
// A partition outside 0..255 is permitted only by the first two rules.
int tulvslprok(int partition, int uid);
int tulvslprok_ix(int partition, int ix);
int32_t cmdunit_usedinst_uid(int uid);
int32_t cmdunit_usedinst_ix(int ix);
int32_t* cmdunit_usedinst_p(int ix);
int32_t cmdunit_attinst_uid(int uid);
int32_t cmdunit_attinst_ix(int ix);
int32_t* cmdunit_attinst_p(int ix);
int32_t cmdunit_sameinst_uid(int uid);
int32_t cmdunit_sameinst_ix(int ix);
int32_t* cmdunit_sameinst_p(int ix);
uint8_t* cmdunit_wwn_p(int ix);
uint8_t* cmdunit_testblk_p(int ix);
int cmdunit_uiflag_uid(int uid);
uint8_t* cmdunit_uiflag_p(int ix);
int cmdunit_evtword_uid(int uid);
uint16_t* cmdunit_evtword_p(int ix);
// vseqnum; a virtual unit answers that of the physical unit behind it.
int32_t cmdunit_vseqnum_uid(int uid);
int32_t cmdunit_vseqnum_ix(int ix);
int32_t* cmdunit_vseqnum_p(int ix);
char* cmdunit_qryid_uid(int uid);  // the 12 characters (not terminated)
char* cmdunit_qryid_p(int ix);
int32_t* cmdunit_vdkccnt_p(int ix);
vdkc_ent* cmdunit_vdkc_p(int ix);  // head of the virtual storage lists

// 8 bytes (kinds 0, 1) or 16 bytes (2, 3) as "%02x", ':' between bytes for
// kinds 1 and 3; a first byte 0xFF gives "Unknown" and 11 blanks (kind 0), 19
// blanks (kind 1) or nothing more (2, 3). Static buffer; null for another kind.
const char* wwn_tostr(const uint8_t* bytes, int kind);

// Tests only: frees the table, its SSID tables and the map, resets the settings.
void cmdunit_reset();
