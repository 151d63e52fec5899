// SPDX-License-Identifier: Apache-2.0
#include "optionbytes/OptionFields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velm {
namespace {

// Checks the mapping between an option-byte image and the texts that an editor shows for it.
// DecodeOptionFields turns an image into groups of fields, EncodeOptionFields writes a list of
// texts back by position, and SetOptionField changes one field by name. The helpers below flatten
// the groups into one list, decode it, replace some texts and encode it again. A field word keeps
// its value in the low 16 bits and the complement in the high 16 bits, which explains most of the
// expected numbers.
constexpr std::uint16_t kA100 = 0x448;
constexpr std::uint16_t kB200 = 0x413;

// Joins the groups in display order. A field's index in this list is also the position of its text
// in the list that EncodeOptionFields takes, so the order must not change.
std::vector<OptionField> Fields(const OptionByteImage& image, std::uint16_t chipId)
{
    std::vector<OptionField> fields;
    for (const auto& group : DecodeOptionFields(image, chipId))
        fields.insert(fields.end(), group.fields.begin(), group.fields.end());
    return fields;
}

std::vector<std::string> Texts(const OptionByteImage& image, std::uint16_t chipId)
{
    std::vector<std::string> texts;
    for (const auto& field : Fields(image, chipId))
        texts.push_back(field.text);
    return texts;
}

// Looks the name up in the defaults, since a field's position depends on the chip and not on the
// stored bytes. An unknown name records a failure but does not stop the test: the result is then
// one past the end, and the callers' at() throws.
std::size_t IndexOf(std::uint16_t chipId, const std::string& name)
{
    const auto fields = Fields(OptionByteImage::DefaultsFor(chipId), chipId);
    const auto it = std::find_if(fields.begin(), fields.end(), [&](const OptionField& f) { return f.name == name; });
    EXPECT_NE(it, fields.end()) << name;
    return static_cast<std::size_t>(it - fields.begin());
}

std::string TextOf(const OptionByteImage& image, std::uint16_t chipId, const std::string& name)
{
    return Texts(image, chipId).at(IndexOf(chipId, name));
}

// Encodes the decoded texts with the given ones replaced, as the editor does.
OptionByteImage EncodeWith(OptionByteImage image, std::uint16_t chipId,
                           const std::vector<std::pair<std::string, std::string>>& changes)
{
    // Starts from the texts of all fields, so the fields that are not named are encoded back from
    // their own decoded text.
    auto texts = Texts(image, chipId);
    for (const auto& [name, text] : changes)
        texts.at(IndexOf(chipId, name)) = text;
    // Changes the local copy only; the caller's image was passed by value and stays as it was.
    EncodeOptionFields(image, chipId, texts);
    return image;
}

TEST(OptionFields, GroupsAndFieldsInDisplayOrder)
{
    struct Case {
        std::uint16_t chipId;
        std::vector<std::string> titles;
        std::vector<std::size_t> counts;
        std::vector<std::string> firstNames;
    };
    const Case cases[] = {
        {kA100,
         {"Option byte for Flash User option", "Option byte for Flash SDK area address",
          "Option byte for Flash WRP address"},
         {6, 4, 16},
         {"RDP", "IWDG_SW", "WWDG_SW", "NRST_MODE", "nBOOT1", "IWDG_STOP", "BOR_EN", "BOR_LEV", "SDK_STRT", "SDK_END"}},
        {kB200,
         {"Option byte for Flash User option", "Option byte for Flash WRP address"},
         {4, 12},
         {"RDP", "IWDG_SW", "nRST_STOP", "nRST_STDBY"}},
    };
    for (const auto& c : cases) {
        const auto groups = DecodeOptionFields(OptionByteImage::DefaultsFor(c.chipId), c.chipId);
        ASSERT_EQ(groups.size(), c.titles.size());
        for (std::size_t g = 0; g < groups.size(); ++g) {
            EXPECT_EQ(groups[g].title, c.titles[g]);
            EXPECT_EQ(groups[g].fields.size(), c.counts[g]) << c.titles[g];
        }
        const auto fields = Fields(OptionByteImage::DefaultsFor(c.chipId), c.chipId);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // Names after the listed ones are write-protection ranges counted from zero: on kA100
            // ten names come first, so index 10 is WRP[0] and index 25 is WRP[15].
            const std::string want =
                i < c.firstNames.size() ? c.firstNames[i] : "WRP[" + std::to_string(i - c.firstNames.size()) + "]";
            EXPECT_EQ(fields[i].name, want);
            // Only the WRP fields take typed text; the others offer a fixed list.
            EXPECT_EQ(fields[i].acceptsTypedText, i >= c.firstNames.size()) << want;
        }
    }
    // The group sizes added up: 6 + 4 + 16 and 4 + 12.
    EXPECT_EQ(Fields(OptionByteImage::DefaultsFor(kA100), kA100).size(), 26u);
    EXPECT_EQ(Fields(OptionByteImage::DefaultsFor(kB200), kB200).size(), 16u);
}

