// Unit table, virtual unit map and the settings kept beside them (see
// unit_table.h).
#include "model/unit_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/command_devices.h"
#include "platform/debug_log.h"
#include "platform/number_text.h"
#include "protocol/command_bodies.h"

namespace {

// Holds the unit records, the map from unit ids to indexes and the encryption settings in one
// static state object. An id passes through vunit_toix to become an index, and the index then
// selects a record, either through at(), which falls back to a scratch record, or through
// cmdunit_get, which answers null. cmdunit_create has to run before cmdunit_grow or any store into
// a unit; until then reads see a dead unit. cmdunit_reset releases everything, after which a table
// can be created again.
constexpr int kCipherMax = 4096;

struct cmdunit_state {
    cmdunit_rec** recs = nullptr;  // nunit + 1 pointers (the spare included)
    // Set by cmdunit_create and not changed by cmdunit_grow, so rows nphys to nunit - 1 are the
    // virtual units.
    int nphys = 0;
    int nunit = 0;
    vunit_ent* map = nullptr;
    int nmap = 0;
    int enc[3] = {0, 0, 0};
    int encsrvauth = 0;
    // The extra byte is for the terminator of a text of full length.
    char cipher[kCipherMax + 1] = {};
};

cmdunit_state st;
cmdunit_rec scratch;  // what an out-of-range index reads and writes

// Touches only the serial and the micro version. A record that was in use keeps its other fields,
// so a full dead unit needs cmdunit_initrec first, as in dead().
void fill_dead(cmdunit_rec* r) {
    // Into the record directly: ebcdic_ltoa's static text may be in a caller's hands.
    std::memset(r->serial, 0, sizeof r->serial);
    ebcdic_ltobuf(r->serial, CMDUNIT_DEADSER);
    r->microver[0] = 255;
    r->microver[1] = 255;
}

// Callers share this one record: pointers from two out-of-range calls are the same address, and
// the second call wipes what was written through the first.
cmdunit_rec* dead() {
    cmdunit_initrec(&scratch);
    fill_dead(&scratch);
    return &scratch;
}

// The record of an index, or the dead scratch record.
cmdunit_rec* at(int ix) {
    // The upper bound includes the spare row. With nunit 3, index 3 gives the spare and index 4
    // the scratch record.
    if (st.recs == nullptr || ix < 0 || ix > st.nunit) return dead();
    return st.recs[ix];
}
// An id outside the map, or one whose entry is not resolved yet, becomes -1 and so ends at the
// scratch record.
cmdunit_rec* at_uid(int uid) {
    return at(vunit_toix(uid));
}

cmdunit_rec* newrec() {
    auto* r = static_cast<cmdunit_rec*>(std::malloc(sizeof(cmdunit_rec)));
    if (r != nullptr) cmdunit_initrec(r);
    return r;
}

// A virtual unit answers for the physical unit behind its first entry.
int phys_of(int ix) {
    // A virtual unit with an empty list yields -1 here, which the callers' lookups treat as out of
    // range. Physical rows, the spare and bad indexes pass through unchanged.
    if (ix >= st.nphys && ix < st.nunit) return vdkc_physunit(ix);
    return ix;
}

}  // namespace

// ---- the table ---------------------------------------------------------------

void cmdunit_initrec(cmdunit_rec* rec) {
    std::memset(rec, 0, sizeof *rec);
    for (auto& a : rec->alpa) a = -1;
    rec->fd = -1;
    rec->datatype = CMDUNIT_DTUNSET;
    rec->vseqnum = CMDUNIT_NOVSEQ;
    // Both lists are circular and an empty one points at its own head. The links hold this
    // record's own address, so a record copied bytewise would still point into the original.
    rec->vdkc.pnext = rec->vdkc.pprev = &rec->vdkc;
    rec->vdkc.vnext = rec->vdkc.vprev = &rec->vdkc;
}

