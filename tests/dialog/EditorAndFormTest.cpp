// SPDX-License-Identifier: Apache-2.0
// The option-byte editor's rows over a copy, and the address dialog's texts.
#include "dialog/AddressSizeForm.h"
#include "dialog/OptionBytesEditor.h"
#include "optionbytes/OptionFields.h"
#include "chip/ModelTable.h"

#include <gtest/gtest.h>

namespace velm::dialogtest {
namespace {

// Runs for both models, because the number of groups and fields depends on the chip id. The editor
// holds a reference to the image but works on texts of its own until Apply writes them back.
TEST(OptionBytesEditorTest, RowsComeFromTheModelsFieldsAndOkEncodesThem)
{
    for (std::uint16_t chipId : {kVelmA100ChipId, kVelmB200ChipId}) {
        SCOPED_TRACE(chipId);
        OptionByteImage image = OptionByteImage::DefaultsFor(chipId);
        const OptionByteImage original = image;
        dialog::OptionBytesEditor editor(image, chipId);
        const auto groups = DecodeOptionFields(image, chipId);
        ASSERT_EQ(editor.Groups().size(), groups.size());
        // The editor numbers fields straight through all groups, so its count must be the sum of
        // the group sizes.
        std::size_t fields = 0;
        for (const auto& group : groups)
            fields += group.fields.size();
        ASSERT_EQ(editor.FieldCount(), static_cast<int>(fields));
        EXPECT_EQ(editor.Field(1).name, "IWDG_SW");

        // A pick-only field takes only its choices.
        EXPECT_FALSE(editor.SetFieldText(1, "2: no such watchdog"));
        // FieldCount() is one past the last index. The text itself is a valid choice for field 1,
        // so the refusal here comes from the index.
        EXPECT_FALSE(editor.SetFieldText(editor.FieldCount(), "0: hardware watchdog"));
        EXPECT_FALSE(editor.IsFieldModified(1));
        EXPECT_TRUE(editor.SetFieldText(1, "0: hardware watchdog"));
        EXPECT_TRUE(editor.IsFieldModified(1));
        // Nothing reaches the image before OK.
        EXPECT_TRUE(image == original);
        editor.Apply();
        OptionByteImage expected = original;
        // Only the first two fields are encoded, the first with its unchanged text, so equality
        // also shows that Apply altered nothing beyond the watchdog choice.
        EncodeOptionFields(expected, chipId, {editor.FieldText(0), "0: hardware watchdog"});
        EXPECT_TRUE(image == expected);
        EXPECT_FALSE(image == original);
        // Decoding what was encoded gives the texts back.
        EXPECT_EQ(DecodeOptionFields(image, chipId).at(0).fields.at(1).text, "0: hardware watchdog");
    }
}

// A field that accepts typed text keeps it exactly as entered, even when it is none of the offered
// choices.
TEST(OptionBytesEditorTest, WrpEntriesTakeTypedText)
{
    OptionByteImage image = OptionByteImage::DefaultsFor(kVelmB200ChipId);
    dialog::OptionBytesEditor editor(image, kVelmB200ChipId);
    // Stays -1 when no field accepts typed text, and the assertion after the loop then stops the
    // test before it is used as an index.
    int wrp = -1;
    for (int i = 0; i < editor.FieldCount(); ++i) {
        if (editor.Field(i).acceptsTypedText) {
            wrp = i;
            break;
        }
    }
    ASSERT_GE(wrp, 0);
    EXPECT_TRUE(editor.SetFieldText(wrp, "typed by hand"));
    EXPECT_EQ(editor.FieldText(wrp), "typed by hand");
}

// One round through the form: the texts typed by the user and the numbers that must come out.
struct FormCase {
    const char* name;
    const char* addressText; // nullptr: left as proposed
    const char* sizeText;
    std::uint32_t address;
    std::uint32_t size;
};

class AddressSizeFormTest : public ::testing::TestWithParam<FormCase> {};

// The proposal appears as eight hex digits, zero-padded and without a prefix: 0x4000 becomes
// "00004000". A null text in the case skips the assignment, so the proposal itself is read back.
TEST_P(AddressSizeFormTest, ComesInAsTheProposalAndGoesOutAsRead)
{
    const auto& c = GetParam();
    dialog::AddressSizeForm form(0x08000000, 0x4000);
    EXPECT_EQ(form.addressText, "08000000");
    EXPECT_EQ(form.sizeText, "00004000");
    if (c.addressText)
        form.addressText = c.addressText;
    if (c.sizeText)
        form.sizeText = c.sizeText;
    EXPECT_EQ(form.Address(), c.address);
    EXPECT_EQ(form.Size(), c.size);
}

// Texts are read as hex, with or without 0x and with leading blanks allowed, so " 200" is 0x200,
// or 512 in decimal. Input that is no number does not fail: "zz" gives 0, and "-1" wraps round to
// 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(Texts, AddressSizeFormTest,
                         ::testing::Values(FormCase{"proposalKept", nullptr, nullptr, 0x08000000, 0x4000},
                                           FormCase{"typedWithPrefix", "0x08004000", " 200", 0x08004000, 0x200},
                                           FormCase{"junkAndMinusOne", "zz", "-1", 0, 0xFFFFFFFF}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velm::dialogtest