// Bit numbers count within the register word, so bit 11 of the user word is bit 3 of byte 1. A WRP
// bit covers 0x2000 bytes on kA100 and 0x8000 on kB200: bit 15 starts at 15 * 0x2000 = 0x1E000,
// bit 11 at 11 * 0x8000 = 0x58000.
TEST(OptionFields, DescriptionTexts)
{
    struct Case {
        std::uint16_t chipId;
        const char* name;
        const char* description;
    };
    const Case cases[] = {
        {kA100, "RDP", "[Bits 7...0] RW (@ 0x40022020) desc RDP"},
        {kA100, "IWDG_SW", "[Bits 11] RW (@ 0x40022020) desc IWDG_SW"},
        {kA100, "IWDG_STOP", "[Bits 15] RW (@ 0x40022020) desc IWDG_STOP"},
        {kA100, "BOR_EN", "[Bits 5] RW (@ 0x40022024) desc BOR_EN"},
        {kA100, "BOR_LEV", "[Bits 15...13] RW (@ 0x40022024) desc BOR_LEV"},
        {kA100, "SDK_STRT", "[Bits 4...0] RW (@ 0x40022024) desc SDK_STRT"},
        {kA100, "SDK_END", "[Bits 12...8] RW (@ 0x40022024) desc SDK_END"},
        {kA100, "WRP[0]", "[Bits 0] RW (@ 0x4002202C) desc WRP\nWRP address: 0x08000000~0x08001FFF"},
        {kA100, "WRP[15]", "[Bits 15] RW (@ 0x4002202C) desc WRP\nWRP address: 0x0801E000~0x0801FFFF"},
        {kB200, "RDP", "[Bits 7...0] RW (@ 0x40022020) desc RDP"},
        {kB200, "IWDG_SW", "[Bits 12] RW (@ 0x40022020) desc IWDG_SW"},
        {kB200, "nRST_STDBY", "[Bits 14] RW (@ 0x40022020) desc nRST_STDBY"},
        {kB200, "WRP[0]", "[Bits 0] RW (@ 0x4002202C) desc WRP\nWRP address: 0x08000000~0x08007FFF"},
        {kB200, "WRP[11]", "[Bits 11] RW (@ 0x4002202C) desc WRP\nWRP address: 0x08058000~0x0805FFFF"},
    };
    for (const auto& c : cases) {
        const auto fields = Fields(OptionByteImage::DefaultsFor(c.chipId), c.chipId);
        EXPECT_EQ(fields.at(IndexOf(c.chipId, c.name)).description, c.description) << c.name;
    }
}

