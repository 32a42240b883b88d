// The request frame of the array configuration requests: the request context
// (lcmd_ctx) that a configuration command fills, the result record (lcmd_res)
// that the builders write, and the one engine that builds, sends and reads
// back every L_CMD of the library and of the user authentication.
//
// A builder is a small function:
//     lcmd_spec sp;
//     lcmd_spec_init(&sp, res->ctx, opcode, "PATH/OF/REQUEST");
//     ... set the head fields that differ (sp.port, sp.ldev, sp.flags ...)
//     lcmd_msg m;
//     lcmd_build(&m, &sp);          // clear, head, session, extension
//     ... fill m.lm_body.lb_data
//     rc = lcmd_finish(&m, &sp, caller, res);  // check-only stop, send,
//                                               // error line, reply copy
// The error line of a failed request is "[%s] L_CMD(<path>) ERROR :rc = %d\n"
// with the caller's name, and the code is returned unchanged.
//
// Serving serial and continuation: a reading request keeps the reply's serial
// (offset 196) in res->srvserial and its unit (232) in res->unitecho; a
// request that must reach the same array again sends that serial at 196 with
// extension -2 (lcmd_continue for the one-shot res->context form).
#pragma once

#include <cstdint>

#include "protocol/command_bodies.h"

struct usrauth_rec;

enum : uint32_t {
    LCMD_CHECKONLY = 0x10000,  // lcmd_ctx::flags: setting requests are built, not sent
};

// The request context. The caller owns it; builders read it. Fields that only
// one family reads are added beside that family's group below.
struct lcmd_ctx {
    uint32_t flags;              // LCMD_CHECKONLY
    uint8_t cfgopt;              // option byte of the copy-group requests
    uint8_t reqflags;            // OR-ed into the flag byte by port/host-group/host/journal setters
    const usrauth_rec* authtbl;  // unit authentication table (model/user_files.h); may be null
    int32_t unit;                // index of the current unit: sent at 232; row of authtbl
    int32_t ext;                 // extension sent with the request; -1 none
    int32_t hgkind;              // sub-operation kind
    int32_t opid;                // operation id
    uint32_t opt1, opt2, opt3, opt4, opt5;  // which parameters the caller gave
    int32_t port;                           // port number or port code
    int16_t poolid;
    int16_t hgrp;
    uint8_t idbyte;  // journal, quorum and copy-group id
    int32_t number;
    uint16_t ldevs[64];  // LDEV numbers; the first is the LDEV of single-LDEV requests
    uint16_t lun;        // 0xFFFF none
    uint8_t wwn[8];
    char name[257];
    char name2[257];
    char name3[257];
    // snapshot, journal and copy-group parameters: their families add them here
    uint8_t extportattr;  // external-volume port attribute
    uint8_t hmobits[32];
    uint8_t hmoform;
    uint8_t hostmode;
    uint8_t fcattr[5];
    uint8_t attrbyte;
    uint8_t attrbyte2;
    int32_t objkind;
    uint64_t size;  // low 48 bits sent as capacity
    uint8_t sizeflag;
    uint16_t pgno;
    uint16_t pgsub;
    uint16_t provw;
    uint8_t size2[6];
    uint8_t ownerid, poolb5, pmaction;
    uint32_t pmvalue;
    uint8_t modebyte2, modebyte;
    int32_t rserial;
    uint8_t rdkcbyte;
    uint16_t vldev;
    uint16_t rsgno;
    uint8_t setval1;
    uint8_t poolbytes[2];
    uint8_t clpr;
    uint8_t extattr;
    uint8_t setval2;
    uint8_t setbytes[4];
    uint8_t setval3;
    uint8_t vrltype, vrlunit;
    int32_t vrlvalue;
    uint32_t portopt;
    char iscsiname[224];
    uint8_t authmode;
    char chapuser[224];   // sent masked; never logged
    char chapsecret[33];  // sent masked; never logged
    char addrtext[8][65];
    char tmpaddr[8][65];
    int32_t portw1, tcpport, isnsport, portw4, portw5;
    uint32_t portbools;
    int32_t vportno1, vportno2, vportno3, vportno4;
    int32_t tmpaddrcnt;
    int32_t tmpaddrsel[8];
    uint8_t attr17[2];
    uint8_t clrmode;
    uint8_t attr17c;
    char altname[32];
    uint8_t maskfield[8];  // protected value; sent masked; never logged
    int32_t errreqid;      // request id whose last error is read or cleared
    uint8_t regform, hostsetform;
    uint8_t errclr;  // not 0: clear the last error without a request id
    int32_t regw1, regw2;
    int32_t lockparam;
    int32_t listrc;
    int32_t srvid;
    char srvname[229];
    uint8_t srvaction;
    uint8_t sysitem;
    char sysdesc[256];
    // lists, provisioning, external volumes, remote paths, groups, journals, pools
    int32_t mu;        // mirror unit of the copy-group and journal requests
    uint16_t pathgrp;  // external-volume path group; 0xFFFF none
    uint8_t pgsel;     // parity-group list selector (1: marked form)
    int32_t rdkckind;  // remote array id form: 1 or 2
    uint16_t rcu1, rcu2;
    uint16_t rpathgrp;
    int32_t nssid;  // SSIDs given in ssids
    uint16_t ssids[4];
    int32_t lport, rport;  // local and remote port of a remote path
    uint8_t rdkcopt1, rdkcopt2, rdkcopt3;
    uint16_t rdkcopt4, rdkcopt5;
    uint8_t extattr1;
    uint16_t qdepth;
    int32_t iotov;  // hundredths of a second
    uint16_t ldtov;
    uint8_t portattr;
    int32_t vport;
    uint8_t jbyte2, jnlb1, jnlb2, jnlb3;
    uint16_t jnlw1, jnlw2;
    uint8_t wthresh, hthresh;  // hthresh 0xFF: not given
    uint32_t poolw1, poolw3, poolw4;
    uint16_t poolw2, poolw5, poolw6;
    uint8_t poolb1, poolb2, poolb3, poolb4, poolb7, poolb8, poolb9, poolb10;
    int32_t poolbcnt;
    uint8_t poolblist[4];
    uint8_t maskkind;
    // snapshots (snapshot_requests.h); mu and jbyte2 (above) are also theirs
    int32_t snapmode;  // selection mode: 1, 2, 3, 4, 5, 6 or 18
    uint32_t snapopt;  // option bits 0x1, 0x2, 0x4, 0x8 (with opt1 bit 0x4000000)
    int32_t snapsub;   // 2 resynchronise, 3 restore, 5 split with option
    // parity groups and drives (parity_group_requests.h)
    char raidlayout[6];        // RAID layout name, e.g. "7D1P"
    uint8_t pgconcat;          // concatenated units: 1, 2 or 4
    uint16_t pglocs[68][2];    // 0-3: parity group of each unit; 4..: drive locations
    uint8_t pgflag1, pgflag2;  // on/off values of the creation
    uint8_t spareop;           // 1 register the spare drive, else delete it
    uint8_t drivesel;          // selector of the drive query
    uint16_t boxno;            // drive box number
    uint8_t boxflag;           // on/off value of a drive box setting
    // system options, quorum disks, cache partitions (system_option_requests.h);
    // iotov and ldtov (above; ldtov's low byte is item 3 of the remote system
    // option setting) are also theirs
    uint8_t sysopkind;  // system option kind
    int32_t sysopno;    // bit index of the option to set
    uint8_t rsopsel;    // remote system option selector
    uint8_t rsopval1;
    uint16_t rsopval2;
    uint8_t rsopval4;
    int32_t selno;   // index or number value
    int32_t clprsize;
    uint8_t vrmattr;
    uint8_t sopb1, sopb2, sopb3, sopb4, sopb5, sopb6, sopb7, sopb8;
    int32_t sopw1, sopw2, sopw3, sopw4, sopw5;  // sopw3: read selector, -1 none
};

