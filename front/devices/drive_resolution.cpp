// Drive resolution: the disk a drive text names, inquired for the array
// serial number and LDEV number of the volume it is.
#include "front/devices/drive_resolution.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/loop/command_loop.h"
#include "model/alpa_tables.h"
#include "model/port_names.h"
#include "pairops/ldev_path.h"
#include "platform/command_messages.h"
#include "platform/debug_log.h"
#include "platform/device_names.h"
#include "platform/instance_values.h"
#include "platform/line_tokenizer.h"
#include "platform/path_text.h"
#include "protocol/exit_codes.h"
#include "transport/client_link.h"
#include "transport/disk_inquiry.h"

namespace {

// Turns a drive text into the array serial and LDEV behind it, and from there into a unit and a
// port target. getdevinq83 inquires the disk and leaves the record in gd; getdevldev, setdevtarget
// and getdevspec build on it, the last also accepting a checked spec string. get_argv supplies the
// texts one by one, from the arguments or standard input. They share the single gd, so a returned
// record or name lasts only until a later call overwrites it, and get_argv relies on the scan
// state kept there between calls.
struct getdev_state {
    inqinfo inq;
    inqinfo spec;  // the record of a device spec string
    ctl_cmdline words;
    // get_argv's scan: the expansion of the current argument
    bool armed = true;
    intptr_t cursor = 1;
    char name[DEVNS_PATHSZ];
    char path[512];
    char disp[64];
    ctl_cmdline line;  // the standard-input line
};
getdev_state gd;

// The port text of an inquiry, with the name suffix when asked for.
void porttext(const inqinfo* id, devtarget_rec* rec, char* out, size_t size) {
    // The record receives the suffix whenever the inquiry has one, but the text shows it only
    // under DEVT_SFXTEXT: port A with suffix 3 then becomes A-3. A null rec gives the plain port.
    if (rec != nullptr && id->sfxflag) {
        rec->flags |= DEVT_SECOND;
        rec->sfx = id->sfx;
        rec->second = id->sfx;
        if (rec->flags & DEVT_SFXTEXT) {
            std::snprintf(out, size, "%s-%d", id->port, id->sfx);
            return;
        }
    }
    std::snprintf(out, size, "%s", id->port);
}

}  // namespace

inqinfo* getdevinq83(const char* text) {
    // A display name "...\Dsk5" names disk 5 by its last "\Dsk" part.
    const char* start = text;
    // Resuming one character after each backslash makes the last match win. Without a match, start
    // remains the whole text.
    for (const char* p = std::strchr(text, '\\'); p != nullptr; p = std::strchr(p + 1, '\\'))
        if (std::strncmp(p, "\\Dsk", 4) == 0) start = p;
    int n;
    if (text[0] == '/') {
        n = devns_disknum(text);
    } else {
        const char* rest = nullptr;
        n = getdevnum(start, &rest, nullptr);
    }
    if (n < 0) {
        dg_logf("%s must be specified 'Harddisk#(0-N)'.\n", text);
        return nullptr;
    }
    inqinfo* id = sdev_inq83(0, 0, n, nullptr);
    if (id == SDEV_NOTCONF) {
        dg_logf("This device(%s) is NOT configured.\n", text);
        return nullptr;
    }
    if (id == nullptr) {
        dg_logf("Could not get INQUIRY_P83 for this device(%s).\n", text);
        return nullptr;
    }
    // The copy allows devname to be set to the plain disk name whatever form the text had. Callers
    // that keep the pointer, as setdevtarget does in rec->inq, see the next disk after another
    // successful call.
    gd.inq = *id;
    std::snprintf(gd.inq.devname, sizeof gd.inq.devname, "Harddisk%d", n);
    return &gd.inq;
}

// devtext is both input and output: on success the port text replaces the drive text, so the
// buffer must be writable and hold 64 bytes. On failure it stays unchanged, and serial and ldev
// are not set.
int getdevldev(char* devtext, int32_t* serial, int32_t* ldev, devtarget_rec* rec) {
    if (rec != nullptr) rec->flags &= ~DEVT_SECOND;
    const inqinfo* id = getdevinq83(devtext);
    if (id == nullptr) {
        ctl_logerrf(
            "Could not find a mapping LDEV for this device(%.63s) by the inquiry command.\n",
            devtext);
        return EX_ENLDEV;
    }
    *serial = id->serial;
    *ldev = id->ldev;
    porttext(id, rec, devtext, 64);
    return 0;
}

