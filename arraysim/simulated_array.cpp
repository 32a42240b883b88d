// The simulated array: arrays, command devices, LDEV mappings, the SCSI
// entry (INQUIRY, READ(10), WRITE(10)), queued faults and statistics.
#include "arraysim/simulated_array.h"

#include <cstdio>
#include <cstring>

#include "arraysim/array_state.h"
#include "arraysim/control_socket.h"
#include "arraysim/udp_service.h"
#include "protocol/command_device_blocks.h"

// Holds simulated storage arrays in one process-wide record and answers SCSI commands against it.
// An array has to be added first, because devices, mappings and groups are attached by the index
// that call returns. A command then names its device by a global id, is checked for a queued
// fault, and goes on to the inquiry, identification, release or command code, which lives
// elsewhere. Answers wait in the device's block map, keyed by LBA, until a later READ fetches
// them. Public functions that touch the record take its mutex, and the file-local lookups rely on
// that.
asim_state asim_st;

namespace {

constexpr uint32_t ST_GOOD = 0;
constexpr uint32_t ST_CHKCOND = 2;
constexpr uint32_t ST_NOCONN = 255;

using lock = std::lock_guard<std::recursive_mutex>;

// Splits a global id into array and device: with 8 devices per array, id 19 is array 2, device 3.
// On failure *arr is left untouched. The pointers lead into the shared record, so callers hold the
// mutex while using them.
asim_dev* dev_of(int id, asim_arr** arr = nullptr) {
    if (id < 0 || id >= ASIM_MAXARRAYS * ASIM_MAXCMDDEV) return nullptr;
    asim_arr& a = asim_st.arrs[id / ASIM_MAXCMDDEV];
    asim_dev& d = a.devs[id % ASIM_MAXCMDDEV];
    if (!a.used || !d.used) return nullptr;
    if (arr != nullptr) *arr = &a;
    return &d;
}

bool is_idlba(int64_t lba) {
    return lba >= 0xF000 && lba <= ASIM_IDLBA_LAST;
}

// The identification LBA whose reader holds own LBA l: one the array handed
// out, or a reader's default (base + instance + 1 for identification LBA
// 0xF000 + instance + 1); 0 for any other LBA.
int32_t idlba_of_own(const asim_dev& d, int32_t l) {
    // LBAs handed out are looked up first, so they take precedence over the default range computed
    // below.
    for (const auto& [id, own] : d.ownlba)
        if (own == l) return id;
    // in 64 bits: a READ(10) LBA of 0x80000000 and above arrives negative
    const int64_t off = int64_t{l} - CMDBLK_OWNLBA_BASE;
    // The offset from the own-LBA base is carried over to the identification base, so offset 3
    // gives CMDBLK_IDLBA_BASE + 3. The upper bound keeps the result from passing 0xF0FF.
    return off >= 0 && off <= int64_t{ASIM_IDLBA_LAST} - int64_t{CMDBLK_IDLBA_BASE}
               ? static_cast<int32_t>(CMDBLK_IDLBA_BASE + off)
               : 0;
}

}  // namespace

// Builds 24 bytes of fixed-format sense and returns that length, so the buffer needs at least 24
// bytes. The 16-bit SSB code is stored high byte first: 0x1234 puts 0x12 in byte 20 and 0x34 in
// byte 21.
uint32_t asim_sense(uint8_t* sense, int key, int asc, int ssb) {
    std::memset(sense, 0, 24);
    sense[0] = 0x70;
    sense[2] = static_cast<uint8_t>(key & 0x0F);
    // The additional length counts the bytes after byte 7, here 16.
    sense[7] = 24 - 8;
    sense[12] = static_cast<uint8_t>(asc);
    sense[20] = static_cast<uint8_t>(ssb >> 8);
    sense[21] = static_cast<uint8_t>(ssb);
    return 24;
}

asim_array_cfg asim_defaults(int32_t serial) {
    asim_array_cfg c{};
    c.serial = serial;
    c.datatype = 0;
    c.raidtype = 3;
    c.microver[0] = 0x50;
    c.microver[1] = 0x50;
    // AL-PA 0: the host's target and LUN need no translation.
    std::memset(c.alpa, 0, sizeof c.alpa);
    // Runs from 4 for index 0 to 131 for index 127.
    for (int i = 0; i < ASIM_SSID_MAX; ++i) c.ssid[i] = static_cast<uint16_t>(4 + i);
    return c;
}