// The result record of one request context.
struct lcmd_res {
    lcmd_ctx* ctx;
    int32_t value;  // low byte: partition byte of the LUN/host-group/host requests
    int32_t count;
    int32_t count2;
    int32_t hmoflag;
    int32_t qport, qlun, qhgrp;
    uint8_t data[LCMD_DATASIZE];  // copy of the reply's data area
    void* portlist;
    void* hostlist;
    void* maplist;  // LDEV_MAP_ALL_LN path entries (malloc; caller frees)
    void* rsgdetlist;
    void* cachelist;
    void* boxlist;
    void* snaplist;
    void* list;
    char hgname[65];
    uint8_t ldevlist[64][2];  // LDEV numbers of the last GETLDEV reply, big-endian as received
    uint8_t mulist[64][2];
    uint8_t hmo[32];
    int32_t ldevw1, slprbyte, portrsg, ldevw2, ldevrsg;
    int32_t pgrsg;
    int32_t rsgtarget;
    int32_t namewidth;
    int32_t vrlstat;
    int32_t snapstat, pmsel;
    int32_t srvserial;  // serial that the last reply carried at 196
    int32_t unitecho;   // unit index that the last reply echoed at 232
    int32_t context;    // one-shot continuation extension; 0 = none
    uint8_t ldevbytes[8];
    uint8_t vrlform;
    int32_t snapsetid;
    int32_t porttype, portbyte;
    uint8_t ldevflags[2];
    uint8_t wwnkind;
    uint8_t rsgkind;
    void* pgpoollist;
    int32_t reqid;
    uint8_t bitmap[512];
    int32_t pageno;  // page index of the drive query and registered-target reads
    // iSCSI operations (iscsi_requests.h): handles and the target of a test
    uint8_t pinghdl[4];
    uint8_t qryhdl[4];
    uint8_t connhdl[4];
    uint8_t tgthdl[4];
    uint8_t tgtfamily;  // 0 IPv4, 1 IPv6
    uint8_t tgtaddr[16];
    uint8_t tgtwwn[8];
    char tgtname[225];
    uint8_t tgtvport[2];  // virtual-port flag and number
};

