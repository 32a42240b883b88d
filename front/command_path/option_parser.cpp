// The option parser of the pair-event commands: one call per option group.
// A bad option prints its message and only the first error is kept, so that
// the whole line is checked; the executor returns that first error.
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "front/devices/os_subcommands.h"
#include "front/loop/command_loop.h"
#include "front/loop/command_record.h"
#include "front/loop/pair_event_commands.h"
#include "platform/number_text.h"
#include "protocol/exit_codes.h"
#include "protocol/pair_status.h"

namespace {

constexpr int TMO_LIMIT = 2000000;  // -t values at or above this only warn

// Zero in ppevt_error means no error so far, so a later failure never replaces the code of an
// earlier one.
void keeperr(int code) {
    if (ppevt_error == 0) ppevt_error = code;
}

// Prints the message (while cmd_msgout) and keeps code if it is the first.
__attribute__((format(printf, 2, 3))) void opterr(int code, const char* fmt, ...) {
    // The message goes out for every bad option, even when its code is dropped because an earlier
    // one is already held.
    va_list ap;
    va_start(ap, fmt);
    ctl_verrf(fmt, ap);
    va_end(ap);
    keeperr(code);
}

// Base of -F, -d and -j numbers: a leading zero never means octal.
int numbase(const char* t) {
    // The cast is needed because isdigit is undefined for negative char values other than EOF.
    auto dig = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    // "010" and "-07" give 10, while "12", "0x1F" and a lone "0" give 0. Each test stops at the
    // terminator, so short texts are not read past their end.
    if (t[0] == '0' && dig(t[1])) return 10;
    if ((t[0] == '+' || t[0] == '-') && t[1] == '0' && dig(t[2])) return 10;
    return 0;
}

int32_t optnum(const char* t) {
    return strtol_h(t, numbase(t));
}

// Copies text into a fixed name field; a text that does not fit is refused
// whole rather than cut or written past the field.
bool setname(const char* prog, const char* word, char* field, int size, const char* text) {
    size_t len = std::strlen(text);
    // A text of exactly size characters is refused too, since the terminator needs the last byte;
    // hence the size - 1 in the message.
    if (len >= static_cast<size_t>(size)) {
        opterr(EX_INVARG, "%s: '-%s <%s>' must be specified within %d characters\n", prog, word,
               text, size - 1);
        return false;
    }
    std::memcpy(field, text, len + 1);
    return true;
}

// Tells whether an option word addresses the second record: "gs", "ds" and "dgs" do, "g" and "dg"
// do not. A lone "s" does not count as a suffix.
bool lastis_s(const char* word) {
    size_t n = std::strlen(word);
    return n > 1 && word[n - 1] == 's';
}

// The low bit of a copy mode selects the local side, which has its own MU# limit and no bit
// offset.
bool is_local(uint8_t mode) {
    return (mode & 1) != 0;
}

// Takes the word in full, then checks the command, and only then changes the record. Without a MU#
// the force target is MU 0 of the chosen side.
void opt_force(const char* prog, int argc, char** argv) {
    ppevt_cmd& m = ppevt_maincmd;
    const char* word = argv[1];
    bool kesp = std::strcmp(word, "FKESP") == 0 || std::strcmp(word, "FYH") == 0;
    bool tulv = std::strcmp(word, "FTULV") == 0 || std::strcmp(word, "FGR") == 0;
    if (!kesp && !tulv) {
        opterr(EX_INVNAM, "%s: requires '-%s or -%s or -%s or -%s' as argument\n", prog, "FTULV",
               "FKESP", "FGR", "FYH");
        return;
    }
    if (m.cmdid != PPEVT_HOLD && m.cmdid != PPEVT_PROBE) {
        opterr(EX_INVARG, "%s: '%s' cannot be used to the force operation for cascading volume.\n",
               prog, word);
        return;
    }
    // This mode is visible to the options that follow: after -FKESP a -jp or -js is refused,
    // because opt_journal tests copymode.
    m.copymode = kesp ? 1 : 0;
    m.forcemu = kesp ? 0 : PPEVT_FORCEMU_REMOTE;
    if (argc < 3) return;
    int maxmu = kesp ? PPEVT_LOCALMU_MAX : PPEVT_REMOTEMU_MAX;
    int32_t mu = optnum(argv[2]);
    if (mu < 0 || mu > maxmu) {
        opterr(EX_INVARG, "%s: requires '-%s 0...%d' as MU#.\n", prog, word, maxmu);
        return;
    }
    // Remote MU numbers are stored shifted by PPEVT_FORCEMU_REMOTE, so one field tells both sides
    // apart: "-FTULV 2" stores PPEVT_FORCEMU_REMOTE + 2, "-FKESP 2" stores 2. A number out of
    // range leaves the MU 0 default from above.
    m.forcemu = kesp ? mu : mu + PPEVT_FORCEMU_REMOTE;
}

// Handles two forms, a device name or a serial number with an LDEV, each followed by optional MU
// numbers. PPEVT_F_DEVICE is set only after every check has passed; other fields may already have
// changed when an error is reported.
void opt_device(const char* prog, int argc, char** argv) {
    const char* word = argv[1];
    ppevt_cmd& r = lastis_s(word) ? ppevt_seccmd : ppevt_maincmd;
    // The group flag is cleared as well as set, so a later -d undoes an earlier -dg on the same
    // record.
    if (word[1] == 'g')
        r.flags |= PPEVT_F_DEVGRP;
    else
        r.flags &= ~PPEVT_F_DEVGRP;
    if (argc < 3) {
        ctl_errf("%s: requires '-d <pair Vol>' as argument\n", prog);
        ctl_errf("%s: requires '-d[g] <device> [mun#]' as argument\n", prog);
        opterr(EX_REQARG, "%s: requires '-d[g] <Seq#> <ldev#> [mun#]' as argument\n", prog);
        return;
    }
    r.serial = optnum(argv[2]);
    // The serial form needs a number of at least 1 and one more argument. "-d 5" alone is
    // therefore taken as a device name.
    bool serform = r.serial >= 1 && argc >= 4;

    // The mode comes from dcopymode, not from the copymode that -F writes.
    bool local = is_local(r.dcopymode);
    int maxmu = local ? PPEVT_LOCALMU_MAX : PPEVT_REMOTEMU_MAX;
    int base = local ? 0 : PPEVT_FORCEMU_REMOTE;
    // With no MU# given, MU 0 of the side in use is selected.
    r.mun = 0;
    std::memset(r.mubits, 0, sizeof r.mubits);
    ppevt_setmubit(&r, base);
    // MU numbers start after the LDEV in the serial form and right after the name otherwise.
    int first = serform ? 4 : 3;
    bool badmu = false;
    if (argc > first) {
        // An explicit list replaces the default bit instead of adding to it. For "-d 64015 32 0 2"
        // first is 4, ppevt_setmubit gets base + 0 and base + 2, and mun keeps the last number, 2.
        std::memset(r.mubits, 0, sizeof r.mubits);
        for (int i = first; i < argc; i++) {
            int32_t mu = optnum(argv[i]);
            r.mun = mu;
            // A bad number is only noted here, because the message to print depends on the form
            // and a bad LDEV is reported ahead of it.
            if (mu < 0 || mu > maxmu)
                badmu = true;
            else
                ppevt_setmubit(&r, base + mu);
        }
    }

    if (!serform) {
        if (badmu) {
            opterr(EX_INVARG, "%s: requires '-%s <device> 0...%d' as argument\n", prog, word,
                   maxmu);
            return;
        }
        if (!setname(prog, word, r.pairvol, PPEVT_VOLSZ, argv[2])) return;
        r.flags |= PPEVT_F_DEVICE;
        // Drops the mark of an earlier serial form, so that the name just stored is the one that
        // counts.
        r.flags &= ~PPEVT_F_SERLDEV;
        return;
    }
    r.ldev = optnum(argv[3]);
    if (r.ldev < 0 || r.ldev > PPEVT_MAXLDEV) {
        opterr(EX_INVARG, "%s: requires '-%s <Seq#> 0...%d [mun]' as argument\n", prog, word,
               PPEVT_MAXLDEV);
        return;
    }
    if (badmu) {
        opterr(EX_INVARG, "%s: requires '-%s <Seq#> <ldev#> 0...%d' as argument\n", prog, word,
               maxmu);
        return;
    }
    r.flags |= PPEVT_F_DEVICE | PPEVT_F_SERLDEV;
}

// Checks the letters after the f one by one. "fq" sets the flag and a bare "f" is refused; "fqx"
// sets the flag but also records an error for the x.
void opt_fq(const char* prog, const char* word) {
    if (word[1] == '\0') {
        opterr(EX_INVARG, "%s: requires '-fq' as argument\n", prog);
        return;
    }
    for (const char* p = word + 1; *p; p++) {
        if (*p == 'q')
            ppevt_maincmd.flags |= PPEVT_F_FQ;
        else
            opterr(EX_INVARG, "%s: requires '-fq' as argument\n", prog);
    }
}

// An option taken only when spelled out in full: its flag, or the message.
void opt_fullword(const char* prog, const char* word, const char* full, uint32_t flag) {
    if (std::strcmp(word, full) == 0)
        ppevt_maincmd.flags |= flag;
    else
        opterr(EX_INVNAM, "%s: requires '-%s' as argument\n", prog, full);
}

void opt_group(const char* prog, int argc, char** argv) {
    ppevt_cmd& r = lastis_s(argv[1]) ? ppevt_seccmd : ppevt_maincmd;
    if (argc < 3) {
        opterr(EX_REQARG, "%s: requires '-g <group>' as argument\n", prog);
        return;
    }
    // The group flag is raised only once the name has been stored whole.
    if (!setname(prog, argv[1], r.group, PPEVT_GRPSZ, argv[2])) return;
    r.flags |= PPEVT_F_GROUP;
}

// The checks run in a fixed order: the option word, the copy mode, the presence of the number,
// then its range. The first that fails gives the message.
void opt_journal(const char* prog, int argc, char** argv) {
    ppevt_cmd& m = ppevt_maincmd;
    const char* word = argv[1];
    if (word[1] != 'p' && word[1] != 's') {
        opterr(EX_INVNAM, "%s: requires '-jp' or '-js' as argument\n", prog);
        return;
    }
    if (is_local(m.copymode)) {
        opterr(EX_UNWOPT, "%s: -%s option cannot be used for WEXPAN\n", prog, word);
        return;
    }
    if (argc < 3) {
        opterr(EX_REQARG, "%s: requires '-jp <jid>' or '-js <jid>' as argument\n", prog);
        return;
    }
    int32_t jid = optnum(argv[2]);
    // The range also keeps the casts to uint8_t below from losing bits.
    if (jid < 0 || jid > 255) {
        opterr(EX_INVARG, "%s: requires '0 <= [jid] < %d' as argument\n", prog, 256);
        return;
    }
    if (word[1] == 'p') {
        // The flag, not the value, shows that a journal was given, since 0 is a valid jid.
        m.flags |= PPEVT_F_JP;
        m.jp_jid = static_cast<uint8_t>(jid);
    } else {
        m.flags |= PPEVT_F_JS;
        m.js_jid = static_cast<uint8_t>(jid);
    }
}

// Stricter than strtoul, which would accept a sign, leading blanks or a trailing remainder. An
// empty text is refused.
bool allhex(const char* t) {
    if (!*t) return false;
    for (; *t; t++)
        if (!std::isxdigit(static_cast<unsigned char>(*t))) return false;
    return true;
}

// The marker is two hexadecimal digits of Inc# followed by eight of Seq#. "1a00000010" gives qminc
// 26 and qmseq 16.
void opt_qmarker(const char* prog, int argc, char** argv) {
    ppevt_cmd& m = ppevt_maincmd;
    if (argc < 3) {
        opterr(EX_REQARG, "%s: requires '-m <Q-Marker>' as argument\n", prog);
        return;
    }
    char* arg = argv[2];
    if (std::strlen(arg) != 10) {
        opterr(
            EX_INVARG,
            "%s: '-m <%s>' must be specified just 10 characters as the Q-Marker in hexadecimal.\n",
            prog, arg);
        return;
    }
    if (!allhex(arg + 2)) {
        opterr(EX_INVARG, "%s: '-m <%s>' must be specified the Q-Marker(Seq#) in hexadecimal.\n",
               prog, arg + 2);
        return;
    }
    m.qmseq = static_cast<uint32_t>(std::strtoul(arg + 2, nullptr, 16));
    // Cuts the caller's argument in place so that the first two digits stand alone. This must come
    // after the Seq# has been converted, and the argument no longer holds the whole marker
    // afterwards.
    arg[2] = '\0';
    if (!allhex(arg)) {
        opterr(EX_INVARG, "%s: '-m <%s>' must be specified the Q-Marker(Inc#) in hexadecimal.\n",
               prog, arg);
        return;
    }
    m.qminc = static_cast<int32_t>(std::strtol(arg, nullptr, 16));
    // Set last: a bad Inc# leaves qmseq already written, so only this flag vouches for the pair.
    m.flags |= PPEVT_F_QMARKER;
}

void opt_n(const char* prog, const char* word) {
    ppevt_cmd& m = ppevt_maincmd;
    // Words are compared whole, so an abbreviation such as "now" gets the message.
    if (std::strcmp(word, "nowait") == 0) {
        m.flags |= PPEVT_F_NOWAIT;
        m.timeout = -1;
    } else if (std::strcmp(word, "nomsg") == 0) {
        m.msgflag = 0;
        // Takes effect from this option on; messages of options before it on the line have already
        // been printed.
        cmd_msgout = 0;
    } else if (std::strcmp(word, "nowaits") == 0 && m.cmdid == PPEVT_HOLD) {
        m.flags |= PPEVT_F_SVOLSIDE | PPEVT_F_NOWAIT;
        m.timeout = -1;
    } else if (m.cmdid == PPEVT_HOLD) {
        opterr(EX_INVNAM, "%s: requires '-nowait'or'-nowaits'or'-nomsg' as argument\n", prog);
    } else {
        opterr(EX_INVNAM, "%s: requires '-nowait'or'-nomsg' as argument\n", prog);
    }
}

// With status names it builds the set to wait for; without them it selects an encoding, which only
// PPEVT_PROBE accepts.
void opt_status(const char* prog, int argc, char** argv) {
    ppevt_cmd& m = ppevt_maincmd;
    const char* word = argv[1];
    if (argc >= 3) {
        // The side follows the latest -s or -ss, whereas the status bits of repeated options add
        // up in statmask.
        m.flags &= ~PPEVT_F_SVOLSIDE;
        if (word[1] == 's') m.flags |= PPEVT_F_SVOLSIDE;
        bool bad = false;
        for (int i = 2; i < argc; i++) {
            int row = strtostat(pairstat_tbl, argv[i]);
            // An unknown name and a table row with an empty bitmap both yield 0 and are treated as
            // bad.
            uint32_t bits = row >= 0 ? pairstat_tbl[row].bitmap : 0;
            m.statmask |= bits;
            m.flags |= PPEVT_F_STATUS;
            if (bits == 0) bad = true;
        }
        if (bad) {
            // One bad name withdraws the flag for the whole list, although the bits of the good
            // names stay in statmask.
            m.flags &= ~PPEVT_F_STATUS;
            opterr(EX_INVNAM, "%s: requires '-%s <smpl/copy/pair/%s/psuse(psue)>' as argument\n",
                   prog, word, (m.flags & PPEVT_F_SVOLSIDE) ? "ssus" : "psus");
        }
        return;
    }
    if (m.cmdid != PPEVT_PROBE) {
        opterr(EX_REQARG, "%s: requires '-s <status>...' as argument\n", prog);
        return;
    }
    if (word[1] == 's' && word[2] == '\0') {
        // The two encodings exclude each other, so each branch clears the other's flag. The bare
        // -s form needs USE_OLD_VCHK in the environment, with whatever value.
        m.flags &= ~PPEVT_F_ENCOLD;
        m.flags |= PPEVT_F_ENCODE;
    } else if (word[1] == '\0' && std::getenv("USE_OLD_VCHK")) {
        m.flags &= ~PPEVT_F_ENCODE;
        m.flags |= PPEVT_F_ENCOLD;
    } else {
        opterr(EX_INVNAM, "%s: requires '-ss' as argument\n", prog);
    }
}

// Time-out and interval in ticks. The products are taken in 64 bits: one
// outside the 32-bit signed range is refused, never wrapped.
void opt_timeout(const char* prog, int argc, char** argv) {
    ppevt_cmd& m = ppevt_maincmd;
    if (argc < 3) {
        opterr(EX_REQARG, "%s: requires '-t <timeout>' as argument\n", prog);
        return;
    }
    int32_t tmo = strtol_h(argv[2], 10);
    if (tmo >= TMO_LIMIT)
        ctl_errf("%s:[WARNING] '-t <%s>' must be specified (0 <= t < %d)\n", prog, argv[2],
                 TMO_LIMIT);
    // "-t 30" becomes 300 ticks for PPEVT_DRAIN and 3000 for other commands. At factor 100,
    // 21474836 still fits and only warns, while 21474837 is refused.
    int64_t ticks = int64_t{tmo} * (m.cmdid == PPEVT_DRAIN ? 10 : 100);
    if (ticks < 0 || ticks > INT32_MAX) {
        opterr(EX_ERANGE, "%s: '-t <%s>' must be specified (0 <= t < %d)\n", prog, argv[2],
               TMO_LIMIT);
        return;
    }
    // Stored before the interval is checked: a bad interval keeps this time-out but leaves
    // PPEVT_F_TIMEOUT unset by this call.
    m.timeout = static_cast<int32_t>(ticks);
    if (argc < 4) {
        m.flags |= PPEVT_F_TIMEOUT;
        return;
    }
    int32_t itv = strtol_h(argv[3], 10);
    if (itv >= TMO_LIMIT)
        ctl_errf("%s:[WARNING] '-t ... <%s>' must be specified (0 < t < %d)\n", prog, argv[3],
                 TMO_LIMIT);
    ticks = int64_t{itv} * 100;
    // Unlike the time-out, an interval of 0 is refused, and the factor is 100 for every command.
    if (ticks > 0 && ticks <= INT32_MAX) {
        m.interval = static_cast<int32_t>(ticks);
        m.flags |= PPEVT_F_TIMEOUT;
        return;
    }
    opterr(EX_ERANGE, "%s: '-t ... <%s>' must be specified (0 < t < %d)\n", prog, argv[3],
           TMO_LIMIT);
}

}  // namespace

