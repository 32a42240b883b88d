// The volume subcommands of -x: sync and syncd flush drives, directories and
// disks; mount lists the mounts, defines a drive letter on a disk or
// partition, or mounts one on a directory; umount and umountd flush and
// remove a letter or unmount a directory.
//
// Names: "X:" a drive letter, "X:\dir" a directory below the letter's
// directory, "/dir" a directory of the host (a folder mount point), a disk
// number or "Harddisk N".
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "front/devices/device_subcommands.h"
#include "platform/clock_timers.h"
#include "platform/command_messages.h"
#include "platform/debug_log.h"
#include "platform/device_names.h"
#include "platform/drive_letters.h"
#include "platform/mount_table.h"
#include "platform/os_files.h"
#include "platform/path_text.h"
#include "platform/volume_control.h"
#include "protocol/exit_codes.h"

namespace {

constexpr int32_t DELAYED_TICKS = 3000;  // 30 s for the delayed dismount I/O

// The buffers behind the returned pointers: syncdrive, and umntdrive through it, hands out
// devtext, mntdrive hands out mnttarget. A result is overwritten by the next such call, so callers
// print it before they start another one.
struct volcmd_state {
    char devtext[DOSDEV_TARGETSZ];
    char mnttarget[DOSDEV_TARGETSZ];
};
volcmd_state vs;

// Tells a host directory from a letter form. Callers test it before they look at name[2] or
// name[3], which only make sense behind "X:".
bool dirform(const char* s) {
    return s[0] == '/';
}

// "X:" or "X:\..." or "/dir".
bool driveform(const char* s) {
    return drvletter(s) != 0 || dirform(s);
}

// Follows symbolic links, as stat does. A path that cannot be examined counts as no directory.
bool isdir(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Compares prefixes only, with a single leading backslash, so "\Vol3" matches whether or not such
// a volume exists. syncdrive and mntdrive use the forms just to word a refusal.
bool isvolume(const char* s) {
    return std::strncmp(s, "\\Vol", 4) == 0 || std::strncmp(s, "\\Dms", 4) == 0 ||
           std::strncmp(s, "\\Dmt", 4) == 0 || std::strncmp(s, "\\Dmr", 4) == 0 ||
           std::strncmp(s, "Volume{", 7) == 0;
}

// The check text of a volume form ("\\Device\\HarddiskVolume3", "\\Volume1").
void checktext(const char* s, char* buf, size_t size) {
    // The number is read once for the four backslash forms: when getdevnum gives 2 for "\Dms2",
    // the text is "\Volume2". Anything else, such as "Volume{...}", is copied as typed and n is
    // not used.
    const char* rest = nullptr;
    int n = getdevnum(s, &rest, nullptr);
    if (std::strncmp(s, "\\Vol", 4) == 0)
        std::snprintf(buf, size, "%s%d", "\\Device\\HarddiskVolume", n);
    else if (std::strncmp(s, "\\Dms", 4) == 0)
        std::snprintf(buf, size, "%s%d", "\\Volume", n);
    else if (std::strncmp(s, "\\Dmt", 4) == 0)
        std::snprintf(buf, size, "%s%d", "\\Stripe", n);
    else if (std::strncmp(s, "\\Dmr", 4) == 0)
        std::snprintf(buf, size, "%s%d", "\\Raid", n);
    else
        std::snprintf(buf, size, "%s", s);
}

// Locks (and flushes) one path and reports a refusal with what as the name.
// true to go on.
bool lockpath(int lockflag, const char* path, const char* what, int32_t wait, bool logical) {
    // The result separates four cases: 0 is a failure and -1 a volume in use, which both stop the
    // caller; 2 goes on with a warning; any other value is full success. A lockflag of 0 comes
    // from umntdrive, 1 from the sync commands.
    int rc = setioctl(path, lockflag ? VOL_LOCKFLUSH : VOL_LOCK);
    if (rc == 0) {
        if (logical)
            ctl_logerrf("ERROR: Couldn't flush to LogicalDrive[%s] due to an error.\n", what);
        else
            ctl_logerrf("ERROR: Couldn't flush to [%s] drive due to an error.\n", what);
        return false;
    }
    if (rc == -1) {
        ctl_logerrf("ERROR: Couldn't unmount [%s] due to be opening.\n", what);
        return false;
    }
    if (rc == 2) {
        // Flushed but not locked: the caller still goes on, yet the open/close step and the wait
        // are skipped.
        ctl_errf("WARNING: Only flushed to [%s] drive due to be opening.\n", what);
    } else if (wait >= 0) {
        // A negative wait (sync, umount) skips this step. Zero (syncd) does it without sleeping,
        // because sync_common sleeps once for all names. A positive wait (umountd) sleeps here,
        // for each path locked.
        setioctl(path, VOL_OPENCLOSE);
        if (wait > 0) tm_sleep(wait);
    }
    return true;
}

// The directory or node a drive-form name flushes, and its target.
bool resolve(int letter, const char* name, std::string* path, std::string* target) {
    // Two results are needed because the path that gets flushed and the device that gets reported
    // can differ: for a mounted directory, path is the directory and target the source of its
    // mount. A directory on no known mount is its own target.
    if (dirform(name)) {
        if (!isdir(name) && mntpt_find(name) == nullptr) return false;
        *path = name;
        const mntpt_ent* m = mntpt_of(name);
        *target = m ? m->source : name;
        return true;
    }
    const char* t = qrydrive(1, letter, name);
    if (t == nullptr) return false;
    *target = t;
    // For a bare letter path and target are the same text, which is the condition syncdrive tests
    // before it looks for an underlying disk.
    if (name[2] == '\0') {
        *path = t;
    } else {
        // A directory below the letter's directory: the mount point itself.
        for (intptr_t cur = 0;;) {
            char n[DOSDEV_TARGETSZ];
            // Only the first match is taken; the loop body leaves by return or break in its first
            // pass. No match means there is nothing to flush.
            if (!finddosdev(&cur, name, n, sizeof n)) return false;
            *path = n;
            break;
        }
    }
    return true;
}

}  // namespace

// With driveflag set, number is a drive letter index (1 for A) and name a drive form; otherwise
// number is a disk number. Returns vs.devtext, null after a refusal, or SYNC_NOTARGET when
// lockflag is 0 and the name has no target. That last value is not null, so umntdrive carries on
// with it.
char* syncdrive(int lockflag, int driveflag, int number, const char* name, int32_t wait) {
    if (driveflag) {
        std::string path, target;
        if (!resolve(number, name, &path, &target)) {
            // Nothing to flush; umount takes the letter away all the same.
            ctl_logerrf("ERROR: %s is Not mountting as Harddisk or Filesystem.\n", name);
            return lockflag ? nullptr : SYNC_NOTARGET;
        }
        if (!lockpath(lockflag, path.c_str(), name, wait, true)) return nullptr;
        // A letter on a partition node: the disk under it too.
        int part = 0;
        struct stat st;
        // Directories are excluded since they have no node of their own to trace to a disk. Equal
        // path and target leave only names that stand directly for a device node.
        if (target[0] == '/' && ::stat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
            path == target) {
            int n = devns_diskof(target.c_str(), &part);
            if (n < 0) {
                ctl_logerrf("ERROR: Could not find PhysicalDrive#\n");
                return nullptr;
            }
            // The partition was flushed above, and the disk follows as a second path. With umountd
            // both calls can sleep, so a letter on a partition may take 2 x 30 s.
            if (part > 0) {
                char disk[DEVNS_PATHSZ];
                char shown[64];
                std::snprintf(shown, sizeof shown, "\\\\.\\PhysicalDrive%d", n);
                if (devns_diskpath(n, disk, sizeof disk) != 0 ||
                    !lockpath(lockflag, disk, shown, wait, false))
                    return nullptr;
            }
        }
        std::snprintf(vs.devtext, sizeof vs.devtext, "%s", target.c_str());
        return vs.devtext;
    }
    // A volume form is refused even when a number was read from it: "\Vol3" must not be taken for
    // disk 3. syncall passes -1 for "Volume{" names, which ends here too.
    if (number < 0 || isvolume(name)) {
        char check[128];
        checktext(name, check, sizeof check);
        ctl_logerrf("ERROR: %s: is undefined on the system.\n", check);
        return nullptr;
    }
    std::snprintf(vs.devtext, sizeof vs.devtext, "\\\\.\\PhysicalDrive%d", number);
    char disk[DEVNS_PATHSZ];
    // Without a node path the display name itself is tried, so the outcome is still decided and
    // reported by lockpath.
    if (devns_diskpath(number, disk, sizeof disk) != 0)
        std::snprintf(disk, sizeof disk, "%s", vs.devtext);
    if (!lockpath(lockflag, disk, vs.devtext, wait, false)) return nullptr;
    return vs.devtext;
}

namespace {

void syncusage(const char* word) {
    ctl_errf("%s: requires 'A-Z:'or'drive#(0-N)'or'all' as argument.\n", word);
    ctl_errf(
        "%s: requires 'A-Z:'or'A-Z:\\DIR'or'%s#,%s#,%s#,%s#,Volume{}'or'all' as argument for "
        "Windows2000/2003/2008/2012.\n",
        word, "\\Vol", "\\Dms", "\\Dmt", "\\Dmr");
}

// Flushes every name of a drive-form prefix (a directory also itself).
// false when one failed or none was found.
bool syncnames(const char* arg, int32_t wait, bool skipbare) {
    // skipbare is set for "all", where leaving out every name of a letter is a normal result. For
    // a name the user typed, finding nothing is an error.
    const int letter = drvletter(arg);
    bool ok = true, any = false;
    auto one = [&](const char* name) {
        // Set before the flush, so a name that was found but failed does not also bring the
        // "couldn't find" message.
        any = true;
        char* r = syncdrive(1, 1, letter, name, wait);
        if (r == nullptr)
            ok = false;
        else
            ctl_outf("[SYNC] %s %s\n", name, shortdevname(r));
    };
    // A directory that is a mount point is left to the scan below; flushing it here as well would
    // handle it twice.
    if (dirform(arg) && isdir(arg) && mntpt_find(arg) == nullptr) one(arg);
    intptr_t cur = 0;
    char name[DOSDEV_TARGETSZ];
    while (finddosdev(&cur, arg, name, sizeof name)) {
        if (skipbare && drvletter(name) && name[2] == '\0') {
            // The letter of the system's root or of the install root stays out;
            // the mount points below it do not.
            const char* t = qrydrive(0, letter, nullptr);
            const std::string root = osd_rootdir();
            if (t && (std::strcmp(t, "/") == 0 || (!root.empty() && root == t))) continue;
            if (!chkdrive(1, letter)) continue;
        }
        one(name);
    }
    if (!any && !skipbare) {
        ctl_logerrf("ERROR: couldn't find '%s' on the system.\n", arg);
        return false;
    }
    return ok;
}

// A bad argument does not stop the rest. A usage error (EX_INVARG) takes precedence over a failed
// flush (EX_INVNAM) whatever their order, because errmark is only looked at when rc is still 0.
int syncall(int argc, char** argv, int32_t wait) {
    int rc = 0;
    bool errmark = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* rest = nullptr;
        const int num = getdevnum(a, &rest, nullptr);
        if (driveform(a)) {
            if (!syncnames(a, wait, false)) errmark = true;
        } else if (std::strncmp(a, "Volume{", 7) == 0 || num >= 0) {
            char* r = syncdrive(1, 0, std::strncmp(a, "Volume{", 7) == 0 ? -1 : num, a, wait);
            if (r == nullptr)
                errmark = true;
            else
                ctl_outf("[SYNC] %s\n", r + 4);
        } else if (std::strcmp(a, "all") == 0) {
            // Letters are numbered from 1, so l = 3 gives "C:". Undefined letters are passed over
            // without a message.
            for (int l = 1; l <= 26; ++l) {
                char p[3] = {static_cast<char>('A' + l - 1), ':', '\0'};
                if (!chkdrive(0, l)) continue;
                if (!syncnames(p, wait, true)) errmark = true;
            }
        } else {
            syncusage(argv[0]);
            rc = EX_INVARG;
        }
    }
    if (errmark && rc == 0) rc = EX_INVNAM;
    return rc;
}

int sync_common(int argc, char** argv, bool delayed) {
    if (argc < 2) {
        syncusage(argv[0]);
        return EX_REQARG;
    }
    // syncd passes 0, so the single sleep below covers all names instead of 30 s for each. A
    // failed run returns at once without it.
    int rc = syncall(argc, argv, delayed ? 0 : -1);
    if (delayed && rc == 0) tm_sleep(DELAYED_TICKS);
    return rc;
}

void mountusage(const char* word) {
    ctl_errf("%s: requires 'A-Z: hdisk# partition#' as argument.\n", word);
    ctl_errf(
        "%s: requires 'A-Z: %s# or %s# or %s# or %s# or Volume{}' as argument for "
        "Windows2000/2003/2008/2012.\n",
        word, "\\Vol", "\\Dms", "\\Dmt", "\\Dmr");
    ctl_errf(
        "%s: requires 'A-Z:\\DIR %s# or %s# or %s# or %s# or Volume{}' as argument for "
        "Windows2000/2003/2008/2012.\n",
        word, "\\Vol", "\\Dms", "\\Dmt", "\\Dmr");
}

// The directory a drive-form name mounts on ("X:\dir" or "/dir"); "" for a
// bare letter.
std::string mountdir(const char* name) {
    if (dirform(name)) return name;
    // "X:" and "X:\" both count as bare, and the test order keeps name[3] from being read behind
    // the end of "X:".
    if (name[2] == '\0' || name[3] == '\0') return "";
    const char* t = qrydrive(1, drvletter(name), nullptr);
    if (t == nullptr) return "";
    std::string rest = name + 2;
    for (char& c : rest)
        if (c == '\\') c = '/';
    // With the letter on "/mnt/c", "C:\data\x" becomes "/mnt/c/data/x". A letter on "/"
    // contributes nothing, which avoids a double slash.
    return std::string(t) == "/" ? rest : std::string(t) + rest;
}

}  // namespace

