// The inquiry identity decoder and a few small text routines of the front end.
//
// inqtoserldev reads the array serial number and the LDEV number of a volume
// from the identification text that an array of the suite's maker returns in
// standard SCSI inquiry data (vendor id, product id, revision and the eight
// bytes behind them). Each array model class lays its product id out
// differently; the class is recognised by the text the data begins with.
//
// The other routines (qrytest, strtosize, qet_password, mutostr) are kept for
// the suite's other programs; this program does not call them.
//
// Texts returned by address live in static buffers of this module and stay
// valid until the next call of the same routine; the commands are
// single-threaded.
#pragma once

#include <cstdint>

enum : int {
    INQ_IDLEN = 36,     // bytes decoded: vendor id 8, product id 16, revision 4, 8 more
    INQ_TEXT1LEN = 12,  // characters of the first text of a command-device name
    INQ_TEXT2LEN = 16,  // characters of the second text
};

// The single product characters that follow the vendor id "KELBRIN " for the
// further models of class 2 (serial with a model prefix) and of class 5
// (decimal serial). Each is a digit, because it is the first digit of a
// number field of its layout.
inline constexpr char INQ_CLASS2_CHARS[] = "5";
inline constexpr char INQ_CLASS5_CHARS[] = "123";

// Decodes the 36 bytes at data (need not be terminated).
// Returns -1 when all 36 bytes are zero: *serial and *ldev are left unchanged
// and both texts are "-". Otherwise returns 0 with *serial and *ldev set to
// the numbers the model class gives, -1 for a field that is not a number of
// its base and for data of no known class. *text1 (12 characters) and *text2
// (16 characters) point to static texts that are "-" except for a
// command-device name ("$-CM..."), whose non-numeric parts they carry. Any of
// the four outputs may be null.
int inqtoserldev(const uint8_t* data, int32_t* serial, int32_t* ldev, const char** text1,
                 const char** text2);

// A list of names for qrytest: count names, matched as an include list when
// include is non-zero, else as an exclude list.
struct qrylist {
    const char* const* names;
    int count;
    int include;
};

// Splits text into words (blanks and tabs) and looks for a word equal to one
// of the names. An include list gives 1 when one matches, else 0; an exclude
// list gives 0 when one matches, else 1. A null text has no words.
int qrytest(const qrylist* list, const char* text);

// Parses a size: digits (or a 0x/0X hexadecimal number) with an optional last
// character K, M, G or T in either case, which multiplies the number by unit,
// unit x 2^10, unit x 2^20 or unit x 2^30. A leading zero followed by a digit
// reads as decimal. *value receives the size, or -1 when the text is not a
// number or the product overflows 64 bits. Always returns 0.
int strtosize(const char* text, int64_t* value, int64_t unit);

// The password prompt of other builds; none is asked here. Returns 0.
int qet_password(...);

// Text of an MU number: 0..63 decimal, 64 "-", 65..67 "h1".."h3" (journal
// MUs), above 67 "?"; a negative number in decimal. Static buffer.
const char* mutostr(int mu);

// Test seam: clears the static texts of this module.
void tulvinq_reset();
