// The blanking of protected fields in dumps of command blocks: for each
// request family that carries credentials, exactly its fields and key bytes
// are blanked; other blocks and other bytes stay as they were.
#include "protocol/protected_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using span = std::pair<int, int>;  // block bytes first..last

// A block of code and sub-code whose every other byte is 0xA5, with an
// extended-port header's flag byte (the fields of codes that may take that
// form are then blanked at both places).
std::vector<uint8_t> block(uint8_t code, uint8_t sub, int n = CMDBLK_SIZE) {
    std::vector<uint8_t> b(static_cast<size_t>(n), 0xA5);
    b[0] = sub;
    b[4] = CMDBLK_HFLAG_CMD | CMDBLK_HFLAG_XPORT;
    b[5] = code;
    return b;
}

bool blanked(int at, const std::vector<span>& spans) {
    for (const span& s : spans)
        if (at >= s.first && at <= s.second) return true;
    return false;
}

TEST(ProtectedFields, EachFamilyLosesExactlyItsFieldsAndKeys) {
    struct row {
        const char* family;
        uint8_t code;
        uint8_t sub;
        std::vector<span> spans;  // block offsets: data offset + 8 (+ 12 at the end where the
                                  // block may take the extended-port form)
    };
    const row rows[] = {
        // user 16-79, password 80-143, sum key 144, difference key 146
        {"login", 0xF4, 1, {{24, 155}, {152, 156}, {154, 158}}},
        // user 28-251, keys 252 and 253, secret 284-315
        {"SET_LUN_WWN CHAP user and secret", 0xE4, 0, {{36, 265}, {292, 327}}},
        // CHAP user list entries: user 28-251, key 252
        {"GET_LUN_WWN CHAP user list", 0xC9, 0, {{36, 264}}},
        // protected value 16-23, key 24
        {"SET_CLI_PARAM protected value", 0xF5, 0x2D, {{24, 32}}},
        // protected value 220-227, key 228
        {"SET_CLI_PARAM LDEV provisioning", 0xF5, 0x06, {{228, 236}}},
        // key 423, protected value 424-431
        {"SET_CLI_PARAM pool", 0xF5, 0x07, {{431, 439}}},
        // protected value 56-63, key 67
        {"SET_CLI_PARAM system options", 0xF5, 0x1F, {{64, 71}, {75, 75}}},
        // user 56-279, secret 280-311, keys 312 and 313
        {"SET_CLI_PARAM iSCSI target CHAP", 0xF5, 0x17, {{64, 321}}},
        // registered CHAP information 56-313, initiator CHAP list 248-471 and key 472
        {"GET_CLI_PARAM iSCSI target CHAP", 0xF2, 0x17, {{64, 480}}},
        {"SET_CLI_PARAM other sub-code", 0xF5, 0x08, {}},
        {"GET_CLI_PARAM other sub-code", 0xF2, 0x2D, {}},
        {"pair request", 16, 0, {}},
        {"answer header", 0xFF, 1, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.family);
        const std::vector<uint8_t> in = block(r.code, r.sub);
        std::vector<uint8_t> out(in.size(), 0x11);
        ASSERT_EQ(cmdblk_blankcopy(in.data(), static_cast<int>(in.size()), out.data(),
                                   static_cast<int>(out.size())),
                  CMDBLK_SIZE);
        std::string wrong;
        for (int i = 0; i < CMDBLK_SIZE; ++i) {
            const uint8_t want = blanked(i, r.spans) ? 0 : in[static_cast<size_t>(i)];
            if (out[static_cast<size_t>(i)] != want) wrong += std::to_string(i) + " ";
        }
        EXPECT_EQ(wrong, "") << "bytes not as expected";
        // the copy never changes its source
        EXPECT_EQ(in, block(r.code, r.sub));
    }
}

TEST(ProtectedFields, BlockNotInTheExtendedFormLosesOnlyItsOwnPlaces) {
    for (uint8_t flags : {uint8_t{0x00}, uint8_t{CMDBLK_HFLAG_CMD}, uint8_t{0xA5}}) {
        SCOPED_TRACE(static_cast<int>(flags));
        std::vector<uint8_t> in = block(0xF4, 1);
        in[4] = flags;
        std::vector<uint8_t> out(in.size());
        cmdblk_blankcopy(in.data(), CMDBLK_SIZE, out.data(), CMDBLK_SIZE);
        std::string wrong;
        for (int i = 0; i < CMDBLK_SIZE; ++i) {
            // data 16-143 and the keys at 144 and 146; the host from 148 stays
            const bool gone = (i >= 24 && i <= 152) || i == 154;
            if (out[static_cast<size_t>(i)] != (gone ? 0 : in[static_cast<size_t>(i)]))
                wrong += std::to_string(i) + " ";
        }
        EXPECT_EQ(wrong, "");
    }
}

TEST(ProtectedFields, AnswerIsBlankedAsItsRequestAndDataAreasByDataOffset) {
    // An answer carries 0xFF in byte 5: blanked as the login it answers.
    std::vector<uint8_t> ans = block(0xFF, 1);
    std::vector<uint8_t> out(ans.size());
    cmdblk_blankas(0xF4, 1, ans.data(), static_cast<int>(ans.size()), out.data(),
                   static_cast<int>(out.size()));
    EXPECT_EQ(out[23], 0xA5);
    EXPECT_EQ(out[24], 0);
    EXPECT_EQ(out[158], 0);
    EXPECT_EQ(out[159], 0xA5);

    // A data area (no header): the initiator CHAP list at data 248-472.
    std::vector<uint8_t> data(512, 0xA5);
    std::vector<uint8_t> d(512);
    lcmd_blankdata(0xF2, 0x17, data.data(), 512, d.data(), 512);
    EXPECT_EQ(d[55], 0xA5);
    EXPECT_EQ(d[56], 0);
    EXPECT_EQ(d[472], 0);
    EXPECT_EQ(d[473], 0xA5);
}

TEST(ProtectedFields, ShortAndLongCopiesStayInsideTheirBuffers) {
    // A write of several blocks: only the first is a command block; the copy
    // is bounded by the smaller size.
    std::vector<uint8_t> in = block(0xF4, 1, 3 * CMDBLK_SIZE);
    std::vector<uint8_t> out(100, 0x11);
    EXPECT_EQ(cmdblk_blankcopy(in.data(), static_cast<int>(in.size()), out.data(), 100), 100);
    EXPECT_EQ(out[23], 0xA5);
    EXPECT_EQ(out[24], 0);
    EXPECT_EQ(out[99], 0);
    std::vector<uint8_t> big(3 * CMDBLK_SIZE);
    EXPECT_EQ(cmdblk_blankcopy(in.data(), static_cast<int>(in.size()), big.data(),
                               static_cast<int>(big.size())),
              3 * CMDBLK_SIZE);
    EXPECT_EQ(big[CMDBLK_SIZE + 24], 0xA5);  // the next block is not a command block
    // in place
    cmdblk_blankcopy(in.data(), CMDBLK_SIZE, in.data(), CMDBLK_SIZE);
    EXPECT_EQ(in[100], 0);
    // nothing to copy
    EXPECT_EQ(cmdblk_blankcopy(nullptr, 10, out.data(), 100), 0);
    EXPECT_EQ(cmdblk_blankcopy(in.data(), -1, out.data(), 100), 0);
    EXPECT_EQ(cmdblk_blankcopy(in.data(), 4, out.data(), 100), 4);  // shorter than a header
}

}  // namespace
