// The rules of the split, delete, split-without-wait and create-with-split
// routines.
#include "front/groups/operation_rules.h"

#include <iterator>

#include "pairops/consistency_checks.h"
#include "protocol/exit_codes.h"

namespace {

// adm_bits sets bit n for each value n listed, so adm_bits({1, 2}) is 0x6. A field left out of a
// table row is zero and sets no condition, which is how a table can end in a row that takes all
// remaining devices. The order of rows is part of the rules: moving a broad row up takes cases
// away from the narrower ones below it.
constexpr uint32_t P = adm_bits({VOLTYPE_PVOL});
// Needs no status test beside it to keep simplex volumes out, because those decode as P-VOL.
constexpr uint32_t S = adm_bits({VOLTYPE_SVOL});
// Every volume type but S-VOL. split_rb_remote uses it to refuse a device whose remote side is not
// an S-VOL, after split_device has found that the local side is not one either.
constexpr uint32_t NOTS = adm_bits({VOLTYPE_PVOL, VOLTYPE_SMPL}) | ADM_VTOTHER;
// Any status but 0, which is simplex. Rows that look for a real P-VOL combine it with P; without
// it a simplex volume would match as one, and a delete would be sent to a side that has no pair.
constexpr uint32_t PAIRED = adm_except({0});
// The delete from the P-VOL side. With a simplex local volume and a paired remote S-VOL, no row of
// delete_twosided finds a paired P-VOL, so the device is refused.
constexpr uint32_t T8 = adm_bits({8});
// The delete from the S-VOL side. The same device, local status 0 and a paired remote S-VOL, gets
// ADA_REMOTE here, as one paired side is enough.
constexpr uint32_t T9 = adm_bits({9});
// split_device makes this type local-only, so its rows stand in split_localonly. They come after
// the simplex and S-VOL refusals because the second accepts any status, and before the mscas rows,
// which therefore do not apply to it.
constexpr uint32_t T13 = adm_bits({13});
// This type is aimed at the S-VOL: in split_twosided it proceeds on a remote S-VOL, while a paired
// remote P-VOL counts as nothing to do.
constexpr uint32_t T16 = adm_bits({16});
// The split types other than 16. A new split type has to be added here or to T16, or the rows that
// tell the two apart will pass it by.
constexpr uint32_t NOT16 = adm_bits({5, 6, 7, 13, 17, 23, 25});
// The types that may not split a pair still in COPY (1). split_localonly refuses them with a text
// of its own; in split_twosided they find no proceeding row for that status and fall to the last
// one.
constexpr uint32_t SPLITP = adm_bits({5, 25});
// The other split types, which may split a P-VOL in COPY. Together with SPLITP it must list each
// split type exactly once.
constexpr uint32_t NOTSPLITP = adm_bits({6, 7, 13, 16, 17, 23});

// The codes are held in eight bits, so a code below -128 would not keep its value.
constexpr int8_t UNWOPT = EX_UNWOPT, INVVOL = EX_INVVOL, INVSTP = EX_INVSTP;

// Takes the command name alone, while the texts below take the command name and then the device
// name. The conversions must keep that order and stay strings.
constexpr const char* MIGRATION =
    "[%s] twinsever (except for twinsever -S) is not allowed in VolumeMigration(Orvaning).\n";
// Tied to status 0, not to the volume type, and placed before the rows that send a split, since a
// simplex volume would otherwise pass for a P-VOL.
constexpr const char* LSIMPLEX =
    "[%s] local volume of %s is SIMPLEX though local twinsever is selected.\n";
// The local-only rows after this refusal no longer test the volume type; they rely on it having
// removed the S-VOLs.
constexpr const char* LSVOL =
    "[%s] local volume of %s is SVOL though local twinsever is selected.\n";
// For the statuses that no earlier row took. Which ones remain differs: status 3 is already done
// in split_localonly and createsplit_localonly, but lsplit_localonly splits it again.
constexpr const char* LNOTFOR = "[%s] local status of %s is not for twinsever.\n";
// Its rows test for status 0 although the text speaks of the type. In split_twosided they follow
// the rows for finished P-VOLs, so a remote P-VOL in status 3 with a simplex local side is passed
// over, not refused, unless mscas is asked for.
constexpr const char* LVSIMPLEX = "[%s] local voltype is SIMPLEX: devname %s\n";
// Once both simplex refusals are past, neither side has status 0, so a P-VOL type in the rows
// below means a paired volume.
constexpr const char* RVSIMPLEX = "[%s] remote voltype is SIMPLEX: devname %s\n";
// Shared by the first and last rows of split_rb_local: statuses 0, 1 and 2 are refused at the top,
// and whatever is not 3, 4, 7 or 15 at the bottom.
constexpr const char* RBLOCAL = "[%s] local status of %s is not for twinsever -RB.\n";

}  // namespace