// A choice's index is the value stored in the field, except for RDP, where index 0 stands for 0xAA
// and index 1 for 0x55. The texts are compared character by character, including the space before
// the colon from "010 :" on, because encoding looks for the exact text.
TEST(OptionFields, ChoiceTextsInValueOrder)
{
    const auto a100 = Fields(OptionByteImage::DefaultsFor(kA100), kA100);
    const auto b200 = Fields(OptionByteImage::DefaultsFor(kB200), kB200);
    using Choices = std::vector<std::string>;
    EXPECT_EQ(a100[0].choices, (Choices{"0xAA: level 0, read protection inactive", "0x55: level 1, read protection active"}));
    EXPECT_EQ(a100[1].choices, (Choices{"0: hardware watchdog", "1: software watchdog"}));
    EXPECT_EQ(a100[3].choices, (Choices{"0: RST", "1: GPIO"}));
    EXPECT_EQ(a100[4].choices, (Choices{"0: boot from SRAM when BOOT0=1", "1: boot from SYSTEM when BOOT0=1"}));
    EXPECT_EQ(a100[5].choices, (Choices{"0: freze TIMER", "1: RUN"}));
    EXPECT_EQ(a100[6].choices, (Choices{"0: BOR Disable", "1: BOR Enable"}));
    EXPECT_EQ(a100[7].choices,
              (Choices{"000: rise threshold is 1.8V, descent threshold is 1.7V",
                       "001: rise threshold is 2.0V, descent threshold is 1.9V",
                       "010 : rise threshold is 2.2V, descent threshold is 2.1V",
                       "011 : rise threshold is 2.4V, descent threshold is 2.3V",
                       "100 : rise threshold is 2.6V, descent threshold is 2.5V",
                       "101 : rise threshold is 2.8V, descent threshold is 2.7V",
                       "110 : rise threshold is 3.0V, descent threshold is 2.9V",
                       "111 : rise threshold is 3.2V, descent threshold is 3.1V"}));
    // Five bits give 32 choices in steps of 0x1000. A start is n * 0x1000 and an end is n * 0x1000
    // + 0xFFF, so n = 31 gives 0x1F000 and 0x1FFFF.
    ASSERT_EQ(a100[8].choices.size(), 32u);
    EXPECT_EQ(a100[8].choices[0], "0x00000000");
    EXPECT_EQ(a100[8].choices[1], "0x00001000");
    EXPECT_EQ(a100[8].choices[31], "0x0001F000");
    ASSERT_EQ(a100[9].choices.size(), 32u);
    EXPECT_EQ(a100[9].choices[0], "0x00000FFF");
    EXPECT_EQ(a100[9].choices[31], "0x0001FFFF");
    EXPECT_EQ(a100[10].choices, (Choices{"0: Write Protection", "1: No Write Protection"}));
    EXPECT_EQ(b200[2].choices, (Choices{"0: reset generated when entering Stop mode", "1: no reset generated"}));
    EXPECT_EQ(b200[3].choices, (Choices{"0: reset generated when entering Standby mode", "1: no reset generated"}));
}

// Byte 1 of the kA100 defaults is 0xD8, which sets bits 11, 12, 14 and 15 and clears bit 13, so
// NRST_MODE is the one single-bit field of that byte that reads 0. Bytes 8 and 9 are 0x1F and
// 0x00, giving start 0x1F000 and end 0x0FFF.
TEST(OptionFields, DefaultsDecodeToTheirTexts)
{
    std::vector<std::string> a100 = {"0xAA: level 0, read protection inactive",
                                     "1: software watchdog",
                                     "1: software watchdog",
                                     "0: RST",
                                     "1: boot from SYSTEM when BOOT0=1",
                                     "1: RUN",
                                     "0: BOR Disable",
                                     "000: rise threshold is 1.8V, descent threshold is 1.7V",
                                     "0x0001F000",
                                     "0x00000FFF"};
    // Fills the list up to 26 entries with the text of the 16 WRP fields; the second list grows
    // from 4 to 16 in the same way.
    a100.resize(26, "1: No Write Protection");
    std::vector<std::string> b200 = {"0xAA: level 0, read protection inactive", "1: software watchdog",
                                     "1: no reset generated", "1: no reset generated"};
    b200.resize(16, "1: No Write Protection");
    EXPECT_EQ(Texts(OptionByteImage::DefaultsFor(kA100), kA100), a100);
    EXPECT_EQ(Texts(OptionByteImage::DefaultsFor(kB200), kB200), b200);
}