// Expects the command name in argv[0], the option word without its dash in argv[1], and the
// option's arguments after it. argv[1] is read unchecked, so argc must be at least 2. A bad option
// still returns 0 and shows up in ppevt_error; a nonzero result can come only from ppevt_cmdchk or
// xcmd_exec.
int ppevt_getopt(int argc, char** argv, int32_t*) {
    const char* prog = argv[0];
    int rc = ppevt_cmdchk(prog);
    if (rc != 0) return rc;
    char* word = argv[1];
    // Help, subcommands, -I words and -nomsg do not by themselves mark the command for execution.
    if (word[0] != 'h' && word[0] != 'x' && word[0] != 'I' && std::strcmp(word, "nomsg") != 0)
        ppevt_execflag = 1;

    ppevt_cmd& m = ppevt_maincmd;
    // Only the first letter selects the case, so checking the rest of the word is left to the
    // handlers that need it.
    switch (word[0]) {
        case 'D':
        case 'I':
            break;
        case 'F':
            opt_force(prog, argc, argv);
            break;
        case 'S':
            // "SS" selects the stop flag; any other word starting with S selects the takeover
            // flag.
            m.flags |= word[1] == 'S' ? PPEVT_F_SVOLSTOP : PPEVT_F_SVOLTKO;
            break;
        case 'a':
            opt_fullword(prog, word, "allsnd", PPEVT_F_ALLSND);
            break;
        case 'c':
            m.flags |= PPEVT_F_REMOTE;
            break;
        case 'd':
            opt_device(prog, argc, argv);
            break;
        case 'f':
            opt_fq(prog, word);
            break;
        case 'g':
            opt_group(prog, argc, argv);
            break;
        case 'h':
            ppevt_usage(prog);
            break;
        case 'j':
            opt_journal(prog, argc, argv);
            break;
        case 'l':
            // For other commands the option is accepted and has no effect, as is -m below outside
            // PPEVT_DRAIN.
            if (m.cmdid == PPEVT_HOLD || m.cmdid == PPEVT_SEIZE) m.flags |= PPEVT_F_LOCAL;
            break;
        case 'm':
            if (m.cmdid == PPEVT_DRAIN) opt_qmarker(prog, argc, argv);
            break;
        case 'n':
            opt_n(prog, word);
            break;
        case 'r':
            opt_fullword(prog, word, "resevt", PPEVT_F_RESEVT);
            break;
        case 's':
            opt_status(prog, argc, argv);
            break;
        case 't':
            opt_timeout(prog, argc, argv);
            break;
        case 'u':
            if (argc < 3)
                opterr(EX_REQARG, "%s: requires '-u <unitid>' as argument\n", prog);
            else
                m.unitid = strtol_h(argv[2], 10);
            break;
        case 'x':
            return xcmd_exec(argc, argv);
        default:
            opterr(EX_UNWOPT, "%s: -%s is unknown option\n", prog, word);
            ppevt_usage(prog);
            break;
    }
    return 0;
}