int asim_addarray(const asim_array_cfg* cfg) {
    lock g(asim_st.mu);
    // asim_find locks the mutex again on the same thread, which works only because the mutex is
    // recursive.
    if (cfg == nullptr || asim_find(cfg->serial) >= 0) return -1;
    for (int i = 0; i < ASIM_MAXARRAYS; ++i) {
        asim_arr& a = asim_st.arrs[i];
        if (a.used) continue;
        // The slot is cleared before it is filled, so nothing from an earlier use can show
        // through.
        a = asim_arr{};
        a.used = true;
        a.cfg = *cfg;
        return i;
    }
    return -1;
}

// The result is the index within the array. The global id that asim_scsi takes is arr *
// ASIM_MAXCMDDEV plus this index.
int asim_addcmddev(int arr, const asim_cmddev_cfg* cfg) {
    lock g(asim_st.mu);
    if (arr < 0 || arr >= ASIM_MAXARRAYS || !asim_st.arrs[arr].used || cfg == nullptr) return -1;
    for (int i = 0; i < ASIM_MAXCMDDEV; ++i) {
        asim_dev& d = asim_st.arrs[arr].devs[i];
        if (d.used) continue;
        d = asim_dev{};
        d.used = true;
        d.cfg = *cfg;
        // Forces a terminator, so a text filling all 13 bytes is cut to 12 characters.
        d.cfg.qryid[sizeof d.cfg.qryid - 1] = '\0';
        return i;
    }
    return -1;
}

// Mappings keep the order in which they are added, and duplicates are not refused. That order
// matters where an LDEV's first mapping is used as its path.
int asim_addldev(int arr, const asim_ldev_cfg* cfg) {
    lock g(asim_st.mu);
    if (arr < 0 || arr >= ASIM_MAXARRAYS || !asim_st.arrs[arr].used || cfg == nullptr) return -1;
    if (asim_st.arrs[arr].ldevs.size() >= static_cast<size_t>(ASIM_MAXLDEV)) return -1;
    asim_st.arrs[arr].ldevs.push_back(*cfg);
    return 0;
}

namespace {

asim_arr* arr_of(int arr) {
    if (arr < 0 || arr >= ASIM_MAXARRAYS || !asim_st.arrs[arr].used) return nullptr;
    return &asim_st.arrs[arr];
}

// Accepts 1 to 32 characters, which with the terminator fits the 33-byte name fields.
bool name_ok(const char* name) {
    return name != nullptr && name[0] != '\0' && std::strlen(name) <= ASIM_NAMESZ;
}

// Applies per array, and separately to copy groups, LDEV groups and virtual storage machines.
constexpr size_t kMaxGroups = 256;

}  // namespace

int asim_addcopygrp(int arr, const char* name, const asim_cgslot* slots, int nslots) {
    lock g(asim_st.mu);
    asim_arr* a = arr_of(arr);
    if (a == nullptr || !name_ok(name) || nslots < 1 || nslots > 2 ||
        a->copygrps.size() >= kMaxGroups)
        return -1;
    // The group is built locally and appended only once every slot has passed, so a refused call
    // leaves the array unchanged. The LDEV groups named need not exist yet.
    asim_copygrp cg;
    cg.name = name;
    for (int i = 0; i < nslots; ++i) {
        if (!name_ok(slots[i].ldevgrp)) return -1;
        cg.slots.push_back(slots[i]);
    }
    a->copygrps.push_back(cg);
    return 0;
}

// An empty group (ndevs 0) is accepted. As with copy groups, one bad device name refuses the whole
// group.
int asim_addldevgrp(int arr, const char* name, const asim_lgdev* devs, int ndevs) {
    lock g(asim_st.mu);
    asim_arr* a = arr_of(arr);
    if (a == nullptr || !name_ok(name) || ndevs < 0 || ndevs > ASIM_MAXLDEV ||
        a->ldevgrps.size() >= kMaxGroups)
        return -1;
    asim_ldevgrp lg;
    lg.name = name;
    for (int i = 0; i < ndevs; ++i) {
        if (!name_ok(devs[i].name)) return -1;
        lg.devs.push_back(devs[i]);
    }
    a->ldevgrps.push_back(lg);
    return 0;
}

int asim_addvsm(int arr, int32_t vserial, int32_t maxldev, const asim_vldev* ldevs, int nldevs) {
    lock g(asim_st.mu);
    asim_arr* a = arr_of(arr);
    if (a == nullptr || nldevs < 0 || nldevs > ASIM_MAXLDEV || a->vsms.size() >= kMaxGroups)
        return -1;
    asim_vsm v;
    v.vserial = vserial;
    v.maxldev = maxldev;
    v.ldevs.assign(ldevs, ldevs + nldevs);
    // Appending keeps the position of earlier machines, and with it their resource group numbers.
    a->vsms.push_back(v);
    return 0;
}