// Builds the whole row in a local array and stores it in st only once each record exists, so a
// failure leaves the state as it was. With nphys 0 the table holds the spare alone.
int cmdunit_create(int nphys) {
    if (nphys < 0 || st.recs != nullptr) return -1;
    auto** recs = static_cast<cmdunit_rec**>(std::calloc(nphys + 1, sizeof(cmdunit_rec*)));
    if (recs == nullptr) return -1;
    for (int i = 0; i <= nphys; ++i) {
        recs[i] = newrec();
        if (recs[i] == nullptr) {
            for (int j = 0; j < i; ++j) std::free(recs[j]);
            std::free(recs);
            return -1;
        }
    }
    st.recs = recs;
    st.nphys = st.nunit = nphys;
    fill_dead(st.recs[nphys]);
    return 0;
}

// With nunit 2 and n 3 the total is 5: rows 3 to 5 are allocated, the old spare in row 2 becomes
// the first new unit, row 5 becomes the spare, and 2 is returned.
int cmdunit_grow(int n) {
    if (st.recs == nullptr || n < 1) return -1;
    int total = st.nunit + n;
    // Only the pointer row moves; the records themselves stay where they are.
    auto** recs =
        static_cast<cmdunit_rec**>(std::realloc(st.recs, (total + 1) * sizeof(cmdunit_rec*)));
    if (recs == nullptr) return -1;
    // Stored before anything else can fail, because realloc may already have released the old row.
    // If a record allocation fails below, nunit is unchanged, so the extra slots are not reached
    // and the old spare is still dead.
    st.recs = recs;
    for (int i = st.nunit + 1; i <= total; ++i) {
        recs[i] = newrec();
        if (recs[i] == nullptr) {
            for (int j = st.nunit + 1; j < i; ++j) std::free(recs[j]);
            return -1;
        }
    }
    int first = st.nunit;
    // Clears the dead serial and micro version. A pointer taken to the spare earlier now addresses
    // a live virtual unit.
    cmdunit_initrec(recs[first]);
    st.nunit = total;
    fill_dead(recs[total]);
    return first;
}

cmdunit_rec* cmdunit_get(int ix) {
    if (st.recs == nullptr || ix < 0 || ix > st.nunit) return nullptr;
    return st.recs[ix];
}

void cmdunit_setdead(int ix) {
    cmdunit_rec* r = cmdunit_get(ix);
    if (r != nullptr) fill_dead(r);
}

// Zero counts as not given. If unitnum stayed 0, cmdunit_ldevssid_uid would answer 0 for any LDEV.
void cmdunit_setgeom(int ix, int32_t maxldev, int32_t unitnum) {
    cmdunit_rec* r = cmdunit_get(ix);
    if (r == nullptr) return;
    r->maxldev = maxldev != 0 ? maxldev : 1024;
    r->unitnum = unitnum != 0 ? unitnum : 64;
}

void cmdunit_setlimits(int ix, int32_t maxtulv, int32_t maxkesp, int32_t maxlun, int32_t maxctg) {
    cmdunit_rec* r = cmdunit_get(ix);
    if (r == nullptr) return;
    // Data type 1 decides before raidtype is looked at. On a record still at its defaults
    // (datatype 255, raidtype 0), four zero arguments give 1, 3, 120 and 16, which is why both
    // types must be stored beforehand.
    bool xh = r->datatype == 1;
    bool old = r->raidtype == 0;
    r->maxtulv = maxtulv != 0 ? maxtulv : 1;
    r->maxkesp = maxkesp != 0 ? maxkesp : (xh ? 1 : 3);
    r->maxlun = maxlun != 0 ? maxlun : (xh ? 64 : old ? 120 : 256);
    r->maxctg = maxctg != 0 ? maxctg : (xh ? 0 : old ? 16 : 64);
}

int cmdunit_alpa_ix(int ix, int portno) {
    cmdunit_rec* r = cmdunit_get(ix);
    if (r == nullptr || portno < 0 || portno >= CMDUNIT_NALPA) return -1;
    return r->alpa[portno];
}

void cmdunit_setalpa_ix(int ix, int portno, int alpa) {
    cmdunit_rec* r = cmdunit_get(ix);
    if (r == nullptr || portno < 0 || portno >= CMDUNIT_NALPA) return;
    // 16 bits keep the byte value 255 distinct from the -1 that marks an unknown port.
    r->alpa[portno] = static_cast<int16_t>(alpa);
}

