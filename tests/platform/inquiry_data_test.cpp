// The parsers of the maker's inquiry data on canned buffers.
#include "platform/inquiry_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/device_fixture.h"

namespace {

// Builds inquiry answers byte by byte, runs the parsers on them and compares the decoded identity
// with tables of expected values. For the standard inquiry, a fixinq describes the device,
// fix_stdinq turns it into bytes and an area holds them at full size for inq_parse_std. For page
// 0x83, page83 lays out the bytes for inq_parse_p83. Both parsers write into an inqinfo the caller
// owns, so the tests clear it wherever a value left by an earlier call could hide a mistake.
struct area {
    uint8_t d[INQ_DATASIZE] = {};
    // Input longer than the area is cut, and shorter input leaves the zeros of the initializer
    // behind it.
    explicit area(const std::vector<uint8_t>& raw) {
        std::memcpy(d, raw.data(), raw.size() < sizeof d ? raw.size() : sizeof d);
    }
    area() = default;
    // Copies the text without its NUL and checks no bounds, so at plus the length must stay within
    // INQ_DATASIZE.
    void put(int at, const char* text) { std::memcpy(d + at, text, std::strlen(text)); }
};

TEST(inqstd, ModelsGiveSerialLdevAndPort) {
    struct row {
        const char* name;
        const char* m36;  // bytes 36..47
        int addlen;
        const char* at128;
        int32_t serial;
        int32_t ldev;
    } rows[] = {
        {"pattern A 71", "710640150123", 139, "", 71064015, 0x123},
        {"pattern A 77", "771234560FEF", 60, "", 77123456, 0xFEF},
        {"W3C: hex of 40..43", "W3C0FA0F0010", 60, "", 0xFA0F, 0x10},
        {"W4C", "W4C000010010", 60, "", 0x1, 0x10},
        {"XH22 at 128: decimal", "004123450200", 139, "XH22", 412345, 0x200},
        {"pattern B with model digits", "5021F4A00011", 60, "", 0x1F4A0 + 2 * 100000, 0x11},
        {"pattern B, blank at 38", "50 1F4A00011", 60, "", 0x1F4A0, 0x11},
        {"T5R0", "T5R0C3CB0001", 60, "", 0xC3CB, 1},
        {"T6Q", "T6Q0C3CB0002", 60, "", 0xC3CB, 2},
        {"ZB", "ZB00C3CB0003", 60, "", 0xC3CB, 3},
        {"LDEV 65279 accepted", "71064015FEFF", 60, "", 71064015, 65279},
    };
    // Bytes 44..47 are the LDEV in hex, while the serial depends on the model. Pattern A reads
    // 71064015 as decimal. Pattern B takes 1F4A0 from bytes 39..43 as hex, 128160, and adds 100000
    // times the digits before it: 02 gives 328160, a blank at 38 adds nothing.
    for (const row& r : rows) {
        fixinq q;
        q.model36 = r.m36;
        q.addlen = r.addlen;
        q.port = "2c";
        area a(fix_stdinq(q));
        // The mark at 128 changes how the serial is read: with it, 00412345 counts as decimal
        // 412345.
        if (r.at128[0]) a.put(128, r.at128);
        inqinfo id{};
        EXPECT_EQ(inq_parse_std(a.d, &id, 0), INQ_IDENT) << r.name;
        EXPECT_EQ(id.serial, r.serial) << r.name;
        EXPECT_EQ(id.ldev, r.ldev) << r.name;
        EXPECT_STREQ(id.port, "CL2-C") << r.name;  // the port letter upper-cased
        EXPECT_STREQ(id.vendor, "KELBRIN ") << r.name;
    }
}

TEST(inqstd, RefusalsAndTheSecondPass) {
    inqinfo id{};
    fixinq q;
    // One above FEFF, the value the model table accepts, so the two tests together fix the limit.
    q.model36 = "71064015FF00";  // LDEV 65280
    area big(fix_stdinq(q));
    EXPECT_EQ(inq_parse_std(big.d, &id, 0), INQ_BADLDEV);

    q.model36 = "99064015000A";  // no model of the maker
    area other(fix_stdinq(q));
    // Cleared so that the vendor checked below can only come from this call.
    id = inqinfo{};
    EXPECT_EQ(inq_parse_std(other.d, &id, 0), INQ_AGAIN);
    EXPECT_STREQ(id.vendor, "KELBRIN ");  // kept for the page 0x83 pass

    // Back to a model that identifies, which leaves the product as the reason for INQ_AGAIN.
    q.model36 = "71064015000A";
    q.product = "Storage";  // a product beginning "St" is never the maker's
    area st(fix_stdinq(q));
    EXPECT_EQ(inq_parse_std(st.d, &id, 0), INQ_AGAIN);

    q.product = "TWIN";
    q.addlen = 50;  // the port bytes are not reported
    area shortd(fix_stdinq(q));
    EXPECT_EQ(inq_parse_std(shortd.d, &id, 0), INQ_AGAIN);

    // Port byte 49 of 0: attributes from here, identity from page 0x83.
    q.addlen = 139;
    // The explicit length matters: built from the bare literal, the string would end at the first
    // NUL and be empty.
    q.port = std::string("\0\0", 2);
    q.attr[0] = 2;
    q.attr[1] = 3;
    area noport(fix_stdinq(q));
    id = inqinfo{};
    EXPECT_EQ(inq_parse_std(noport.d, &id, 0), INQ_AGAIN);
    EXPECT_EQ(id.attr[0], 2);
    EXPECT_EQ(id.attr[1], 3);
    // The model bytes still spell 71064015, yet no serial may be stored from them here.
    EXPECT_EQ(id.serial, 0);
}

TEST(inqstd, CommandDeviceMark) {
    struct row {
        const char* product;
        uint8_t cmddev;
    } rows[] = {
        {"TWIN-CM", 1},           // -CM followed by blanks
        {"TWIN", 0},              // no -CM
        {"TWINXXXXXXXXX-CM", 0},  // no blank up to the first NUL
        {"CM TWIN", 0},           // the first blank decides
    };
    for (const row& r : rows) {
        fixinq q;
        q.product = r.product;
        // Each row gets the same attributes and group data, so a difference in the result comes
        // from the product text alone.
        q.attr[0] = 1;
        q.ext = true;
        q.extdata[2] = 17;
        area a(fix_stdinq(q));
        // The third product fills all sixteen characters and leaves no blank. This NUL, just
        // behind the model bytes 36..47, gives a search running past the product an end.
        a.d[48] = '\0';
        inqinfo id{};
        ASSERT_EQ(inq_parse_std(a.d, &id, 0), INQ_IDENT) << r.product;
        EXPECT_EQ(id.cmddev, r.cmddev) << r.product;
        // A command device reports no pair attributes and no group data.
        EXPECT_EQ(id.attr[0], r.cmddev ? 0 : 1) << r.product;
        EXPECT_EQ(id.extflag, r.cmddev ? 0u : 1u) << r.product;
    }
}

TEST(inqstd, SuffixAndGroupData) {
    fixinq q;
    q.ext = true;
    const uint8_t ext[7] = {0x01, 0x02, 0x11, 0x00, 0x04, 0x00, 0xFF};
    std::memcpy(q.extdata, ext, 7);
    q.sfx = true;
    // Two different bytes, so a swapped byte order would show up as 0x0201.
    q.sfxval = 0x0102;
    area a(fix_stdinq(q));
    inqinfo id{};
    ASSERT_EQ(inq_parse_std(a.d, &id, 0), INQ_IDENT);
    EXPECT_EQ(id.extflag, 1u);
    EXPECT_EQ(0, std::memcmp(id.ext, ext, 7));
    EXPECT_EQ(id.sfxflag, 1);
    EXPECT_EQ(id.sfx, 0x0102);
    char name[64];
    // Small values replace the parsed ones to keep the expected name readable; sfxflag stays set
    // from the parse.
    id.serial = 5;
    id.ldev = 0;
    std::strcpy(id.port, "CL1-A");
    id.sfx = 2;
    inq_cmddevname(&id, name, sizeof name);
    EXPECT_STREQ(name, "\\\\.\\CMD-5-0-CL1-A-2");
}

// Page 0x83 with one identification descriptor holding id at byte 8.
area page83(const char* id, uint8_t b32, uint8_t b33) {
    area a;
    a.d[1] = 0x83;
    a.d[3] = 40;
    a.d[7] = 32;
    // The blanks must go in before the identifier, which overwrites their start. They cover bytes
    // 8..31, so an id of more than 24 characters would run into the two port bytes.
    std::memset(a.d + 8, ' ', 24);
    a.put(8, id);
    a.d[32] = b32;
    a.d[33] = b33;
    return a;
}

TEST(inqp83, IdentifierForms) {
    struct row {
        const char* name;
        const char* id;
        uint8_t b32, b33;
        int result;
        int32_t serial, ldev;
        const char* port;
    } rows[] = {
        {"form 1", "K9M2 00064015 00291", '1', 'b', INQ_IDENT, 64015, 291, "CL1-B"},
        {"form 1 K8G", "K8G  00064015 65279", '2', 'a', INQ_IDENT, 64015, 65279, "CL2-A"},
        {"form 1 LDEV 65280", "K7T  00064015 65280", '1', 'a', INQ_BADLDEV, 64015, 65280, ""},
        {"form 2 port 0", "KELBRIN K7T FA0F0123", 0, 0, INQ_IDENT, 0xFA0F, 0x123, "CL1-A"},
        {"form 2 last port", "KELBRIN K7T FA0F0123", 63, 3, INQ_IDENT, 0xFA0F, 0x123, "CLG-R"},
        {"form 2 port 256", "KELBRIN K7T FA0F0123", 63, 4, INQ_NONE, 0, 0, ""},
        {"form 2 K8F from 19", "KELBRIN K8F1FA0F0123", 0, 17, INQ_IDENT, 0x1FA0F, 0x123, "CL2-B"},
        {"form 2 digit", "KELBRIN 5121F4A00123", 0, 1, INQ_IDENT, 0x1F4A0 + 1200000, 0x123,
         "CL1-B"},
        {"form 2 LDEV 65279", "KELBRIN ZB  FA0FFEFF", 0, 0, INQ_IDENT, 0xFA0F, 65279, "CL1-A"},
        {"form 2 LDEV 65280", "KELBRIN ZB  FA0FFF00", 0, 0, INQ_BADLDEV, 0xFA0F, 65280, ""},
        {"form 3 digit", "KELBRIN 100640150291", '0', '1', INQ_IDENT, 10064015, 291, "CL1-B"},
        {"form 3 W4C", "KELBRIN W4C 00640291", '1', '0', INQ_IDENT, 0, 291, "CL2-A"},
        {"other", "SOMEONE ELSE", 0, 0, INQ_NONE, 0, 0, ""},
    };
    // Form 1 has serial and LDEV in decimal, form 2 in hex, form 3 in decimal again. In form 2 the
    // port number is four times byte 32 plus byte 33: 63 and 3 give 255, the last port, and 63 and
    // 4 give 256, which is refused. Forms 1 and 3 hold characters instead, counted from 1 and a in
    // form 1 but from 0 in form 3.
    for (const row& r : rows) {
        area a = page83(r.id, r.b32, r.b33);
        inqinfo id{};
        // This parser must leave the vendor alone, whatever its result, since the standard inquiry
        // pass has already stored it.
        std::strcpy(id.vendor, "KEEP");
        EXPECT_EQ(inq_parse_p83(a.d, &id, 0), r.result) << r.name;
        EXPECT_STREQ(id.vendor, "KEEP") << r.name;
        if (r.result == INQ_NONE) continue;
        EXPECT_EQ(id.serial, r.serial) << r.name;
        EXPECT_EQ(id.ldev, r.ldev) << r.name;
        // With INQ_BADLDEV the serial and the LDEV are still filled in and checked above; only the
        // port is left out.
        if (r.result == INQ_IDENT) {
            EXPECT_STREQ(id.port, r.port) << r.name;
        }
    }
    // A page too short for an identifier is refused.
    area shortp = page83("K9M2 00064015 00291", '1', 'a');
    // The same text identifies a device when the length byte says 32, so the refusal comes from
    // the length alone.
    shortp.d[7] = 19;
    inqinfo id{};
    EXPECT_EQ(inq_parse_p83(shortp.d, &id, 0), INQ_NONE);
}

TEST(inqraw, KernelCopiesAreBounded) {
    // 300 raw bytes: the length byte says 255 at most, and a copy of more
    // than the data area never happens (ASan watches both).
    std::vector<uint8_t> raw(300, 'x');
    // One guard byte beyond the data area; it must still be 0xEE after each copy.
    std::vector<uint8_t> data(INQ_DATASIZE + 1, 0xEE);
    ASSERT_EQ(inq_fromraw(raw.data(), raw.size(), data.data()), 1);
    EXPECT_EQ(data[4], 255);
    EXPECT_EQ(data[299], 'x');
    // The buffer was filled with 0xEE, so a zero here shows that the space behind the copied bytes
    // is cleared.
    EXPECT_EQ(data[300], 0);
    EXPECT_EQ(data[INQ_DATASIZE], 0xEE);
    std::vector<uint8_t> huge(4096, 'y');
    ASSERT_EQ(inq_fromraw(huge.data(), huge.size(), data.data()), 1);
    EXPECT_EQ(data[INQ_DATASIZE - 1], 'y');
    EXPECT_EQ(data[INQ_DATASIZE], 0xEE);
    // 35 bytes end just before the model field at byte 36.
    EXPECT_EQ(inq_fromraw(raw.data(), 35, data.data()), 0);

    std::vector<uint8_t> vpd(600, 0);
    vpd[1] = 0x83;
    EXPECT_EQ(inq_fromvpd83(vpd.data(), vpd.size(), data.data()), 1);
    EXPECT_EQ(data[INQ_DATASIZE], 0xEE);
    // Only the page code changes, so it alone decides between acceptance and refusal.
    vpd[1] = 0x80;
    EXPECT_EQ(inq_fromvpd83(vpd.data(), vpd.size(), data.data()), 0);
}

// The index is sixteen times the cluster plus the port within it. Clusters run 1 to 9, then A to
// G, which makes 255 the last valid index; outside 0..255 the result is null and callers must
// check for it.
TEST(inqport, Table) {
    EXPECT_STREQ(inq_portname(0), "CL1-A");
    EXPECT_STREQ(inq_portname(15), "CL1-R");
    EXPECT_STREQ(inq_portname(16), "CL2-A");
    EXPECT_STREQ(inq_portname(255), "CLG-R");
    EXPECT_EQ(inq_portname(256), nullptr);
    EXPECT_EQ(inq_portname(-1), nullptr);
}

}  // namespace