int asim_find(int32_t serial) {
    lock g(asim_st.mu);
    for (int i = 0; i < ASIM_MAXARRAYS; ++i)
        if (asim_st.arrs[i].used && asim_st.arrs[i].cfg.serial == serial) return i;
    return -1;
}

// The pointer leads into the shared record and the mutex is released on return, so the caller must
// keep other threads off this array while changing it. A serial changed this way does not go
// through the duplicate check of asim_addarray.
asim_array_cfg* asim_array(int arr) {
    lock g(asim_st.mu);
    if (arr < 0 || arr >= ASIM_MAXARRAYS || !asim_st.arrs[arr].used) return nullptr;
    return &asim_st.arrs[arr].cfg;
}

// If several devices share the LDEV number, the one with the lowest index is returned.
int asim_findcmddev(int32_t serial, int32_t ldev) {
    lock g(asim_st.mu);
    const int a = asim_find(serial);
    if (a < 0) return -1;
    for (int i = 0; i < ASIM_MAXCMDDEV; ++i) {
        const asim_dev& d = asim_st.arrs[a].devs[i];
        if (d.used && d.cfg.ldev == ldev) return a * ASIM_MAXCMDDEV + i;
    }
    return -1;
}

uint32_t asim_scsi(int id, const uint8_t* cdb, int cdblen, int in, uint8_t* data, uint32_t len,
                   uint32_t* xfer, uint8_t* sense, uint32_t* senselen) {
    lock g(asim_st.mu);
    *xfer = 0;
    *senselen = 0;
    asim_arr* a = nullptr;
    asim_dev* d = dev_of(id, &a);
    if (d == nullptr) return ST_NOCONN;
    int32_t shortx = -1;
    // One queued fault is used up per command, before the CDB is looked at, so even a malformed
    // command consumes one.
    if (!d->faults.empty()) {
        const asim_fault f = d->faults.front();
        d->faults.pop_front();
        if (f.status != ST_GOOD) {
            if (f.status == ST_CHKCOND) {
                *senselen = asim_sense(sense, f.sensekey, f.asc, 0);
                // A cut to 8 clears bytes 8 to 23 and reports 8 valid bytes; the default of -1
                // leaves all 24.
                if (f.senselen >= 0 && static_cast<uint32_t>(f.senselen) < *senselen) {
                    std::memset(sense + f.senselen, 0, *senselen - f.senselen);
                    *senselen = static_cast<uint32_t>(f.senselen);
                }
            }
            return f.status;
        }
        // A fault with status GOOD lets the command run. For a READ or WRITE the data is still
        // handled in full and only the reported count shrinks: 100 on a 512-byte transfer reports
        // 100.
        shortx = f.shortxfer;
    }
    if (cdblen >= 6 && cdb[0] == 0x12) {
        if (!in || data == nullptr) {
            *senselen = asim_sense(sense, 5, 0x24, ASIM_SSB_LENGTH);
            return ST_CHKCOND;
        }
        asim_inquiry(*a, *d, cdb, data, len, xfer);
        return ST_GOOD;
    }
    // The last test ties direction to opcode: READ(10) must come with in set and WRITE(10) without
    // it.
    if (cdblen < 10 || (cdb[0] != 0x28 && cdb[0] != 0x2A) || (cdb[0] == 0x28) != (in != 0)) {
        *senselen = asim_sense(sense, 5, 0x20, ASIM_SSB_BADCODE);
        return ST_CHKCOND;
    }
    // The LBA is big-endian, so bytes 00 00 F0 03 give 0xF003. The first byte is widened to 64
    // bits because shifting 0x80 by 24 would not fit an int.
    const int64_t lba = (int64_t{cdb[2]} << 24) | (cdb[3] << 16) | (cdb[4] << 8) | cdb[5];
    const uint32_t nblk = (cdb[7] << 8) | cdb[8];
    // The block count must match the buffer exactly: 2 blocks need len 1024. A count of zero is
    // refused too.
    if (nblk == 0 || nblk * 512 != len || data == nullptr) {
        *senselen = asim_sense(sense, 5, 0x24, ASIM_SSB_LENGTH);
        return ST_CHKCOND;
    }
    d->stats.lastlba = static_cast<int32_t>(lba);
    d->stats.lastlen = static_cast<int32_t>(len);
    for (uint32_t i = 0; i < nblk; ++i) {
        // LBAs from 0x80000000 up turn negative here. Reads and writes convert alike, so both use
        // the same map key.
        const int32_t l = static_cast<int32_t>(lba + i);
        uint8_t* b = data + 512 * i;
        if (in) {
            if (is_idlba(l)) {
                asim_idblock(*a, *d, l, b);
                // Counted once per command, however many blocks it covers.
                if (i == 0) ++d->stats.idreads;
            } else if (const int32_t id = idlba_of_own(*d, l);
                       id != 0 && (d->blocks.count(l) == 0 || d->answered.count(l) != 0)) {
                // an own LBA with no answer pending (none written, or the one
                // written already read) reads as the identification block of
                // the reader it belongs to (a reader's test read, a relay's
                // attach)
                asim_idblock(*a, *d, id, b);
            } else if (auto it = d->blocks.find(l); it != d->blocks.end()) {
                std::memcpy(b, it->second.data(), 512);
                if (i == 0) ++d->stats.answers;
                // Only an own LBA is marked as read, so its next READ returns the identification
                // block. At other LBAs the stored block can be read repeatedly.
                if (id != 0) d->answered.insert(l);
            } else {
                std::memset(b, 0, 512);
            }
            continue;
        }
        int ssb = 0;
        d->answered.erase(l);  // a new answer (or block) waits to be read
        if (is_idlba(l)) {
            ssb = asim_release(*d, l, b);
        } else if (i == 0 && asim_failnext(id / ASIM_MAXCMDDEV)) {
            // "fail <n>": the command ends as an I/O error (ABORTED COMMAND,
            // which the host does not retry), not as a refusal.
            *senselen = asim_sense(sense, 0x0B, 0x44, 0);
            return ST_CHKCOND;
        } else if (i == 0) {
            // Only the first block of a write is taken as a command. Later blocks outside the
            // identification range are stored as they are under their own LBAs.
            ssb = asim_command(id / ASIM_MAXCMDDEV, id % ASIM_MAXCMDDEV, l, b);
        } else {
            asim_block blk;
            std::memcpy(blk.data(), b, 512);
            d->blocks[l] = blk;
        }
        // A refusal stops the loop, but blocks already handled keep their effect and count as
        // moved: a refusal at i = 1 reports 512 bytes.
        if (ssb != 0) {
            ++d->stats.rejects;
            *xfer = 512 * i;
            *senselen = asim_sense(sense, 5, 0x24, ssb);
            return ST_CHKCOND;
        }
    }
    *xfer =
        (shortx >= 0 && static_cast<uint32_t>(shortx) < len) ? static_cast<uint32_t>(shortx) : len;
    return ST_GOOD;
}

