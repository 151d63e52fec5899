/*
 * Tests single HEX records in both directions. Parsing takes the text put in ImageFile's line
 * member and leaves its results in byteCount, length, address, type and data, which the tests read
 * afterwards. Formatting takes the bytes of a record, appends the checksum to them and builds the
 * text line.
 */
#include "target/ImageFile.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

namespace velm {
namespace {

// byteCount is the number of digit pairs on the line, checksum included: a record with 4 data
// bytes has 1 + 2 + 1 + 4 + 1 = 9. The decoded fields are listed for refused lines as well, since
// parsing fills in what it could read.
struct ParseCase {
    const char* line;
    bool ok;
    std::size_t byteCount;
    std::uint8_t length;
    std::uint16_t address;
    std::uint8_t type;
    std::vector<std::uint8_t> data;
};

// The checksum rule is that all pairs on the line add up to 0 in the low byte, not that one
// certain pair matches. So FE followed by 01 passes where FF alone would, as 0x01 + 0xFE + 0x01 =
// 0x100.
TEST(ParseHexRecord, DecodesLinesWithTheReadersQuirks)
{
    const ParseCase cases[] = {
        {":0400100001020304E2", true, 9, 4, 0x0010, 0, {1, 2, 3, 4}},
        {"0400100001020304E2", true, 9, 4, 0x0010, 0, {1, 2, 3, 4}},          // no colon
        {":04:0010:0001020304E2:", true, 9, 4, 0x0010, 0, {1, 2, 3, 4}},      // colons anywhere
        {"::0400100001020304e2", true, 9, 4, 0x0010, 0, {1, 2, 3, 4}},        // lower case
        {":020000040800F2", true, 7, 2, 0x0000, 4, {0x08, 0x00}},
        {":00000001FF", true, 5, 0, 0x0000, 1, {}},
        {":00000001FF0", true, 5, 0, 0x0000, 1, {}},                          // last single char ignored
        {":00000001FF00", true, 6, 0, 0x0000, 1, {}},                         // extra bytes only summed
        {":00000001FE01", true, 6, 0, 0x0000, 1, {}},
        // Pairs read like strtoul on two characters: sign, blank, stop at a non-digit.
        {":01000000 1FE", true, 6, 1, 0x0000, 0, {0x01}},                     // " 1" is 1
        {":01000000-0FF", true, 6, 1, 0x0000, 0, {0x00}},                     // "-0" is 0
        {":01000000-100", true, 6, 1, 0x0000, 0, {0xFF}},                     // "-1" is 0xFF
        {":01000000+1FE", true, 6, 1, 0x0000, 0, {0x01}},                     // "+1" is 1
        {":010000001GFE", true, 6, 1, 0x0000, 0, {0x01}},                     // "1G" is 1
        {":01000000G1FF", true, 6, 1, 0x0000, 0, {0x00}},                     // "G1" is 0
        {":010000000xFF", true, 6, 1, 0x0000, 0, {0x00}},                     // "0x" is 0
        {":0400100001020304E3", false, 9, 4, 0x0010, 0, {1, 2, 3, 4}},        // wrong sum
        {":0400100001020304", false, 8, 4, 0x0010, 0, {1, 2, 3, 4}},                    // no room for the checksum
        {":10001000010203FC", false, 8, 0x10, 0x0010, 0, {}},                 // length promises 16 bytes
        {":000000", false, 3, 0, 0x0000, 0, {}},                              // no type byte
        {":", false, 0, 0, 0, 0, {}},
        {"", false, 0, 0, 0, 0, {}},
        {"F", false, 0, 0, 0, 0, {}},
    };
    for (const auto& c : cases) {
        // A new object for each case, so that no field can look right because of an earlier line.
        ImageFile file;
        file.line = c.line;
        EXPECT_EQ(file.ParseHexRecord(), c.ok) << c.line;
        EXPECT_EQ(file.byteCount, c.byteCount) << c.line;
        // A field is compared once the line is long enough to hold it: the length takes the first
        // pair, the address the next two and the type the fourth.
        if (c.byteCount >= 1) {
            EXPECT_EQ(file.length, c.length) << c.line;
        }
        if (c.byteCount >= 4) {
            EXPECT_EQ(file.address, c.address) << c.line;
            EXPECT_EQ(file.type, c.type) << c.line;
        }
        for (std::size_t i = 0; i < c.data.size(); ++i)
            EXPECT_EQ(file.data[i], c.data[i]) << c.line << " data " << i;
    }
}

// The longest record the length byte allows: 255 data bytes, 260 in all with header and checksum.
TEST(ParseHexRecord, FullLengthRecordKeepsAllItsData)
{
    ImageFile file;
    file.line = ":FF000000";
    unsigned sum = 0xFF;
    for (int i = 0; i < 255; ++i) {
        file.line += "A5";
        sum += 0xA5;
    }
    // The sum ends in 0x5A here, so the checksum is A6. The outer mask matters when the low byte
    // is 0, where 0x100 would print as three digits.
    file.line += fmt::format("{:02X}", (0x100 - (sum & 0xFF)) & 0xFF);
    ASSERT_TRUE(file.ParseHexRecord());
    EXPECT_EQ(file.length, 0xFF);
    EXPECT_EQ(file.data[0], 0xA5);
    EXPECT_EQ(file.data[254], 0xA5);
}

TEST(FormatHexRecord, BuildsLinesWithChecksumAndCrLf)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string line;
    };
    std::vector<std::uint8_t> ffRecord = {0x20, 0x00, 0x00, 0x00};
    // Chosen for a checksum of zero: 0x20 + 32 * 0xFF = 0x2000, so the line must end in 00.
    ffRecord.insert(ffRecord.end(), 32, 0xFF);
    const Case cases[] = {
        {{0x02, 0x00, 0x00, 0x04, 0x08, 0x00}, ":020000040800F2\r\n"},
        {{0x02, 0x00, 0x00, 0x04, 0x08, 0x01}, ":020000040801F1\r\n"},
        {{0x00, 0x00, 0x00, 0x01}, ":00000001FF\r\n"},
        {ffRecord, ":20000000" + std::string(64, 'F') + "00\r\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> record = c.bytes;
        // FormatHexRecord writes the checksum behind the counted bytes, so the record needs one
        // element more than the count. The filler is not a right checksum for these records, so a
        // missing write would show in the sum below.
        record.push_back(0xEE); // room for the checksum
        std::string line = "stale";
        ASSERT_TRUE(ImageFile::FormatHexRecord(line, record, c.bytes.size()));
        EXPECT_EQ(line, c.line);
        std::uint8_t sum = 0;
        for (std::uint8_t b : record)
            sum = static_cast<std::uint8_t>(sum + b);
        EXPECT_EQ(sum, 0) << "checksum stored after the bytes";
    }
    // Two elements and a count of two leave no room for the checksum, which must be refused.
    std::uint8_t tight[2] = {0, 0};
    std::string line;
    EXPECT_FALSE(ImageFile::FormatHexRecord(line, tight, 2));
}

} // namespace
} // namespace velm