// ---- counts and settings -----------------------------------------------------------

int tulvmcfg_nuid() {
    // Loops over unit ids need this count, loops over rows need tulvmcfg_nunit: a map of 5 entries
    // over 2 units has ids 0 to 4 but rows 0 and 1.
    return st.nmap > 0 ? st.nmap : st.nunit;
}
int tulvmcfg_nunit() {
    return st.nunit;
}
int tulvmcfg_nphysunit() {
    return st.nphys;
}
int tulvmcfg_encmode() {
    return st.enc[0];
}
int tulvmcfg_encmode2() {
    return st.enc[1];
}
int tulvmcfg_encmode3() {
    return st.enc[2];
}
// Points into the shared state, so a later tulvmcfg_setenccipher or cmdunit_reset changes what a
// held pointer reads.
const char* tulvmcfg_enccipher() {
    return st.cipher;
}
int tulvmcfg_encsrvauth() {
    return st.encsrvauth;
}

void tulvmcfg_setencmode(int w1, int w2, int w3) {
    st.enc[0] = w1;
    st.enc[1] = w2;
    st.enc[2] = w3;
}

void tulvmcfg_setenccipher(const char* text) {
    // Longer text is cut to fit and still terminated. Passing it through "%s" keeps percent signs
    // in the text literal.
    std::snprintf(st.cipher, sizeof st.cipher, "%s", text != nullptr ? text : "");
}

void tulvmcfg_setencsrvauth(int v) {
    st.encsrvauth = v;
}

// ---- virtual unit map ------------------------------------------------------------

int vunit_setmap(int n) {
    if (n < 0) return -1;
    if (n == 0) {
        // Pointers obtained from vunit_getent are invalid from here on. Replacing a map takes this
        // call first, then one with the new size.
        std::free(st.map);
        st.map = nullptr;
        st.nmap = 0;
        return 0;
    }
    if (st.map != nullptr) return -1;
    auto* m = static_cast<vunit_ent*>(std::calloc(n, sizeof(vunit_ent)));
    if (m == nullptr) return -1;
    // The zero from calloc would name row 0, a real unit, so unresolved entries need -1.
    for (int i = 0; i < n; ++i) m[i].index = -1;
    st.map = m;
    st.nmap = n;
    return 0;
}

int vunit_count() {
    return st.nmap;
}

vunit_ent* vunit_getent(int i) {
    if (i < 0 || i >= st.nmap) return nullptr;
    return &st.map[i];
}

int vunit_toix(int uid) {
    // No range check happens without a map; a bad id goes through as it is and is caught by the
    // record lookup.
    if (st.nmap == 0) return uid;
    if (uid < 0 || uid >= st.nmap) return -1;
    return st.map[uid].index;
}

int vunit_fromix(int ix) {
    if (st.nmap == 0) return ix;
    for (int i = 0; i < st.nmap; ++i)
        if (st.map[i].index == ix) return i;
    return -1;
}

int vunit_kind(int uid) {
    if (st.nmap == 0) return 0;
    int ix = vunit_toix(uid);
    // An id outside the map or not yet resolved has index -1 and so counts as 1, like a virtual
    // unit.
    return ix >= 0 && ix < st.nphys ? 2 : 1;
}

int vdkc_physunit(int ix) {
    cmdunit_rec* r = cmdunit_get(ix);
    // The head carries no entry of its own, so a link back to it means that no physical unit is
    // known.
    if (r == nullptr || r->vdkc.vnext == nullptr || r->vdkc.vnext == &r->vdkc) return -1;
    return r->vdkc.vnext->physunit;
}

// ---- accessors ---------------------------------------------------------------------

int32_t cmdunit_serial_ix(int ix) {
    return ebcdic_atol(at(ix)->serial);
}
int32_t cmdunit_serial_uid(int uid) {
    return ebcdic_atol(at_uid(uid)->serial);
}
char* cmdunit_serial_p(int ix) {
    return at(ix)->serial;
}