int setdevtarget(const char* prog, int unitlimit, const char* text, devtarget_rec* rec,
                 cm_unitinfo* unit) {
    // Results of an earlier resolution are dropped here, since the code below only sets these
    // flags when they apply. DEVT_SFXTEXT is the caller's choice and is kept.
    rec->flags = (rec->flags | DEVT_FROMDISK) & ~(DEVT_FIRSTTARG | DEVT_CLEARED | DEVT_SECOND);
    const inqinfo* id = getdevinq83(text);
    if (id == nullptr) return EX_ENLDEV;
    rec->inq = id;
    rec->serial = id->serial;
    rec->ldev = id->ldev;
    porttext(id, rec, rec->port, sizeof rec->port);
    // The code is derived from the finished text, including a suffix that porttext appended, so
    // this must follow that call.
    rec->portcode = portstr_to_code(rec->port);
    int uid = cm_evtgetuid(static_cast<uint32_t>(rec->serial), 0xFFFF, nullptr);
    if (uid < 0) return uid;
    if (uid >= unitlimit) return EX_ENOUNT;
    rec->unit = uid;
    // One return value carries both meanings: negative is an error, anything else the address used
    // below. 0 and 255 skip the table lookup.
    int alpa = cm_evtstatdv(ctl_copymode, uid, rec->portcode, unit);
    if (alpa < 0) return alpa;
    const int m = dg_fctbl();
    if (m != ALPA_MODE_OWN && alpa != 0 && alpa != 255) {
        alpa_pair e = alpa_entry(m, alpa);
        if (e.second != ALPA_LOOPID_TARG) {
            rec->firsttarg = e.second;
            rec->flags |= DEVT_FIRSTTARG;
        }
    }
    // The flag was cleared on entry, so a negative target here can only come from the table entry
    // just read.
    if ((rec->flags & DEVT_FIRSTTARG) && rec->firsttarg < 0) return EX_UNWCOD;
    // The unit's target count: its first count for plain ports, its second
    // for host groups.
    const int count = unit == nullptr ? 0 : rec->portcode < 10000 ? unit->maxlun : unit->maxldev;
    if (alpa == 0) {
        rec->maxtarg = 15;
    } else {
        switch (m) {
            case 1:
                rec->maxtarg = 125;
                break;
            case 2:
                rec->maxtarg = 30;
                break;
            case 3:
                rec->maxtarg = 0;
                break;
            case 4:
                // Gives the highest target number when each target holds 8 LUNs: a count of 16
                // gives 1, and 17 gives 2. It goes with the maxlun of 7 set for mode 4 below.
                rec->maxtarg = count / 8 - (count % 8 == 0 ? 1 : 0);
                break;
            default:
                rec->maxtarg = 15;
                break;
        }
    }
    rec->maxlun = (alpa == 0 || m == 4) ? 7 : count - 1;
    rec->alpa = alpa;
    // Only the flag is withdrawn; the port text and code were already built and stay as they are.
    if (!(rec->flags & DEVT_SFXTEXT) && unit != nullptr && (unit->dtype == 1 || unit->dtype == 3))
        rec->flags &= ~DEVT_SECOND;
    // Comes last because it works on the record filled in above; its result becomes the result of
    // the whole resolution.
    return ldevtopath(prog, rec);
}