// The checks run before anything changes: the name must be free, the partition must exist, and it
// must not be in use under another name. Only then is the letter defined or the directory mounted,
// and the result is looked up again before success is reported. b is the disk and p the partition
// number.
char* mntdrive(int letter, int b, int p, const char* devtext, const char* name) {
    const std::string dir = mountdir(name);
    const bool bare = drvletter(name) != 0 && dir.empty();
    if (bare && name[2] != '\0' && name[3] != '\0') {
        // A directory below a letter that is not defined.
        ctl_logerrf("ERROR: %s: is undefined on the system.\n", name);
        return nullptr;
    }
    const char* had = bare ? qrydrive(0, letter, nullptr) : qrydrive(0, 0, dir.c_str());
    if (had != nullptr) {
        ctl_logerrf("ERROR: %s is already mountting on %s.\n", name, shortdevname(had));
        return nullptr;
    }
    // A negative p stands for a missing partition number or a volume form, and devns_partpath is
    // then not called. The message shows the device text in that case, else "Harddisk%d
    // Partition%d".
    if (p < 0 || devns_partpath(b, p, vs.mnttarget, sizeof vs.mnttarget) != 0) {
        char check[128];
        checktext(devtext, check, sizeof check);
        if (p >= 0) std::snprintf(check, sizeof check, "Harddisk%d Partition%d", b, p);
        ctl_logerrf("ERROR: %s: is undefined on the system.\n", check);
        return nullptr;
    }
    if (const char* used = phtoldrive(vs.mnttarget)) {
        ctl_logerrf("ERROR: %s is already mountting on %s.\n", shortdevname(vs.mnttarget), used);
        return nullptr;
    }
    // New partitions of the disk are found by reading the disk list again.
    devns_rescan();
    const int ok = bare ? defdosdev(letter, vs.mnttarget) : vol_mount(vs.mnttarget, dir.c_str());
    if (!ok) {
        DG_SETERR(DG_ERR_SYSCALL, "#DefineDosDevice", "mntdrive: '%s' .", name);
        dg_prtclrerr();
        return nullptr;
    }
    // The mount table read earlier is dropped, so the check below does not answer from the state
    // before the mount.
    mntpt_free();
    const bool there = bare ? chkdrive(1, letter) != 0 : mntpt_find(dir.c_str()) != nullptr;
    if (!there) {
        ctl_logerrf("ERROR: %s Could not mount as Harddisk or Filesystem.\n", name);
        if (bare) defdosdev(letter, nullptr);
        return nullptr;
    }
    return vs.mnttarget;
}