// One table: its rows, and the table that names them.
#define TABLE(name, ...)                                    \
    static constexpr adm_row name##_rows[] = {__VA_ARGS__}; \
    const adm_table name{name##_rows, std::size(name##_rows)};

// A simplex volume decodes as a P-VOL: its status is judged before its type,
// so that a volume that became simplex is refused, never taken as done.
TABLE(split_swapsuspend,
      {.lstat = adm_bits({0}),
       .act = ADA_REFUSE,
       .code = INVVOL,
       .msg = ADM_TEXT,
       .text = "[%s] local volume of %s is SIMPLEX though local swapsuspend is selected.\n"},
      {.lvol = P, .act = ADA_NONE}, {.lstat = adm_bits({15}), .act = ADA_NONE},
      {.lstat = adm_bits({2, 3, 4, 6, 7}), .act = ADA_LOCAL},
      {.act = ADA_REFUSE,
       .code = INVSTP,
       .msg = ADM_TEXT,
       .text = "[%s] local status of %s is not for twinsever -RS.\n"})

TABLE(split_rb_local,
      {.lstat = adm_bits({0, 1, 2}),
       .act = ADA_REFUSE,
       .code = INVSTP,
       .msg = ADM_TEXT,
       .text = RBLOCAL},
      {.lstat = adm_bits({3, 4, 7}), .act = ADA_NONE}, {.lstat = adm_bits({15}), .act = ADA_LOCAL},
      {.act = ADA_REFUSE, .code = INVSTP, .msg = ADM_TEXT, .text = RBLOCAL})

TABLE(
    split_rb_remote,
    {.need = ADC_MIGRATION, .act = ADA_REFUSE, .code = UNWOPT, .msg = ADM_TEXT, .text = MIGRATION},
    {.rvol = NOTS,
     .act = ADA_REFUSE,
     .code = INVSTP,
     .msg = ADM_TEXT,
     .text = "[%s] local & remote volume-type of %s is not for twinsever -RB.\n"},
    {.rstat = adm_bits({3, 4, 7}), .act = ADA_NONE}, {.rstat = adm_bits({15}), .act = ADA_REMOTE},
    {.act = ADA_REFUSE,
     .code = INVSTP,
     .msg = ADM_TEXT,
     .text = "[%s] remote status of %s is not for twinsever -RB.\n"})

TABLE(
    split_localonly,
    {.need = ADC_MIGRATION, .act = ADA_REFUSE, .code = UNWOPT, .msg = ADM_TEXT, .text = MIGRATION},
    {.lstat = adm_bits({0}), .act = ADA_REFUSE, .code = INVVOL, .msg = ADM_TEXT, .text = LSIMPLEX},
    {.lvol = S, .act = ADA_REFUSE, .code = INVVOL, .msg = ADM_TEXT, .text = LSVOL},
    {.types = T13, .lstat = adm_bits({1}), .act = ADA_NONE}, {.types = T13, .act = ADA_LOCAL},
    {.need = ADC_MSCAS | ADC_LNOTASYNC,
     .act = ADA_REFUSE,
     .code = INVSTP,
     .msg = ADM_TEXT,
     .text = "[%s] local volume of %s is not ASYNC volume though twinsever -mscas is selected.\n"},
    {.lstat = adm_except({2}),
     .need = ADC_MSCAS,
     .act = ADA_REFUSE,
     .code = INVSTP,
     .msg = ADM_TEXT,
     .text = "[%s] local volume status of %s is not PAIR though twinsever -mscas is selected.\n"},
    {.types = SPLITP,
     .lstat = adm_bits({1}),
     .act = ADA_REFUSE,
     .code = INVSTP,
     .msg = ADM_TEXT,
     .text = "[%s] local volume of %s is COPY though local -P is selected.\n"},
    {.lstat = adm_bits({1, 2}), .act = ADA_LOCAL}, {.lstat = adm_bits({3, 4}), .act = ADA_NONE},
    {.act = ADA_REFUSE, .code = INVSTP, .msg = ADM_TEXT, .text = LNOTFOR})

TABLE(
    split_twosided,
    {.need = ADC_MIGRATION, .act = ADA_REFUSE, .code = UNWOPT, .msg = ADM_TEXT, .text = MIGRATION},
    // a P-VOL already split or suspended by an error
    {.types = NOT16,
     .lvol = P,
     .lstat = adm_bits({3, 4}),
     .need = ADC_MSCAS,
     .act = ADA_REFUSE,
     .code = INVSTP,
     .msg = ADM_TEXT,
     .text = "[%s] Primary volume status of %s is PSUS/PSUE though twinsever -mscas is "
             "selected.\n"},
    {.types = NOT16,
     .rvol = P,
     .rstat = adm_bits({3, 4}),
     .need = ADC_MSCAS,
     .act = ADA_REFUSE,
     .code = INVSTP,
     .msg = ADM_TEXT,
     .text = "[%s] Primary volume status of %s is PSUS/PSUE though twinsever -mscas is "
             "selected.\n"},
    {.types = NOT16, .lvol = P, .lstat = adm_bits({3, 4}), .act = ADA_NONE},
    {.types = NOT16, .rvol = P, .rstat = adm_bits({3, 4}), .act = ADA_NONE},
    {.types = T16, .rvol = S, .rstat = adm_bits({15}), .act = ADA_NONE},
    {.types = T16, .rvol = P, .rstat = PAIRED, .act = ADA_NONE},
    {.lstat = adm_bits({0}), .act = ADA_REFUSE, .code = INVSTP, .msg = ADM_TEXT, .text = LVSIMPLEX},
    {.rstat = adm_bits({0}), .act = ADA_REFUSE, .code = INVSTP, .msg = ADM_TEXT, .text = RVSIMPLEX},
    {.need = ADC_SAMEVOL, .act = ADA_REFUSE, .code = INVSTP, .msg = ADM_DETAIL},
    {.types = NOT16,
     .lstat = adm_bits({15, 4, 6}),
     .act = ADA_REFUSE,
     .code = INVSTP,
     .msg = ADM_DETAIL},
    {.types = NOT16,
     .rstat = adm_bits({15, 4, 6}),
     .act = ADA_REFUSE,
     .code = INVSTP,
     .msg = ADM_DETAIL},
    {.types = T16, .lstat = adm_bits({1}), .act = ADA_REFUSE, .code = INVSTP, .msg = ADM_DETAIL},
    // what can be split
    {.types = NOT16, .lvol = P, .lstat = adm_bits({2}), .act = ADA_PROCEED},
    {.rvol = P, .rstat = adm_bits({2}), .act = ADA_PROCEED},
    {.types = NOTSPLITP, .lvol = P, .lstat = adm_bits({1}), .act = ADA_PROCEED},
    {.types = NOTSPLITP, .rvol = P, .rstat = adm_bits({1}), .act = ADA_PROCEED},
    {.types = T16, .rvol = S, .rstat = adm_bits({7, 2, 4, 6}), .act = ADA_PROCEED},
    {.act = ADA_REFUSE, .code = INVSTP, .msg = ADM_DETAIL})

TABLE(delete_localside, {.lstat = adm_bits({0}), .act = ADA_NONE},
      {.types = T8, .lvol = P, .act = ADA_LOCAL}, {.types = T9, .lvol = S, .act = ADA_LOCAL},
      {.act = ADA_REFUSE, .code = INVVOL, .msg = ADM_DELLOCAL})

TABLE(delete_twosided,
      {.lstat = PAIRED,
       .rstat = PAIRED,
       .need = ADC_SAMEVOL,
       .act = ADA_REFUSE,
       .code = INVSTP,
       .msg = ADM_SAMEVOL},
      {.types = T8, .lstat = adm_bits({0}), .rstat = adm_bits({0}), .act = ADA_NONE},
      {.types = T9, .lvol = P, .lstat = PAIRED, .rstat = adm_bits({0}), .act = ADA_NONE},
      {.types = T9, .lstat = adm_bits({0}), .rstat = adm_bits({0}), .act = ADA_NONE},
      {.types = T9, .lstat = adm_bits({0}), .rvol = P, .rstat = PAIRED, .act = ADA_NONE},
      // -S: from the side of the paired P-VOL, and only when there is one
      {.types = T8, .lvol = P, .lstat = PAIRED, .act = ADA_LOCAL},
      {.types = T8, .rvol = P, .rstat = PAIRED, .act = ADA_REMOTE},
      {.types = T8,
       .act = ADA_REFUSE,
       .code = INVSTP,
       .msg = ADM_TEXT,
       .text = "[%s]  ERROR : PVOL doesn't exist but SVOL does in %s although twinsever -S is "
               "selected.\n"},
      // -R: from the side of the paired S-VOL, or the one paired side
      {.types = T9, .lstat = PAIRED, .rstat = adm_bits({0}), .act = ADA_LOCAL},
      {.types = T9, .lvol = S, .lstat = PAIRED, .act = ADA_LOCAL},
      {.types = T9, .lstat = adm_bits({0}), .rstat = PAIRED, .act = ADA_REMOTE},
      {.types = T9, .rvol = S, .rstat = PAIRED, .act = ADA_REMOTE},
      {.act = ADA_NONE, .msg = ADM_TEXT, .text = "No action in this command\n"})

TABLE(
    lsplit_localonly,
    {.need = ADC_MIGRATION, .act = ADA_REFUSE, .code = UNWOPT, .msg = ADM_TEXT, .text = MIGRATION},
    {.lstat = adm_bits({0}), .act = ADA_REFUSE, .code = INVVOL, .msg = ADM_TEXT, .text = LSIMPLEX},
    {.lvol = S, .act = ADA_REFUSE, .code = INVVOL, .msg = ADM_TEXT, .text = LSVOL},
    {.lstat = adm_bits({1, 2, 3}), .act = ADA_LOCAL}, {.lstat = adm_bits({4}), .act = ADA_NONE},
    {.act = ADA_REFUSE, .code = INVSTP, .msg = ADM_TEXT, .text = LNOTFOR})

TABLE(
    lsplit_twosided,
    {.need = ADC_MIGRATION, .act = ADA_REFUSE, .code = UNWOPT, .msg = ADM_TEXT, .text = MIGRATION},
    {.lvol = P, .lstat = adm_bits({4}), .act = ADA_NONE},
    {.rvol = P, .rstat = adm_bits({4}), .act = ADA_NONE},
    {.lstat = adm_bits({0}), .act = ADA_REFUSE, .code = INVSTP, .msg = ADM_TEXT, .text = LVSIMPLEX},
    {.rstat = adm_bits({0}), .act = ADA_REFUSE, .code = INVSTP, .msg = ADM_TEXT, .text = RVSIMPLEX},
    {.need = ADC_SAMEVOL, .act = ADA_REFUSE, .code = INVSTP, .msg = ADM_DETAIL},
    {.lstat = adm_bits({4, 6}), .act = ADA_REFUSE, .code = INVSTP, .msg = ADM_DETAIL},
    {.rstat = adm_bits({4, 6}), .act = ADA_REFUSE, .code = INVSTP, .msg = ADM_DETAIL},
    // a P-VOL already split (PSUS) is split again
    {.lvol = P, .lstat = adm_bits({1, 2, 3}), .act = ADA_LOCAL},
    {.rvol = P, .rstat = adm_bits({1, 2, 3}), .act = ADA_REMOTE},
    {.act = ADA_REFUSE, .code = INVSTP, .msg = ADM_DETAIL})

TABLE(
    createsplit_localonly,
    {.need = ADC_MIGRATION, .act = ADA_REFUSE, .code = UNWOPT, .msg = ADM_TEXT, .text = MIGRATION},
    {.lstat = adm_bits({0}), .act = ADA_REFUSE, .code = INVVOL, .msg = ADM_TEXT, .text = LSIMPLEX},
    {.lvol = S, .act = ADA_REFUSE, .code = INVVOL, .msg = ADM_TEXT, .text = LSVOL},
    {.lstat = adm_bits({1, 2}), .act = ADA_LOCAL}, {.lstat = adm_bits({3, 4}), .act = ADA_NONE},
    {.act = ADA_REFUSE, .code = INVSTP, .msg = ADM_TEXT, .text = LNOTFOR})

TABLE(createsplit_twosided,
      {.need = ADC_MIGRATION,
       .act = ADA_REFUSE,
       .code = UNWOPT,
       .msg = ADM_TEXT,
       .text = "[%s] twinsever (except for twinsever -S) and twinform -split are not allowed in "
               "VolumeMigration(Orvaning).\n"},
      // a P-VOL already split: nothing to do, unless a create "-split" finds a one-sided pair
      {.lvol = P, .lstat = adm_bits({3, 4}), .refuse = ADC_PRIMARY, .act = ADA_NONE},
      {.rvol = P, .rstat = adm_bits({3, 4}), .refuse = ADC_PRIMARY, .act = ADA_NONE},
      {.lvol = P,
       .lstat = adm_bits({3, 4}),
       .rstat = adm_bits({0}),
       .need = ADC_PRIMARY,
       .act = ADA_REFUSE,
       .code = INVSTP,
       .msg = ADM_TEXT,
       .text = "[%s] : devname(%s) is PSUS-SMPL, and not for twinform -split.\n"},
      {.lstat = adm_bits({0}),
       .rvol = P,
       .rstat = adm_bits({3, 4}),
       .need = ADC_PRIMARY,
       .act = ADA_REFUSE,
       .code = INVSTP,
       .msg = ADM_TEXT,
       .text = "[%s] : devname(%s) is SMPL-PSUS, and not for twinform -split.\n"},
      {.lvol = P, .lstat = adm_bits({3, 4}), .act = ADA_NONE},
      {.rvol = P, .rstat = adm_bits({3, 4}), .act = ADA_NONE},
      {.lstat = adm_bits({4, 6}), .act = ADA_REFUSE, .code = INVSTP, .msg = ADM_DETAIL},
      {.rstat = adm_bits({4, 6}), .act = ADA_REFUSE, .code = INVSTP, .msg = ADM_DETAIL},
      // an active pair is split from its P-VOL
      {.lvol = P,
       .lstat = adm_bits({1, 2}),
       .need = ADC_SAMEVOL,
       .act = ADA_REFUSE,
       .code = INVSTP,
       .msg = ADM_SAMEVOL},
      {.rvol = P,
       .rstat = adm_bits({1, 2}),
       .need = ADC_SAMEVOL,
       .act = ADA_REFUSE,
       .code = INVSTP,
       .msg = ADM_SAMEVOL},
      {.lvol = P, .lstat = adm_bits({1, 2}), .act = ADA_LOCAL},
      {.rvol = P, .rstat = adm_bits({1, 2}), .act = ADA_REMOTE},
      // no pair: a create "-split" of the simplex volume named as P-VOL
      {.lstat = adm_bits({0}), .need = ADC_PRIMARY | ADC_SIDELOCAL, .act = ADA_PROCEED},
      {.rstat = adm_bits({0}), .need = ADC_PRIMARY | ADC_SIDEREMOTE, .act = ADA_PROCEED},
      {.act = ADA_REFUSE, .code = INVSTP, .msg = ADM_DETAIL})

#undef TABLE

namespace {

struct wait_row {
    // Bit n stands for operation type n. Zero matches every type, so such a row must stay last.
    uint32_t types;
    // False ends the search with the answer that this type is not waited for.
    bool waits;
    // Handed on by split_waittarget in this order as the two targets of pairop_wait.
    int32_t t1, t2;
};
// The first matching row wins. Type 17 has bit 0x20000, which is in the first mask (0x30000), and
// gets 15 and 5; type 13 gets 3 and 4; type 23 does not wait; type 5 is in no mask and falls to
// the last row with 3 and 5.
constexpr wait_row split_waits[] = {
    {adm_bits({16, 17}), true, 15, 5},
    {adm_bits({13}), true, 3, 4},
    {adm_bits({23}), false, 0, 0},
    {0, true, 3, 5},
};

}  // namespace

// The mask is 0x6 and the wanted answer is "not in it": at cstat 2, status 3 gives true and status
// 1 gives false.
const qm_order_rule split_orderrule{adm_bits({1, 2}), false};
// The opposite sense, with mask 0x8088: at cstat 2, status 3, 7 or 15 gives true and status 2
// gives false.
const qm_order_rule delete_orderrule{adm_bits({3, 7, 15}), true};

bool qm_orders(const qm_order_rule& r, uint8_t cstat, int32_t stat) {
    // The range test comes first because a shift by a negative count is undefined. A status
    // outside 0..15 counts as not in the mask, which gives true under the split rule and false
    // under the delete rule at cstat 2.
    const bool in = stat >= 0 && stat <= 15 && (r.statmask & (1u << stat)) != 0;
    // The status matters only at cstat 2; any other cstat gives true at once.
    return cstat != 2 || in == r.inmask;
}

int split_side(uint32_t type, int32_t lvol) {
    const int32_t from = type == RQT_SPLIT_SSWS ? VOLTYPE_SVOL : VOLTYPE_PVOL;
    // Any local type other than the wanted one gives the remote side without a look at the remote
    // volume, so the caller must already have had the pair accepted by a table.
    return lvol == from ? PS_L : PS_R;
}

bool split_waittarget(uint32_t type, int32_t* t1, int32_t* t2) {
    // Shifting by 32 or more is undefined. Such a type gets no bit, matches only the zero-mask row
    // and so waits for 3 and 5.
    const uint32_t tbit = type < 32 ? 1u << type : 0;
    for (const wait_row& w : split_waits) {
        if (w.types != 0 && (w.types & tbit) == 0) continue;
        *t1 = w.t1;
        *t2 = w.t2;
        // The targets are written even when the answer is false, as zeros for type 23, so the
        // caller must go by the result.
        return w.waits;
    }
    // Reached only if the table loses its zero-mask row; the targets are then left as the caller
    // set them.
    return false;
}
