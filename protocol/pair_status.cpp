// The pair-status vocabulary: keywords, names and bitmaps of the raw pair
// statuses 0..14 that the arrays report.
#include "protocol/pair_status.h"

#include <cstring>

// Translates pair statuses through one constant table: keywords map to rows by string comparison,
// raw codes by bitmap. Listing a bitmap names each set bit in turn, and each name goes through the
// row lookup, which remembers its last answer in the static state that also holds the list text.
int32_t ppevt_dspside = 0;

// Row order matters: bit 4 is in both 0x2098 and 0x4030, so raw status 4 resolves to PSUS, the
// earlier row.
const pairstat_ent pairstat_tbl[PAIRSTAT_NROWS] = {
    {"smpl", "SMPL", "SMPL", 0x1, 1},    {"copy", "COPY", "RCPY", 0x802, 2},
    {"pair", "PAIR", "PFUL", 0x1004, 3}, {"psus", "PSUS", "PFUS", 0x2098, 4},
    {"psuse", "PSUE", "PSUE", 0x340, 5}, {"psue", "PSUE", "PSUE", 0x340, 5},
    {"udef", "PDUB", "PDUB", 0x400, 6},  {"ssus", "SSUS", "SSWS", 0x4030, 8},
};

namespace {

struct pairstat_state {
    const pairstat_ent* tbl;  // table of the remembered answer (null: none)
    int code;
    int row;
    char text[100];  // 15 names of at most 5 characters with their commas
};
pairstat_state pst{};

}  // namespace

void pairstat_reset() {
    pst = pairstat_state{};
}

int bittostat(const pairstat_ent* tbl, int code) {
    code &= 0xFF;
    // The memory is keyed by table address, so a table's bitmaps must not change between calls.
    if (tbl == pst.tbl && code == pst.code) return pst.row;
    int row = -1;
    if (tbl && code < PAIRSTAT_NRAW) {
        for (int i = 0; i < PAIRSTAT_NROWS; i++) {
            if (tbl[i].bitmap & (1u << code)) {
                row = i;
                break;
            }
        }
    }
    pst.tbl = tbl;
    pst.code = code;
    pst.row = row;
    return row;
}

// Always compares: a caller may reuse one buffer for different keywords.
int strtostat(const pairstat_ent* tbl, const char* keyword) {
    if (!tbl || !keyword) return -1;
    for (int i = 0; i < PAIRSTAT_NROWS; i++)
        if (std::strcmp(tbl[i].keyword, keyword) == 0) return i;
    return -1;
}

const char* ppevt_statname(int code) {
    // Checked before the lookup, which keeps only the low byte: 256 would otherwise become 0 and
    // print SMPL.
    if (code < 0 || code >= PAIRSTAT_NRAW) return "UNDEF";
    int row = bittostat(pairstat_tbl, code);
    if (row < 0) return "UNDEF";
    if (code == 11 || (ppevt_dspside && code >= 12 && code <= 14)) return pairstat_tbl[row].jname;
    return pairstat_tbl[row].name;
}

const char* stattostr(uint32_t bitmap) {
    size_t len = 0;
    pst.text[0] = '\0';
    for (int i = 0; i < PAIRSTAT_NRAW; i++) {
        if (!(bitmap & (1u << i))) continue;
        const char* name = ppevt_statname(i);
        size_t n = std::strlen(name);
        // Reserves room for the comma and the NUL.
        if (len + n + 2 > sizeof pst.text) break;
        std::memcpy(pst.text + len, name, n);
        len += n;
        pst.text[len++] = ',';
        pst.text[len] = '\0';
    }
    if (len == 0) return std::strcpy(pst.text, "UNDEF");
    // Overwrites the last comma: 0x802 gives "COPY,RCPY".
    pst.text[len - 1] = '\0';
    return pst.text;
}