// The flush comes first, while the name still leads to its device. A null result keeps the letter
// or mount in place; SYNC_NOTARGET lets the removal go ahead. The pointer returned is the one
// syncdrive gave.
char* umntdrive(int letter, const char* name, int32_t wait) {
    char* r = syncdrive(0, 1, letter, name, wait);
    if (r == nullptr) {
        ctl_logerrf("ERROR: Could not sync LogicalDrive(%s)\n", name);
        return nullptr;
    }
    const std::string dir = mountdir(name);
    int ok;
    if (dir.empty()) {
        ok = defdosdev(letter, nullptr);
    } else {
        // Zero means failure here, the same sense as the result of defdosdev, so one error report
        // serves both branches.
        ok = setioctl(dir.c_str(), VOL_DISMOUNT) != 0;
        mntpt_free();
    }
    if (!ok) {
        DG_SETERR(DG_ERR_SYSCALL, "#DefineDosDevice", "umntdrive: '%s' .", name);
        dg_prtclrerr();
        return nullptr;
    }
    return r;
}

int xcmd_sync(const char*, int argc, char** argv) {
    return sync_common(argc, argv, false);
}

int xcmd_syncd(const char*, int argc, char** argv) {
    return sync_common(argc, argv, true);
}

int xcmd_mount(const char*, int argc, char** argv) {
    if (argc == 1) {
        showharddisk(1, 1, 26);
        return 0;
    }
    if (argc < 3) {
        mountusage(argv[0]);
        return EX_REQARG;
    }
    if (!driveform(argv[1])) {
        ctl_errf("%s: requires 'A-Z:' or 'A-Z:\\DIR' as argument.\n", argv[0]);
        return EX_INVARG;
    }
    const char* dev = argv[2];
    // A volume form leaves both at -1, and mntdrive then refuses it as undefined, naming the text
    // checktext builds.
    int b = -1, p = -1;
    if (!isvolume(dev)) {
        const char* rest = nullptr;
        b = getdevnum(dev, &rest, nullptr);
        if (b < 0) {
            ctl_errf("%s: requires 'hdisk#(0-N)' as argument.\n", argv[0]);
            ctl_errf(
                "%s: requires '%s# or %s# or %s# or %s# or Volume{}' as argument for "
                "Windows2000/2003/2008/2012.\n",
                argv[0], "\\Vol", "\\Dms", "\\Dmt", "\\Dmr");
            return EX_INVARG;
        }
        const char* r2 = nullptr;
        // The partition may follow the disk number in the same word or come as the next argument.
        // For "C: 3 1" the disk is 3 and, when nothing usable follows the 3, the partition is 1
        // from argv[3].
        if (rest != nullptr) p = getdevnum(rest, &r2, nullptr);
        if (p < 0 && argc > 3) p = getdevnum(argv[3], &r2, nullptr);
    }
    char* t = mntdrive(drvletter(argv[1]), b, p, dev, argv[1]);
    if (t == nullptr) return EX_INVNAM;
    ctl_outf("%s <+> %s\n", argv[1], shortdevname(t));
    return 0;
}

namespace {

int umount_common(int argc, char** argv, int32_t wait) {
    // The count is tested first, so argv[1] is only read when it exists; the return code below
    // tells the two cases apart.
    if (argc < 2 || !driveform(argv[1])) {
        ctl_errf("%s: requires 'A-Z:' or 'A-Z:\\DIR' as argument.\n", argv[0]);
        return argc < 2 ? EX_REQARG : EX_INVARG;
    }
    char* r = umntdrive(drvletter(argv[1]), argv[1], wait);
    if (r == nullptr) return EX_INVNAM;
    // SYNC_NOTARGET is recognised by its address and must be sorted out before shortdevname, as it
    // names no device.
    ctl_outf("%s <-> %s\n", argv[1],
             r == SYNC_NOTARGET ? "Unmounted forcibly because of a lack of file system"
                                : shortdevname(r));
    return 0;
}

}  // namespace

int xcmd_umount(const char*, int argc, char** argv) {
    return umount_common(argc, argv, -1);
}

int xcmd_umountd(const char*, int argc, char** argv) {
    return umount_common(argc, argv, DELAYED_TICKS);
}
