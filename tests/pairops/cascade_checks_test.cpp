// Record copy and checks of a cascaded create, on contexts made by hand.
#include "pairops/cascade_checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pairops/consistency_checks.h"
#include "protocol/exit_codes.h"
#include "tests/pairops/pairops_fixture.h"
#include "tests/support/log_capture.h"

namespace {

// Views a record as raw bytes, so that the copy can be checked by table offset. The parameter is
// not const, which is why the saved const record needs a cast further down.
uint8_t* bytes(pairside& p) {
    return reinterpret_cast<uint8_t*>(&p);
}

// Every byte of p a nonzero value of its own position (texts unterminated).
void fillpattern(pairside& p, uint8_t salt) {
    // The modulus keeps each value within 1 to 251, so no byte is zero and no text field ends
    // early. Byte 0 becomes 8 with salt 7 and 100 with salt 99, and two records filled with these
    // salts differ at each position.
    for (size_t k = 0; k < sizeof p; ++k) bytes(p)[k] = static_cast<uint8_t>((k + salt) % 251 + 1);
}

// The one line logged (behind the log's time prefix), or "" for none.
std::string logged(const std::string& log) {
    // Cuts at the first "- ", so anything logged after the first message stays in the result and
    // makes an exact comparison fail. A log without that mark comes back whole.
    const size_t p = log.find("- ");
    return p == std::string::npos ? log : log.substr(p + 2);
}

}  // namespace

// The copy goes from B's remote record to A's local record of the same index. Index 1 is used so
// that device 0 can show a write to the wrong element.
TEST(pairgrp_copyrdev, EveryListedFieldAndNothingElse) {
    handgrp a(2), b(2);
    fillpattern(b.r(1), 7);
    // A uniform fill in the target makes bytes that the copy skips recognisable, while A's remote
    // record gets a salt of its own so that it cannot be confused with B's.
    memset(&a.l(1), 0xEE, sizeof(pairside));
    fillpattern(a.r(1), 99);
    // These snapshots have to be taken before the call, since the checks below compare against
    // them.
    const pairside aremote = a.r(1);
    const pairside alocal = a.l(1);
    const pairdev adev0 = a.devs[0];

    ASSERT_EQ(pairgrp_copyrdev(&a.g, &b.g, 1), 0);

    // Collects the bytes claimed by a table row. What stays false is what the copy must not touch,
    // so a new row in the table moves its bytes from one check to the other without a change here.
    std::vector<bool> covered(sizeof(pairside), false);
    const uint8_t* from = bytes(b.r(1));
    const uint8_t* to = bytes(a.l(1));
    for (size_t k = 0; k < copyrdev_rows; ++k) {
        const copyrdev_row& r = copyrdev_tbl[k];
        SCOPED_TRACE(r.name);
        for (size_t n = r.off; n < r.off + r.len; ++n) covered[n] = true;
        // texts are cut one short of their field and terminated
        const size_t same = r.how == CRD_TEXT ? r.len - 1 : r.len;
        EXPECT_EQ(memcmp(to + r.off, from + r.off, same), 0);
        // The source pattern holds no zero, so a terminator in the last byte can only come from
        // the copy itself.
        if (r.how == CRD_TEXT) {
            EXPECT_EQ(to[r.off + r.len - 1], 0);
        }
    }
    // the fields the copy leaves out (journal, pool, sequence, sync-point
    // areas, scratch values, saved MU, create mark) keep A's own values
    size_t untouched = 0;
    for (size_t n = 0; n < sizeof(pairside); ++n) {
        if (covered[n]) continue;
        ++untouched;
        ASSERT_EQ(to[n], bytes(const_cast<pairside&>(alocal))[n]) << "byte " << n;
    }
    // This is a lower bound, because other fields are left out too. It fails if the table grows to
    // cover so much that the loop above hardly checks anything.
    EXPECT_GE(untouched, sizeof alocal.ctqm + sizeof alocal.jnlinfo + sizeof alocal.seqdata);
    EXPECT_EQ(memcmp(&a.r(1), &aremote, sizeof aremote), 0);
    EXPECT_EQ(memcmp(&a.devs[0], &adev0, sizeof adev0), 0);
}