// Where a request carries the session of its unit.
enum lcmd_sessform : int {
    LCMD_SESS_NONE = 0,   // no session bytes
    LCMD_SESS_PARAM = 1,  // parameter requests: inc at 212, handle at 220 (host order)
    LCMD_SESS_DATA = 2,   // inc, handle big-endian 16 bits each at data 472-475
    LCMD_SESS_AT = 3,     // the same pair at data sessoff .. sessoff+3
};

// One request as the engine builds it. lcmd_spec_init fills the defaults of a
// configuration request from a context; builders change what differs.
struct lcmd_spec {
    const char* path;  // request path for the error line, e.g. "LDEV_MAP"
    uint8_t opcode;    // 160
    int32_t serial;    // 196: -1, or the serving serial of a continuation
    int32_t port;      // 204
    int32_t targ;      // 208
    int32_t lun;       // 212
    int32_t page;      // 216
    uint16_t ldev;     // 220
    uint8_t flags;     // 224 without LB_FLAG_EXT (added by the extension)
    uint8_t aux;       // 227 partition byte
    int32_t ftbl;      // 228: -1, or 100 in LDEV requests
    int32_t unit;      // 232
    uint8_t mu;        // 242: 0xFF
    lcmd_sessform sessform;
    int sessoff;                 // data offset for LCMD_SESS_AT (0..508)
    const usrauth_rec* sessrec;  // record whose session is sent; null = none
    int32_t ext;                 // -1 none; else LB_FLAG_EXT and big-endian at data 508
    bool setting;                // a setting request: check-only mode stops it
    bool checkonly;              // the context asked for check-only mode
    bool reading;                // keep srvserial / unitecho of the reply in lcmd_res
    int copylen;                 // reply data bytes copied into lcmd_res::data (0..512)
};

// lcmd_authrow (the row of an authentication table) is in model/user_files.h.

// Defaults of a configuration request: serial -1, flags 0x20, ftbl -1,
// mu 0xFF, everything else 0; from ctx (may be null): unit, ext, check-only
// and the session of row unit of authtbl (form LCMD_SESS_DATA); reading
// requests copy 512 bytes and keep the serial and echo.
void lcmd_spec_init(lcmd_spec* sp, const lcmd_ctx* ctx, uint8_t opcode, const char* path);
// The LDEV form: flag byte 0, 100 at 228.
void lcmd_spec_ldev(lcmd_spec* sp);
// A setting request: stopped in check-only mode; reads nothing of the reply
// (no data copy, serving serial and unit echo left as they are).
void lcmd_spec_setting(lcmd_spec* sp);
// One-shot continuation: when res->context is not 0, send it as the
// extension (none when it is -1) with res->srvserial at 196, and reset
// res->context to 0.
void lcmd_continue(lcmd_spec* sp, lcmd_res* res);

// Clears the whole message, then sets the head fields, the session and the
// extension of sp. The data area is the builder's to fill afterwards.
void lcmd_build(lcmd_msg* m, const lcmd_spec* sp);
// Check-only stop (sp->setting && sp->checkonly: 0, nothing sent or logged);
// else sends with cm_sndrcv (class 5, 756 bytes, reply over m). A negative
// code is logged as the error line with caller and returned; res is not
// touched then. On success, when res is given: sp->copylen bytes of the
// reply data into res->data and, for a reading request, res->srvserial and
// res->unitecho. Returns the reply's return code (0 or more).
int lcmd_finish(lcmd_msg* m, const lcmd_spec* sp, const char* caller, lcmd_res* res);
// Logs "[%s] L_CMD(%s) ERROR :rc = %d\n".
void lcmd_errline(const char* caller, const char* path, int rc);

// ---- the R_CMD form: the same body behind the routing prefix ---------------------
// Clears the whole 848-byte message, copies group (at most 31 characters;
// the caller checks the length) into rb_group, leaves prefix byte 88 zero
// and sets the body as lcmd_build does.
void rcmd_build(rcmd_msg* m, const char* group, const lcmd_spec* sp);
// As lcmd_finish for class 6 and 848 bytes; the error line reads
// "[%s] R_CMD(%s) ERROR :rc = %d\n". res, when given, receives the same
// copies from the body behind the prefix.
int rcmd_finish(rcmd_msg* m, const lcmd_spec* sp, const char* caller, lcmd_res* res);
void rcmd_errline(const char* caller, const char* path, int rc);