TEST(OptionFields, DefaultsRoundTripByteForByte)
{
    for (const std::uint16_t chipId : {kA100, kB200}) {
        const auto defaults = OptionByteImage::DefaultsFor(chipId);
        auto image = defaults;
        EncodeOptionFields(image, chipId, Texts(image, chipId));
        EXPECT_EQ(image, defaults) << chipId;
    }
    // Built by hand, because a round trip alone would also pass if DefaultsFor itself returned
    // other bytes. Bytes outside the three words stay 0xFF and have no complement.
    auto expected = OptionByteImage{};
    expected.bytes.fill(0xFF);
    const std::uint8_t user[] = {0xAA, 0xD8, 0x55, 0x27}, sdk[] = {0x1F, 0x00, 0xE0, 0xFF}, wrp[] = {0xFF, 0xFF, 0, 0};
    std::copy(std::begin(user), std::end(user), expected.bytes.begin());
    std::copy(std::begin(sdk), std::end(sdk), expected.bytes.begin() + 8);
    std::copy(std::begin(wrp), std::end(wrp), expected.bytes.begin() + 24);
    auto image = OptionByteImage::DefaultsFor(kA100);
    EncodeOptionFields(image, kA100, Texts(image, kA100));
    EXPECT_EQ(image, expected);
}

TEST(OptionFields, WorkedWordExamples)
{
    const auto defaults = OptionByteImage::DefaultsFor(kA100);
    // Clearing bit 11 turns byte 1 from D8 into D0 and its complement from 27 into 2F. Word puts
    // the lowest byte last, so AA D0 55 2F reads 0x2F55D0AA.
    EXPECT_EQ(EncodeWith(defaults, kA100, {{"IWDG_SW", "0: hardware watchdog"}}).Word(0), 0x2F55D0AAu);

    const std::vector<std::pair<std::string, std::string>> sdk = {
        {"BOR_EN", "1: BOR Enable"},
        {"BOR_LEV", "101 : rise threshold is 2.8V, descent threshold is 2.7V"},
        {"SDK_STRT", "0x00002000"},
        {"SDK_END", "0x00007FFF"},
    };
    // Byte 8 is BOR_EN 0x20 plus start 0x2000 / 0x1000 = 2, so 0x22. Byte 9 is level 5 in its top
    // three bits, 0xA0, plus end index 7, so 0xA7. The complements are 0xDD and 0x58.
    EXPECT_EQ(EncodeWith(defaults, kA100, sdk).Word(2), 0x58DDA722u);

    auto high = defaults; // bits 7..6 of byte 8 are no field's and stay set
    // The two bits are kept in the value, 0xC0 | 0x22 = 0xE2, and take part in the complement,
    // which becomes 0x1D.
    high.bytes[8] |= 0xC0;
    const auto encoded = EncodeWith(high, kA100, sdk);
    EXPECT_EQ(encoded.bytes[8], 0xE2);
    EXPECT_EQ(encoded.bytes[10], 0x1D);
}

// Anything but 0xAA decodes as level 1, and level 1 is encoded as 0x55. A stored 0xCC therefore
// does not survive a round trip: it comes back as 0x55 with complement 0xAA.
TEST(OptionFields, ReadProtectionByte)
{
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {{0xAA, 0xAA}, {0x55, 0x55}, {0xCC, 0x55}, {0x00, 0x55},
                                                           {0xFF, 0x55}};
    for (const auto& [stored, encoded] : cases) {
        auto image = OptionByteImage::DefaultsFor(kA100);
        image.bytes[0] = stored;
        EXPECT_EQ(TextOf(image, kA100, "RDP"), stored == 0xAA ? "0xAA: level 0, read protection inactive"
                                                              : "0x55: level 1, read protection active");
        EncodeOptionFields(image, kA100, Texts(image, kA100));
        EXPECT_EQ(image.bytes[0], encoded) << int{stored};
        // The cast is needed because ~ works on an int and sets the upper bits, which would never
        // equal a byte.
        EXPECT_EQ(image.bytes[2], static_cast<std::uint8_t>(~encoded));
    }
}