// Faults are answered in the order queued, one per command, with at most 32 waiting.
int asim_pushfault(int id, const asim_fault& f) {
    lock g(asim_st.mu);
    asim_dev* d = dev_of(id);
    if (d == nullptr || d->faults.size() >= 32) return -1;
    d->faults.push_back(f);
    return 0;
}

int32_t asim_cmddevldev(int arr, int unit) {
    lock g(asim_st.mu);
    if (arr < 0 || arr >= ASIM_MAXARRAYS || unit < 0 || unit >= ASIM_MAXCMDDEV) return -1;
    const asim_arr& a = asim_st.arrs[arr];
    return a.used && a.devs[unit].used ? a.devs[unit].cfg.ldev : -1;
}

// Returns a copy made under the mutex; an unknown id gives all zeros, the same as an unused
// device.
asim_stats asim_getstats(int id) {
    lock g(asim_st.mu);
    asim_dev* d = dev_of(id);
    return d != nullptr ? d->stats : asim_stats{};
}

int32_t asim_ownlba(int id, int32_t idlba) {
    lock g(asim_st.mu);
    asim_dev* d = dev_of(id);
    if (d == nullptr) return 0;
    auto it = d->ownlba.find(idlba);
    return it != d->ownlba.end() ? it->second : 0;
}

// Points at the device's own buffer, not a copy, so take the bytes before another command or
// asim_reset changes it.
const uint8_t* asim_lastcmd(int id) {
    lock g(asim_st.mu);
    asim_dev* d = dev_of(id);
    return (d != nullptr && d->haslast) ? d->lastcmd.data() : nullptr;
}

// Handlers are shared by all arrays, one for each code from 0 to 255.
int asim_sethandler(int code, asim_handler fn) {
    lock g(asim_st.mu);
    if (code < 0 || code > 255) return -1;
    asim_st.handlers[code] = fn;
    return 0;
}

void asim_reset() {
    // The control thread takes the mutex for each line: stop it first.
    asim_ctlstop();
    lock g(asim_st.mu);
    asim_udpreset();
    // Replacing each array record also drops its devices with their stored blocks and queued
    // faults.
    for (asim_arr& a : asim_st.arrs) a = asim_arr{};
    for (asim_handler& h : asim_st.handlers) h = nullptr;
    // Settings kept outside the array records have to be restored one by one; the copy delay goes
    // back to 1, not 0.
    asim_st.copydelay = 1;
    asim_st.linkdown.clear();
}