// Text fields lose what does not fit beside the terminator: 13 product characters become 12, 40
// name characters 31 and 70 become 63. The identity travels whole or not at all, depending on its
// first byte.
TEST(pairgrp_copyrdev, TextsCutAndIdentitiesOnlyWhenSet) {
    struct row {
        const char* name;
        std::string product, peer, peer3, sp168;
        bool idset;
        std::string wantproduct, wantpeer, wantpeer3;
    } rows[] = {
        {"13-character product, 40-character name", "ABCDEFGHIJKLM", std::string(40, 'n'),
         std::string(70, 'p'), "abc", true, "ABCDEFGHIJKL", std::string(31, 'n'),
         std::string(63, 'p')},
        {"short texts stay whole", "OPEN-V", "G2", "dev", "", false, "OPEN-V", "G2", "dev"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        handgrp a(1), b(1);
        pairside& f = b.r(0);
        // The length is capped at the field, so a long text fills it completely and leaves the
        // source without a terminator. The copy must not rely on finding one.
        memcpy(f.sp60, r.product.data(), std::min(r.product.size(), sizeof f.sp60));
        memcpy(f.peer1, r.peer.data(), std::min(r.peer.size(), sizeof f.peer1));
        memcpy(f.peer2, r.peer.data(), std::min(r.peer.size(), sizeof f.peer2));
        memcpy(f.peer3, r.peer3.data(), std::min(r.peer3.size(), sizeof f.peer3));
        memcpy(f.sp168, r.sp168.c_str(), r.sp168.size() + 1);
        f.sp168[10] = 'x';  // behind the terminator: not copied
        // With the target full of 'z', the zeros expected behind the copied text must have been
        // written by the copy. For "abc" that means bytes 3 to the end, including byte 10, where
        // the source holds 'x'.
        memset(a.l(0).sp168, 'z', sizeof a.l(0).sp168);
        // A marker that must survive in the row whose source identity has a zero first byte.
        memset(a.l(0).id1, 0x55, PAIRDEV_IDSZ);
        if (r.idset) f.id1[0] = 0x31, f.id1[13] = 0x39;
        f.id1[5] = 0x42;  // with the first byte clear, the rest must not travel

        pairgrp_copyrdev(&a.g, &b.g, 0);

        EXPECT_EQ(std::string(a.l(0).sp60), r.wantproduct);
        EXPECT_EQ(std::string(a.l(0).peer1), r.wantpeer);
        EXPECT_EQ(std::string(a.l(0).peer2), r.wantpeer);
        EXPECT_EQ(std::string(a.l(0).peer3), r.wantpeer3);
        EXPECT_EQ(std::string(a.l(0).sp168), r.sp168);
        for (size_t k = r.sp168.size(); k < sizeof a.l(0).sp168; ++k)
            ASSERT_EQ(a.l(0).sp168[k], 0) << k;
        if (r.idset) {
            EXPECT_EQ(memcmp(a.l(0).id1, f.id1, PAIRDEV_IDSZ), 0);
        } else {
            for (uint8_t c : a.l(0).id1) ASSERT_EQ(c, 0x55);
        }
    }
}

TEST(cascade_checks, SimplexCascadeVolumePassesWithoutComparing) {
    handgrp h(1);
    // -1 means that no reference is set yet, neither from an earlier volume nor from the context
    // id in the next line.
    h.g.pg_refctg = h.g.pg_refkind = -1;
    h.g.pg_side[PS_L].ctgid = -1;
    h.req.rq_fence = FENCE_ASYNC;
    // everything that would fail on a paired volume
    h.l(0).stat = 0;
    h.l(0).voltype = VOLTYPE_PVOL;
    h.r(0).voltype = VOLTYPE_SVOL;
    h.l(0).fence = FENCE_DATA;
    // As the first paired volume, CTG 9 would not be refused but would become the reference for
    // later volumes. Hence the checks below that both references are still -1.
    h.l(0).ctg = 9;
    logcap cap;
    EXPECT_EQ(chk_voltype_cas(&h.g, 0), 0);
    EXPECT_EQ(chk_fence_cas(&h.g, 0), 0);
    EXPECT_EQ(chk_ctgid_cas(&h.g, 0), 0);
    EXPECT_EQ(h.g.pg_refctg, -1);
    EXPECT_EQ(h.g.pg_refkind, -1);
    EXPECT_EQ(cap.log, "");
}

// Of the type combinations here only a local P-VOL opposite a remote S-VOL is refused; two S-VOLs
// pass. The fence of the local volume is compared with the requested one, and the message gives
// the volume's own first.
TEST(cascade_checks, PairedCascadeVolume) {
    struct row {
        const char* name;
        int (*check)(pairgrp*, int);
        int32_t lvol, rvol, lfence;
        int want;
        const char* line;
    } rows[] = {
        {"S-VOL against anything", chk_voltype_cas, VOLTYPE_SVOL, VOLTYPE_SVOL, 4, 0, ""},
        {"P-VOL against a remote P-VOL", chk_voltype_cas, VOLTYPE_PVOL, VOLTYPE_PVOL, 4, 0, ""},
        {"P-VOL against a remote S-VOL", chk_voltype_cas, VOLTYPE_PVOL, VOLTYPE_SVOL, 4, EX_INCSTG,
         "[twinshed] Inconsist of volume type and descibed option: devname:cdev1, "
         "local(remote2) voltype :P-VOL, remote voltype :S-VOL\n"},
        {"fence as asked", chk_fence_cas, VOLTYPE_SVOL, VOLTYPE_PVOL, FENCE_ASYNC, 0, ""},
        {"fence other than asked", chk_fence_cas, VOLTYPE_SVOL, VOLTYPE_PVOL, FENCE_DATA, EX_INCSTG,
         "[twinshed] Inconsist of disk fencelevel and described fencelevel: devname:cdev1, "
         "fencelevel: DATA  , other fencelevel:ASYNC \n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        handgrp h(1);
        h.g.pg_cmd = "twinshed";
        h.req.rq_fence = FENCE_ASYNC;
        strcpy(h.l(0).peer2, "cdev1");
        // A nonzero status makes the volume count as paired; with 0 the checks would return before
        // comparing.
        h.l(0).stat = 2;
        h.l(0).voltype = r.lvol;
        h.r(0).voltype = r.rvol;
        h.l(0).fence = r.lfence;
        logcap cap;
        EXPECT_EQ(r.check(&h.g, 0), r.want);
        EXPECT_EQ(logged(cap.log), r.line);
    }
}

// The reference lives in the group and carries over from call to call, so the order of the volumes
// matters. In "CTG differs" c1 is simplex and skipped, c2 sets the reference to 5, and c3 with 6
// fails against it.
TEST(cascade_checks, CtgidFollowsTheFirstPairedVolume) {
    struct dev {
        int32_t stat;
        uint8_t attr, ctg;
    };
    struct row {
        const char* name;
        int32_t ctxid;  // pg_lctgid
        dev d[3];
        int want[3];
        const char* line;
    } rows[] = {
        {"same CTG and kind", -1, {{2, 0x80, 4}, {0, 0, 9}, {2, 0x80, 4}}, {0, 0, 0}, ""},
        {"kind differs",
         -1,
         {{2, 0x80, 4}, {2, 0x01, 4}, {0, 0, 0}},
         {0, EX_ENQVOL, 0},
         "local:[twinshed] Inconsist of volume type (ASYNC/YJ/SYNC-CTG/SYNC(no CTGID))in "
         "devname[c2]\n"},
        {"CTG differs",
         -1,
         {{0, 0, 0}, {3, 0x80, 5}, {3, 0x80, 6}},
         {0, 0, EX_ENQCTG},
         "local:[twinshed] Inconsist of CTGID[6] in devname[c3] with 5\n"},
        {"context id is the reference",
         7,
         {{2, 0x80, 5}, {0, 0, 0}, {0, 0, 0}},
         {EX_ENQCTG, 0, 0},
         "local:[twinshed] Inconsist of CTGID[5] in devname[c1] with 7\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        handgrp h(3);
        h.g.pg_cmd = "twinshed";
        h.g.pg_refctg = h.g.pg_refkind = -1;
        // A context id other than -1 is the reference from the start, so even the first paired
        // volume can fail: 5 against 7 in the last row.
        h.g.pg_side[PS_L].ctgid = r.ctxid;
        logcap cap;
        // All three volumes go through the same group without a reset. The loop continues after a
        // failure, and the volumes behind it must still give their own result.
        for (int i = 0; i < 3; ++i) {
            snprintf(h.l(i).peer2, sizeof h.l(i).peer2, "c%d", i + 1);
            h.l(i).stat = r.d[i].stat;
            h.l(i).attr = r.d[i].attr;
            h.l(i).ctg = r.d[i].ctg;
            EXPECT_EQ(chk_ctgid_cas(&h.g, i), r.want[i]) << i;
        }
        EXPECT_EQ(logged(cap.log), r.line);
    }
}

// Capacities decide when both sides have one: the first row passes although products and counts
// differ. If either is all zero, product and count must both match, as in the third row, where
// only the remote side has a capacity.
TEST(cascade_checks, VolumeSizeByCapacityElseByProductAndCount) {
    struct row {
        const char* name;
        // Six bytes, big-endian: two for the high part and four for the low part, logged in hex.
        // {0, 2, 0, 0, 1, 0} appears as 2:100.
        uint8_t lcap[6], rcap[6];
        const char *lprod, *rprod;
        uint16_t lcnt, rcnt;
        int want;
        const char* line;
    } rows[] = {
        {"equal capacities", {0, 1, 0, 0, 0, 9}, {0, 1, 0, 0, 0, 9}, "A", "B", 1, 2, 0, ""},
        {"different capacities",
         {0, 1, 0, 0, 0, 9},
         {0, 2, 0, 0, 1, 0},
         "A",
         "A",
         1,
         1,
         EX_ENQSIZ,
         "[twinshed] Inconsist of volume size between local and remote: devname:cdev, "
         "localsize(1:9), remotesize(2:100)\n"},
        {"one without capacity, same product and count",
         {},
         {0, 2, 0, 0, 0, 1},
         "OPEN-V",
         "OPEN-V",
         2,
         2,
         0,
         ""},
        {"products agree in 12 characters", {}, {}, "OPEN-V-CVS-1", "OPEN-V-CVS-1", 1, 1, 0, ""},
        {"different product",
         {},
         {},
         "OPEN-V",
         "OPEN-3",
         1,
         1,
         EX_ENQSIZ,
         "[twinshed] Inconsist of volume size between local and remote: devname:cdev, "
         "local:OPEN-V*1, remote:OPEN-3*1\n"},
        {"different count",
         {0, 0, 0, 0, 0, 0},
         {},
         "OPEN-V",
         "OPEN-V",
         1,
         2,
         EX_ENQSIZ,
         "[twinshed] Inconsist of volume size between local and remote: devname:cdev, "
         "local:OPEN-V*1, remote:OPEN-V*2\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        handgrp h(1);
        h.g.pg_cmd = "twinshed";
        // The two names differ on purpose: the expected messages show "cdev", the name from the
        // side record, and not the device's own name.
        strcpy(h.devs[0].pd_name, "dev1");
        strcpy(h.l(0).peer2, "cdev");
        // Offset 274 of the LDEV information is where the check reads the capacity.
        memcpy(h.l(0).ldev + 274, r.lcap, 6);
        memcpy(h.r(0).ldev + 274, r.rcap, 6);
        strcpy(h.l(0).sp60, r.lprod);
        strcpy(h.r(0).sp60, r.rprod);
        // Only the low byte of the count is written, so a row cannot use a count above 255.
        h.l(0).ldev[1] = static_cast<uint8_t>(r.lcnt);
        h.r(0).ldev[1] = static_cast<uint8_t>(r.rcnt);
        logcap cap;
        EXPECT_EQ(chk_volsize_cas(&h.g, 0), r.want);
        EXPECT_EQ(logged(cap.log), r.line);
    }
}

// The limit is exclusive: with a limit of 4, MU 3 passes and MU 4 fails. For a remote copy without
// a journal, MU 1 is refused even though it is below the limit, while local-copy MU 2 needs no
// journal.
TEST(cascade_checks, MuNumberOfTheRemoteVolume) {
    struct row {
        const char* name;
        uint8_t mode, jnl;
        int32_t mun;
        uint8_t maxrc, maxlc;
        int want;
        const char* line;
    } rows[] = {
        {"remote-copy MU one below the limit", 0, 1, 3, 4, 0, 0, ""},
        {"remote-copy MU at the limit", 0, 1, 4, 4, 0, EX_INVMUN,
         "[twinshed] Invalid muno(4) is used in remote devname(cdev).\n"},
        {"journal-less MU 1", 0, 0, 1, 4, 0, EX_INVMUN,
         "[twinshed] Muno(1) is used without -jp/-js options in devname(cdev).\n"},
        {"journal-less MU 0", 0, 0, 0, 4, 0, 0, ""},
        {"local-copy MU below the limit", 1, 0, 2, 0, 3, 0, ""},
        {"local-copy MU at the limit", 1, 0, 3, 9, 3, EX_INVMUN,
         "[twinshed] Invalid muno(3) is used in remote devname(cdev).\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        handgrp h(1);
        h.g.pg_cmd = "twinshed";
        // The mode picks the limit, 0 the remote-copy one and 1 the local-copy one. The local-copy
        // rows give the other limit a value that would reverse the result: MU 3 fails at 3 but
        // would pass under 9.
        h.devs[0].pd_mode = r.mode;
        // The name is set on the remote record here, unlike in the tests above, because this check
        // reports the remote volume.
        strcpy(h.r(0).peer2, "cdev");
        h.r(0).jnl = r.jnl;
        h.r(0).mun = r.mun;
        h.r(0).maxmu_rc = r.maxrc;
        h.r(0).maxmu_lc = r.maxlc;
        logcap cap;
        EXPECT_EQ(chk_muno_cas(&h.g, 0), r.want);
        EXPECT_EQ(logged(cap.log), r.line);
    }
}