// A WRP text that is not exactly the value-one text protects the range: other case, a trailing
// space, a bare "1" and the empty text all do. List fields behave differently and keep their bits
// when the text is unknown.
TEST(OptionFields, WrpOnlyTheExactValueOneTextLeavesARangeOpen)
{
    const std::pair<const char*, unsigned> cases[] = {
        {"1: No Write Protection", 1}, {"1: no write protection", 0}, {"1", 0}, {"0: Write Protection", 0},
        {"", 0},                       {"1: No Write Protection ", 0}, {"yes", 0},
    };
    for (const auto& [text, bit] : cases) {
        const auto image = EncodeWith(OptionByteImage::DefaultsFor(kA100), kA100, {{"WRP[3]", text}});
        // Word 6 is bytes 24 to 27 and starts as 0x0000FFFF. Protecting range 3 clears bit 3 and
        // sets its complement, bit 19, which gives 0x0008FFF7.
        EXPECT_EQ(image.Word(6), (0xFFFFu & ~(bit ? 0u : 1u << 3)) | (bit ? 0u : 1u << 19)) << '"' << text << '"';
    }
}

// Sets one field to one choice at a time and compares the texts of the whole image, so a field
// that spills into a neighbour's bits is caught.
TEST(OptionFields, EveryChoiceOfEveryFieldRoundTrips)
{
    for (const std::uint16_t chipId : {kA100, kB200}) {
        const auto defaults = OptionByteImage::DefaultsFor(chipId);
        for (const auto& field : Fields(defaults, chipId)) {
            for (const auto& choice : field.choices) {
                const auto image = EncodeWith(defaults, chipId, {{field.name, choice}});
                const auto texts = Texts(image, chipId);
                auto want = Texts(defaults, chipId);
                want.at(IndexOf(chipId, field.name)) = choice;
                EXPECT_EQ(texts, want) << field.name << " = " << choice;
                for (const std::size_t o : {0u, 8u, 12u, 24u}) {
                    // Skips offsets that hold no field word for the chip: kB200 has fields at 0
                    // and 12, kA100 at 0, 8 and 24. Words without fields need not hold a
                    // complement.
                    if (chipId == kB200 ? (o == 8 || o == 24) : o == 12)
                        continue;
                    EXPECT_EQ(image.bytes[o + 2], static_cast<std::uint8_t>(~image.bytes[o]));
                    EXPECT_EQ(image.bytes[o + 3], static_cast<std::uint8_t>(~image.bytes[o + 1]));
                }
            }
        }
    }
}

TEST(OptionFields, UnlistedListTextKeepsBitsButFixesComplement)
{
    auto image = OptionByteImage::DefaultsFor(kA100);
    // 0x23 is BOR_EN on with start index 3; 0x47 is level 2 in the top three bits with end index
    // 7.
    image.bytes[8] = 0x23;
    image.bytes[9] = 0x47;
    image.bytes[10] = 0x00; // complement half out of step
    image.bytes[11] = 0x00;
    // Each text is close to a listed one but not equal: no space before the colon, missing leading
    // zeros, lower-case digits. Were "0x1F000" accepted, byte 8 would become 0x3F; it stays 0x23.
    // The complement is still rebuilt, ~0x23 = 0xDC and ~0x47 = 0xB8.
    const auto encoded = EncodeWith(image, kA100,
                                    {{"BOR_LEV", "010: rise threshold is 2.2V, descent threshold is 2.1V"},
                                     {"SDK_STRT", "0x1F000"},
                                     {"SDK_END", "0x00007fff"}});
    EXPECT_EQ(encoded.bytes[8], 0x23);
    EXPECT_EQ(encoded.bytes[9], 0x47);
    EXPECT_EQ(encoded.bytes[10], 0xDC);
    EXPECT_EQ(encoded.bytes[11], 0xB8);
}