int32_t cmdunit_ldevssid_uid(int32_t ldev, int uid) {
    cmdunit_rec* r = at_uid(uid);
    if (dg_tracing()) dg_trace(7, DG_CAT_ALL, DG_CAT_END, "ldev = %d\n", ldev);
    // unitnum is 0 until cmdunit_setgeom has run, so this test also guards the division below.
    if (r->unitnum <= 0 || r->ssidtbl == nullptr) return 0;
    int32_t i = ldev / r->unitnum;
    if (i < 0 || i > 127) return 0;
    // Each entry takes two bytes: LDEV 1000 with unitnum 64 is entry 15, read from bytes 30 and
    // 31.
    auto ssid = static_cast<int32_t>(lb_getbe(r->ssidtbl + 2 * i, 2));
    if (dg_tracing()) dg_trace(7, DG_CAT_ALL, DG_CAT_END, "ssid = %d\n", ssid);
    return ssid;
}
uint8_t* cmdunit_ssidtbl_ix(int ix) {
    return at(ix)->ssidtbl;
}
uint8_t** cmdunit_ssidtbl_p(int ix) {
    return &at(ix)->ssidtbl;
}

int32_t cmdunit_maxldev_uid(int uid) {
    // The virtual limit sits in the head of the mapped unit's own record.
    cmdunit_rec* r = at_uid(uid);
    return r->vdkc.maxldev != 0 ? r->vdkc.maxldev : r->maxldev;
}
// Leaves out the virtual limit, so for a unit that has one this can differ from the answer by id.
int32_t cmdunit_maxldev_ix(int ix) {
    return at(ix)->maxldev;
}
int32_t* cmdunit_maxldev_p(int ix) {
    return &at(ix)->maxldev;
}
int32_t cmdunit_unitnum_ix(int ix) {
    return at(ix)->unitnum;
}
int32_t* cmdunit_unitnum_p(int ix) {
    return &at(ix)->unitnum;
}

uint8_t* cmdunit_qrybytes_uid(int uid) {
    return at_uid(uid)->qrybytes;
}
uint8_t* cmdunit_qrybytes_p(int ix) {
    return at(ix)->qrybytes;
}
int32_t cmdunit_qryval_uid(int uid) {
    return at_uid(uid)->qryval;
}
int32_t* cmdunit_qryval_p(int ix) {
    return &at(ix)->qryval;
}
uint8_t* cmdunit_quad_uid(int uid) {
    return at_uid(uid)->quad;
}
int32_t cmdunit_quadmax_uid(int uid) {
    const uint8_t* q = at_uid(uid)->quad;
    int32_t best = 0;
    for (int i = 0; i < 4; ++i) {
        // The bytes 00 10 01 00 00 00 00 20 read as 16, 256, 0 and 32, so the result is 256.
        auto v = static_cast<int32_t>(lb_getbe(q + 2 * i, 2));
        if (v > best) best = v;
    }
    return best;
}
uint8_t* cmdunit_quad_p(int ix) {
    return at(ix)->quad;
}
uint8_t* cmdunit_microver_uid(int uid) {
    return at_uid(uid)->microver;
}
uint8_t* cmdunit_mver_uid(int uid) {
    return at_uid(uid)->microver;
}
uint8_t* cmdunit_microver_p(int ix) {
    return at(ix)->microver;
}

intptr_t cmdunit_fd_uid(int uid) {
    int ix = phys_of(vunit_toix(uid));
    cmdunit_rec* r = cmdunit_get(ix);
    // Only rows of physical units own a command device. This turns away the spare row, and the
    // null test catches the -1 of a virtual unit without entries.
    if (r == nullptr || ix >= st.nphys) return -1;
    // The result of cmddev_openfirst serves only as success or failure; the handle is read back
    // from the record afterwards.
    if (r->fd == -1 && cmddev_openfirst(ix) == nullptr) return -1;
    return r->fd;
}
intptr_t cmdunit_fd_ix(int ix) {
    return at(ix)->fd;
}
void cmdunit_setfd_ix(int ix, intptr_t fd) {
    cmdunit_rec* r = cmdunit_get(ix);
    if (r != nullptr) r->fd = fd;
}