namespace {

// The record of a valid device spec string, or null.
const inqinfo* devspec(const char* prog, const char* text) {
    ctl_setline(&gd.words, text);
    strtoargs(prog, &gd.words, '@');
    // Word 0 is the program name, so 8 words mean seven fields. Blanks separate words as well as
    // @.
    if (gd.words.argc < 8) return nullptr;
    char** w = gd.words.argv;
    char* end = nullptr;
    const long serial = std::strtol(w[3], &end, 10);
    const long ldev = std::strtol(w[4], &end, 10);
    const long check = std::strtol(w[5], &end, 10);
    // These limits let the serial and LDEV fit the 32-bit fields they are cast to below, and the
    // check value fit one byte.
    if (serial < 0 || serial > INT32_MAX || ldev < 0 || ldev > INT32_MAX || check < 0 ||
        check >= 256)
        return nullptr;
    char joined[CTL_LINESZ];
    std::snprintf(joined, sizeof joined, "%s@%s@%s@%s@%s@%s", w[1], w[2], w[3], w[4], w[6], w[7]);
    unsigned x = static_cast<unsigned>(check) & 0xFF;
    // The check field is left out of the joined text and must equal the XOR of its characters. For
    // the text AB that is 0x41 ^ 0x42 = 3; starting from the check value, a match ends at 0.
    for (const char* c = joined; *c; ++c) x ^= static_cast<unsigned char>(*c);
    if (x != 0) return nullptr;
    // Clearing the record first keeps fields of an earlier spec from showing through, as only some
    // are filled here.
    gd.spec = inqinfo{};
    std::snprintf(gd.spec.devname, sizeof gd.spec.devname, "%s", w[7]);
    std::snprintf(gd.spec.port, sizeof gd.spec.port, "%s", w[2]);
    std::snprintf(gd.spec.product, sizeof gd.spec.product, "%s", w[6]);
    gd.spec.serial = static_cast<int32_t>(serial);
    gd.spec.ldev = static_cast<int32_t>(ldev);
    return &gd.spec;
}

}  // namespace

int getdevspec(const char* prog, int unitlimit, const char* text, devtarget_rec* rec,
               cm_unitinfo* unit) {
    const inqinfo* id =
        std::strncmp(text, "DEVINSPECT:", 11) == 0 ? devspec(prog, text) : getdevinq83(text);
    if (id == nullptr || rec == nullptr) return EX_ENLDEV;
    rec->inq = id;
    rec->serial = id->serial;
    rec->ldev = id->ldev;
    porttext(id, rec, rec->port, sizeof rec->port);
    // The unit is looked up by serial and LDEV together, and the work ends there: unlike
    // setdevtarget, no port status is queried and no target limits are set.
    int uid =
        cm_evtgetuid(static_cast<uint32_t>(id->serial), static_cast<uint16_t>(id->ldev), unit);
    if (uid < 0) return uid;
    if (uid >= unitlimit) return EX_ENOUNT;
    rec->unit = uid;
    return 0;
}

const char* get_argv(int* pos, int argc, char** argv) {
    if (*pos == -1) {
        *pos = 0;
        // Rearming discards a half-finished expansion from an earlier scan, so the first argument
        // is loaded afresh.
        gd.armed = true;
    }
    for (;;) {
        // argc 0 selects standard input, where position 0 means that a new line is due. Reading
        // starts at 1 because word 0 is the caller's name.
        if (argc == 0 && *pos == 0) {
            if (fgetargs(stdin, "get_argv()", &gd.line) == nullptr) return nullptr;
            *pos = 1;
            if (gd.line.argc > 1 && (std::strcmp(gd.line.argv[1], "quit") == 0 ||
                                     std::strcmp(gd.line.argv[1], "-q") == 0))
                return nullptr;
            // A line whose first word begins with # is skipped whole, and position 0 requests the
            // next one.
            if (gd.line.argc > 1 && gd.line.argv[1][0] == '#') {
                *pos = 0;
                continue;
            }
        }
        const int count = argc == 0 ? gd.line.argc : argc;
        char** vec = argc == 0 ? gd.line.argv : argv;
        if (*pos >= count) {
            // An empty line (the name alone) or the end of a line: the next one.
            if (argc == 0) {
                *pos = 0;
                continue;
            }
            return nullptr;
        }
        const char* arg = vec[(*pos)++];
        if (gd.armed) {
            gd.armed = false;
            // The leading character is stripped from a pattern, and its cursor starts at 0 instead
            // of 1.
            const bool pattern = arg[0] == '$' || arg[0] == ctl_dvobjch;
            std::snprintf(gd.name, sizeof gd.name, "%s", pattern ? arg + 1 : arg);
            gd.cursor = pattern ? 0 : 1;
        }
        int ext = 0;
        // With a pattern matching two drives, two calls return one name each and step back to the
        // same argument. The third gets -1, rearms and moves on to the next argument within the
        // same call.
        if (finddrive(&gd.cursor, &ext, gd.name, gd.path, gd.disp) != -1) {
            --*pos;  // the same argument gives its next name at the next call
            return gd.disp;
        }
        gd.armed = true;
    }
}