TEST(OptionFields, VelmB200WrpWordKeepsItsTopBits)
{
    auto image = OptionByteImage::DefaultsFor(kB200);
    EncodeOptionFields(image, kB200, Texts(image, kB200));
    // Twelve ranges fill bits 0 to 11. Bits 12 to 15 belong to no field and are 0 in the defaults,
    // so the low half is 0x0FFF and its complement 0xF000.
    EXPECT_EQ(image.Word(3), 0xF0000FFFu);

    image.bytes[13] = 0xAF; // bits 15..12 set by someone else
    // Only bit 11 changes, which turns 0xAFFF into 0xA7FF with complement 0x5800; the 0xA at the
    // top is kept.
    const auto encoded = EncodeWith(image, kB200, {{"WRP[11]", "0: Write Protection"}});
    EXPECT_EQ(encoded.Word(3), 0x5800A7FFu);
}

TEST(OptionFields, UncoveredBitsAndBytesSurvive)
{
    struct Case {
        std::uint16_t chipId;
        std::uint16_t userUncovered; // bits of the user word's low half that no field covers
        std::vector<std::size_t> fieldWords;
    };
    // 0x0700 is bits 8 to 10, and 0x8F00 is bits 8 to 11 and bit 15. The offsets are the first
    // bytes of the four-byte words that hold fields.
    const Case cases[] = {{kA100, 0x0700, {0, 8, 24}}, {kB200, 0x8F00, {0, 12}}};
    for (const auto& c : cases) {
        // Three fills, so that an uncovered bit is tested both clear and set, and a mixed value
        // shows bits that have moved.
        for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x5A}}) {
            OptionByteImage image;
            image.bytes.fill(fill);
            // Flip every field away from what it decodes to.
            auto texts = Texts(image, c.chipId);
            const auto fields = Fields(image, c.chipId);
            // Takes the second choice if the field now shows the first, and the first otherwise,
            // so each field has to change. This needs at least two choices per field.
            for (std::size_t i = 0; i < texts.size(); ++i)
                texts[i] = fields[i].choices[fields[i].text == fields[i].choices[0] ? 1 : 0];
            auto encoded = image;
            EncodeOptionFields(encoded, c.chipId, texts);
            // Joins bytes 0 and 1 into the low half. The high half is left out because it is the
            // complement and is rewritten.
            const auto low = [](const OptionByteImage& im) { return im.bytes[0] | im.bytes[1] << 8; };
            EXPECT_EQ(low(encoded) & c.userUncovered, low(image) & c.userUncovered) << int{fill};
            // Outside the field words each byte must still equal the fill; encoding may not touch
            // the rest, not even to add a complement.
            for (std::size_t i = 0; i < OptionByteImage::kSize; ++i) {
                const bool inFieldWord = std::any_of(c.fieldWords.begin(), c.fieldWords.end(),
                                                     [&](std::size_t o) { return i >= o && i < o + 4; });
                if (!inFieldWord) {
                    EXPECT_EQ(encoded.bytes[i], fill) << "byte " << i;
                }
            }
            EXPECT_EQ(Texts(encoded, c.chipId), texts);
        }
    }
}

TEST(OptionFields, MissingTrailingTextsLeaveFieldsAlone)
{
    auto image = OptionByteImage::DefaultsFor(kA100);
    image.bytes[24] = 0x12; // WRP[0..7] partly protected
    auto texts = Texts(image, kA100);
    texts[1] = "0: hardware watchdog";
    // Cuts the list after SDK_END, the tenth field of kA100, so that no text is given for the 16
    // WRP fields.
    texts.resize(10);
    EncodeOptionFields(image, kA100, texts);
    EXPECT_EQ(image.Word(0), 0x2F55D0AAu);
    // The value half 0xFF12 is kept, but its complement is rebuilt without any WRP text: byte 26
    // goes from 0x00 to 0xED.
    EXPECT_EQ(image.Word(6), 0x00EDFF12u);
}