int32_t* cmdunit_rwarg_p(int ix) {
    return &at(ix)->rwarg;
}
int32_t* cmdunit_wrap_p(int ix) {
    return &at(ix)->wrap;
}

// Defines the three access forms of one field, all with the scratch fallback of at(). The field
// must be an int32_t, or the address form does not compile; narrower fields and those with a
// detour, such as vseqnum, are written out by hand.
#define CMDUNIT_FIELD3(field)                \
    int32_t cmdunit_##field##_uid(int uid) { \
        return at_uid(uid)->field;           \
    }                                        \
    int32_t cmdunit_##field##_ix(int ix) {   \
        return at(ix)->field;                \
    }                                        \
    int32_t* cmdunit_##field##_p(int ix) {   \
        return &at(ix)->field;               \
    }

CMDUNIT_FIELD3(ownlba)
CMDUNIT_FIELD3(maxtulv)
CMDUNIT_FIELD3(maxkesp)
CMDUNIT_FIELD3(maxlun)
CMDUNIT_FIELD3(maxctg)
CMDUNIT_FIELD3(maxjnlg)
CMDUNIT_FIELD3(idval)
CMDUNIT_FIELD3(datatype)
CMDUNIT_FIELD3(raidtype)
CMDUNIT_FIELD3(usedinst)
CMDUNIT_FIELD3(attinst)
CMDUNIT_FIELD3(sameinst)
#undef CMDUNIT_FIELD3

int32_t cmdunit_vseqnum_uid(int uid) {
    // The detour applies to the id form alone; the index form reads the row's own value. A virtual
    // unit without entries ends at the scratch record and answers CMDUNIT_NOVSEQ.
    int ix = phys_of(vunit_toix(uid));
    return at(ix)->vseqnum;
}
int32_t cmdunit_vseqnum_ix(int ix) {
    return at(ix)->vseqnum;
}
int32_t* cmdunit_vseqnum_p(int ix) {
    return &at(ix)->vseqnum;
}

cmddev_ent* cmdunit_curdev_uid(int uid) {
    return at_uid(uid)->curdev;
}
cmddev_ent* cmdunit_curdev_ix(int ix) {
    return at(ix)->curdev;
}
cmddev_ent** cmdunit_curdev_p(int ix) {
    return &at(ix)->curdev;
}
int cmdunit_mixport_uid(int uid) {
    return at_uid(uid)->mixport;
}
int cmdunit_mixport_ix(int ix) {
    return at(ix)->mixport;
}
uint8_t* cmdunit_mixport_p(int ix) {
    return &at(ix)->mixport;
}
int32_t cmdunit_uiattr_uid(int uid) {
    return at_uid(uid)->uiattr;
}
int32_t* cmdunit_uiattr_p(int ix) {
    return &at(ix)->uiattr;
}
int32_t cmdunit_idlimit_uid(int uid) {
    return at_uid(uid)->idlimit;
}
int32_t* cmdunit_idlimit_p(int ix) {
    return &at(ix)->idlimit;
}
int cmdunit_slprflag_uid(int uid) {
    return at_uid(uid)->slprflag;
}
int cmdunit_slprflag_ix(int ix) {
    return at(ix)->slprflag;
}
uint8_t* cmdunit_slprflag_p(int ix) {
    return &at(ix)->slprflag;
}
uint8_t* cmdunit_slprmap_uid(int uid) {
    return at_uid(uid)->slprmap;
}
uint8_t* cmdunit_slprmap_p(int ix) {
    return at(ix)->slprmap;
}

namespace {
int slprok(const cmdunit_rec* r, int partition) {
    // A unit out of range reads as the scratch record, whose flag is 0, so the answer for it is 1.
    if (r->slprflag == 0) return 1;
    // Has to precede the range check, since this bit also permits partitions outside 0 to 255.
    if (r->slprmap[0] & 0x80) return 1;
    if (partition < 0 || partition >= 256) return 0;
    // Bits count from the high end of each byte: partition 10 is byte 1 with mask 0x20.
    return (r->slprmap[partition / 8] & (0x80 >> (partition % 8))) != 0 ? 1 : 0;
}
}  // namespace