// Decoding and encoding do nothing for an unknown chip and report nothing, while SetOptionField
// returns false and fills in the error.
TEST(OptionFields, UnknownChipHasNoFields)
{
    auto image = OptionByteImage::DefaultsFor(kA100);
    const auto before = image;
    EXPECT_TRUE(DecodeOptionFields(image, 0x410).empty());
    EncodeOptionFields(image, 0x410, {"0x55: level 1, read protection active"});
    EXPECT_EQ(image, before);
    std::string error;
    EXPECT_FALSE(SetOptionField(image, 0x410, "RDP", "0x55", error));
    EXPECT_EQ(image, before);
    EXPECT_FALSE(error.empty());
}

// A plain value may be decimal or hexadecimal and means what the field shows: "5" is level 101,
// while SDK fields take an address, so "8192" and "0x2000" both select start index 2. An end is
// given as its last byte, 0x7FFF for index 7.
TEST(SetOptionField, AcceptsChoiceTextsAndPlainValues)
{
    struct Case {
        std::uint16_t chipId;
        const char* name;
        const char* text;
        const char* decoded;
    };
    const Case cases[] = {
        {kA100, "RDP", "0x55: level 1, read protection active", "0x55: level 1, read protection active"},
        {kA100, "RDP", "0x55", "0x55: level 1, read protection active"},
        {kB200, "RDP", "0xAA", "0xAA: level 0, read protection inactive"},
        {kA100, "IWDG_SW", "0: hardware watchdog", "0: hardware watchdog"},
        {kA100, "IWDG_STOP", "0", "0: freze TIMER"},
        {kA100, "NRST_MODE", "1", "1: GPIO"},
        {kB200, "nRST_STOP", "0", "0: reset generated when entering Stop mode"},
        {kA100, "BOR_LEV", "5", "101 : rise threshold is 2.8V, descent threshold is 2.7V"},
        {kA100, "BOR_LEV", "111 : rise threshold is 3.2V, descent threshold is 3.1V",
         "111 : rise threshold is 3.2V, descent threshold is 3.1V"},
        {kA100, "SDK_STRT", "0x2000", "0x00002000"},
        {kA100, "SDK_STRT", "8192", "0x00002000"},
        {kA100, "SDK_STRT", "0x00000000", "0x00000000"},
        {kA100, "SDK_END", "0x7FFF", "0x00007FFF"},
        {kA100, "SDK_END", "0x0001FFFF", "0x0001FFFF"},
        {kA100, "WRP[3]", "0", "0: Write Protection"},
        {kA100, "WRP[15]", "0: Write Protection", "0: Write Protection"},
        {kB200, "WRP[11]", "0", "0: Write Protection"},
    };
    for (const auto& c : cases) {
        auto image = OptionByteImage::DefaultsFor(c.chipId);
        std::string error;
        EXPECT_TRUE(SetOptionField(image, c.chipId, c.name, c.text, error)) << c.name << '=' << c.text << ": " << error;
        EXPECT_EQ(TextOf(image, c.chipId, c.name), c.decoded) << c.name << '=' << c.text;
        // Setting by name must give the same bytes as encoding the decoded text through the
        // editor's path, complements included.
        EXPECT_EQ(EncodeWith(OptionByteImage::DefaultsFor(c.chipId), c.chipId, {{c.name, c.decoded}}), image)
            << c.name << '=' << c.text;
    }
}

// Here "1" is read as a value and opens the range, whereas the same text given to
// EncodeOptionFields protects it. Ranges 0 to 7 start protected; opening range 3 makes byte 24
// 0x08 and its complement 0xF7.
TEST(SetOptionField, PlainOneOpensAWrpRangeThatTypedOneWouldProtect)
{
    auto image = OptionByteImage::DefaultsFor(kA100);
    image.bytes[24] = 0x00;
    image.bytes[26] = 0xFF;
    std::string error;
    ASSERT_TRUE(SetOptionField(image, kA100, "WRP[3]", "1", error)) << error;
    EXPECT_EQ(image.Word(6), 0x00F7FF08u);
}

// Names are case-sensitive and belong to one chip, so nRST_STOP is refused on kA100. "101" is read
// as a number above 7, not as a bit pattern. A start must be a multiple of 0x1000 up to 0x1F000,
// and an end must be the last byte of a step, so 0x2000 is no end.
TEST(SetOptionField, RefusesUnknownNamesAndTextsAndLeavesTheImage)
{
    struct Case {
        std::uint16_t chipId;
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {kA100, "rdp", "0xAA"},
        {kA100, "WRP[16]", "1"},
        {kB200, "WRP[12]", "1"},
        {kB200, "BOR_LEV", "0"},
        {kA100, "nRST_STOP", "1"},
        {kA100, "", "1"},
        {kA100, "RDP", "0xCC"},
        {kA100, "RDP", "level 0"},
        {kA100, "IWDG_SW", "2"},
        {kA100, "IWDG_SW", "1: Software watchdog"},
        {kA100, "IWDG_SW", ""},
        {kA100, "BOR_LEV", "8"},
        {kA100, "BOR_LEV", "101"},
        {kA100, "BOR_LEV", "-1"},
        {kA100, "SDK_STRT", "0x2001"},
        {kA100, "SDK_STRT", "0x20000"},
        {kA100, "SDK_STRT", "0x00000FFF"},
        {kA100, "SDK_END", "0x2000"},
        {kA100, "SDK_END", "0x"},
        {kA100, "WRP[0]", "1: no write protection"},
        {kA100, "WRP[0]", "yes"},
    };
    for (const auto& c : cases) {
        auto image = OptionByteImage::DefaultsFor(c.chipId);
        // Encoding would turn 0xCC into 0x55, so an unchanged image shows that the refusal comes
        // before anything is encoded.
        image.bytes[0] = 0xCC; // a refused set must not even tidy this up
        const auto before = image;
        std::string error;
        EXPECT_FALSE(SetOptionField(image, c.chipId, c.name, c.text, error)) << c.name << '=' << c.text;
        EXPECT_EQ(image, before) << c.name << '=' << c.text;
        EXPECT_NE(error.find(c.name), std::string::npos) << error;
        // The error has to fit on one line.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// An unknown name is answered with the chip's fields, the WRP ones shortened to a range. A refused
// text is answered with the plain values and the full texts, or for the 32 SDK choices with the
// first two and the last.
TEST(SetOptionField, ErrorsListWhatIsAccepted)
{
    auto image = OptionByteImage::DefaultsFor(kA100);
    std::string error;
    ASSERT_FALSE(SetOptionField(image, kA100, "BOR_LEVEL", "1", error));
    EXPECT_EQ(error, "the VelmA100 has no field \"BOR_LEVEL\"; its fields: RDP, IWDG_SW, WWDG_SW, NRST_MODE, nBOOT1, IWDG_STOP, "
                     "BOR_EN, BOR_LEV, SDK_STRT, SDK_END, WRP[0] to WRP[15]");
    ASSERT_FALSE(SetOptionField(image, kA100, "IWDG_SW", "on", error));
    EXPECT_EQ(error, "IWDG_SW: \"on\" is not accepted; use 0, 1, \"0: hardware watchdog\" or \"1: software watchdog\"");
    ASSERT_FALSE(SetOptionField(image, kA100, "SDK_END", "0x1000", error));
    EXPECT_EQ(error, "SDK_END: \"0x1000\" is not accepted; use 0x00000FFF, 0x00001FFF, ..., 0x0001FFFF");
}

} // namespace
} // namespace velm