int tulvslprok(int partition, int uid) {
    return slprok(at_uid(uid), partition);
}
int tulvslprok_ix(int partition, int ix) {
    return slprok(at(ix), partition);
}

uint8_t* cmdunit_wwn_p(int ix) {
    return at(ix)->wwn;
}
uint8_t* cmdunit_testblk_p(int ix) {
    return at(ix)->testblk;
}
int cmdunit_uiflag_uid(int uid) {
    return at_uid(uid)->uiflag;
}
uint8_t* cmdunit_uiflag_p(int ix) {
    return &at(ix)->uiflag;
}
int cmdunit_evtword_uid(int uid) {
    return at_uid(uid)->evtword;
}
uint16_t* cmdunit_evtword_p(int ix) {
    return &at(ix)->evtword;
}
char* cmdunit_qryid_uid(int uid) {
    return at_uid(uid)->qryid;
}
char* cmdunit_qryid_p(int ix) {
    return at(ix)->qryid;
}
int32_t* cmdunit_vdkccnt_p(int ix) {
    return &at(ix)->vdkccnt;
}
vdkc_ent* cmdunit_vdkc_p(int ix) {
    return &at(ix)->vdkc;
}

const char* wwn_tostr(const uint8_t* bytes, int kind) {
    // Each call overwrites the previous text, so two results cannot be used in the same print
    // call; copy the first one.
    static char buf[64];
    if (bytes == nullptr || kind < 0 || kind > 3) return nullptr;
    if (bytes[0] == 0xFF) {
        std::snprintf(buf, sizeof buf, "Unknown%s",
                      kind == 0   ? "           "
                      : kind == 1 ? "                   "
                                  : "");
        return buf;
    }
    int n = kind < 2 ? 8 : 16;
    bool colons = (kind & 1) != 0;
    char* p = buf;
    for (int i = 0; i < n; ++i) {
        if (colons && i > 0) *p++ = ':';
        // The size 3 covers two digits and a terminator, which the next round overwrites. The
        // longest form, 16 bytes with colons, takes 47 characters and fits the buffer.
        std::snprintf(p, 3, "%02x", bytes[i]);
        p += 2;
    }
    *p = '\0';
    return buf;
}

// Invalidates all record, field and map pointers handed out before. The order matters: the SSID
// tables and list entries are reached through the records, so the records go last.
void cmdunit_reset() {
    if (st.recs != nullptr) {
        // Virtual units share the SSID table of the physical unit they copied.
        for (int i = 0; i <= st.nunit; ++i) {
            uint8_t* t = st.recs[i]->ssidtbl;
            if (t == nullptr) continue;
            // Starting at i clears the owner's pointer together with those of later rows that
            // share the table, so it is freed once.
            for (int j = i; j <= st.nunit; ++j)
                if (st.recs[j]->ssidtbl == t) st.recs[j]->ssidtbl = nullptr;
            std::free(t);
        }
        // Each virtual storage machine entry hangs on the physical list of
        // exactly one record: free it there, with its VLUN table.
        for (int i = 0; i <= st.nunit; ++i) {
            vdkc_ent* head = &st.recs[i]->vdkc;
            for (vdkc_ent* e = head->pnext; e != nullptr && e != head;) {
                // Read before the entry is freed, because the link lies inside it.
                vdkc_ent* next = e->pnext;
                std::free(e->vlun);
                std::free(e);
                e = next;
            }
        }
        for (int i = 0; i <= st.nunit; ++i) std::free(st.recs[i]);
        std::free(st.recs);
    }
    std::free(st.map);
    // The null pointer is what lets cmdunit_create accept a new table.
    st.recs = nullptr;
    st.nphys = st.nunit = 0;
    st.map = nullptr;
    st.nmap = 0;
    st.enc[0] = st.enc[1] = st.enc[2] = 0;
    st.encsrvauth = 0;
    st.cipher[0] = '\0';
}
