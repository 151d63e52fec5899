// SPDX-License-Identifier: Apache-2.0
#include "optionbytes/OptionFields.h"

#include "chip/ModelTable.h"
#include "image/NumberText.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>

namespace velm {
namespace {

// How a field's value relates to its texts.
enum class Kind {
    Protection, // RDP: byte 0xAA is level 0, anything else level 1
    Bit,        // one bit; any text but the value-1 text encodes as 0
    List,       // value indexes the choices; an unknown text keeps the value
};

// One field of one model: where its bits lie in which word, and its texts.
struct FieldEntry {
    // Index into ModelLayout::groupTitles; DecodeOptionFields uses it unchecked.
    std::size_t group;
    std::string name;
    Kind kind;
    std::size_t offset; // byte offset of the word in the image
    unsigned shift;     // lowest bit in the word's low half
    unsigned width;
    // For Bit and List the position is the field's value, so there must be an entry for every
    // value the width allows: 2 for one bit, 8 for three, 32 for five. DecodeText throws on a
    // value without one.
    std::vector<std::string> choices;
    std::string description;
    // Set for the WRP fields, which FieldNames also recognises by it.
    bool acceptsTypedText = false;
};

// The order of fields matters. EncodeOptionFields pairs texts with fields by position, while
// DecodeOptionFields hands them out group by group, so the fields of a group must stand together
// and the groups must ascend. Otherwise SetOptionField would put texts into the wrong fields.
struct ModelLayout {
    std::vector<std::string> groupTitles;
    std::vector<FieldEntry> fields;
    // EncodeOptionFields renews the complement of these words alone; a word that carries a field
    // but is left out here would keep an outdated complement.
    std::vector<std::size_t> complementedWords; // byte offsets of field-carrying words
};

// These texts are keys as well as labels: they are compared whole, so changing even a space
// changes what a caller has to pass. Here entry 0 stands for 0xAA and entry 1 for 0x55.
const std::vector<std::string> kRdpChoices = {"0xAA: level 0, read protection inactive",
                                              "0x55: level 1, read protection active"};
const std::vector<std::string> kWatchdog = {"0: hardware watchdog", "1: software watchdog"};
const std::vector<std::string> kResetPin = {"0: RST", "1: GPIO"};
const std::vector<std::string> kBootSource = {"0: boot from SRAM when BOOT0=1", "1: boot from SYSTEM when BOOT0=1"};
const std::vector<std::string> kWatchdogInStop = {"0: freze TIMER", "1: RUN"};
const std::vector<std::string> kBrownOut = {"0: BOR Disable", "1: BOR Enable"};
const std::vector<std::string> kStopReset = {"0: reset generated when entering Stop mode", "1: no reset generated"};
const std::vector<std::string> kStandbyReset = {"0: reset generated when entering Standby mode",
                                                "1: no reset generated"};
const std::vector<std::string> kWriteProtection = {"0: Write Protection", "1: No Write Protection"};
// The leading digits are the position in binary: "110" is entry 6.
const std::vector<std::string> kBorLevels = {
    "000: rise threshold is 1.8V, descent threshold is 1.7V", "001: rise threshold is 2.0V, descent threshold is 1.9V",
    "010 : rise threshold is 2.2V, descent threshold is 2.1V", "011 : rise threshold is 2.4V, descent threshold is 2.3V",
    "100 : rise threshold is 2.6V, descent threshold is 2.5V", "101 : rise threshold is 2.8V, descent threshold is 2.7V",
    "110 : rise threshold is 3.0V, descent threshold is 2.9V", "111 : rise threshold is 3.2V, descent threshold is 3.1V",
};

// One text for each value of a five-bit field, in steps of 0x1000. The tail picks the first or the
// last byte of the step: value 3 reads 0x00003000 with tail 0 and 0x00003FFF with tail 0xFFF.
std::vector<std::string> AddressTexts(std::uint32_t tail)
{
    std::vector<std::string> texts;
    for (std::uint32_t n = 0; n < 32; ++n)
        texts.push_back(fmt::format("0x{:08X}", n * 0x1000 + tail));
    return texts;
}

// Builds a field of group 0 in the word at offset 0. The description is formatted before the
// return because name is moved from there. The bits text is for display and has to be kept in step
// with shift and width by hand.
FieldEntry UserField(std::string name, Kind kind, unsigned shift, unsigned width, const std::vector<std::string>& choices,
                    std::string bits)
{
    auto description = fmt::format("[Bits {}] RW (@ 0x40022020) desc {}", bits, name);
    return {0, std::move(name), kind, 0, shift, width, choices, std::move(description)};
}

// Adds one field per bit, where bit n stands for the n-th stretch of span bytes: with a span of
// 0x2000, WRP[3] shows 0x08006000~0x08007FFF. The count must not exceed 16, the bits in a word's
// low half.
void AddWrpFields(ModelLayout& layout, std::size_t group, std::size_t offset, unsigned count, std::uint32_t span)
{
    for (unsigned n = 0; n < count; ++n) {
        const std::uint32_t first = 0x08000000 + n * span;
        layout.fields.push_back({group, fmt::format("WRP[{}]", n), Kind::Bit, offset, n, 1, kWriteProtection,
                                 fmt::format("[Bits {}] RW (@ 0x4002202C) desc WRP\nWRP address: 0x{:08X}~0x{:08X}",
                                             n, first, first + span - 1),
                                 true});
    }
}

ModelLayout MakeVelmA100()
{
    ModelLayout layout;
    layout.groupTitles = {"Option byte for Flash User option", "Option byte for Flash SDK area address",
                          "Option byte for Flash WRP address"};
    // Bits 8 to 10 of the first word belong to no field, so encoding leaves them as they are.
    layout.fields = {
        UserField("RDP", Kind::Protection, 0, 8, kRdpChoices, "7...0"),
        UserField("IWDG_SW", Kind::Bit, 11, 1, kWatchdog, "11"),
        UserField("WWDG_SW", Kind::Bit, 12, 1, kWatchdog, "12"),
        UserField("NRST_MODE", Kind::Bit, 13, 1, kResetPin, "13"),
        UserField("nBOOT1", Kind::Bit, 14, 1, kBootSource, "14"),
        UserField("IWDG_STOP", Kind::Bit, 15, 1, kWatchdogInStop, "15"),
        {1, "BOR_EN", Kind::Bit, 8, 5, 1, kBrownOut, "[Bits 5] RW (@ 0x40022024) desc BOR_EN"},
        {1, "BOR_LEV", Kind::List, 8, 13, 3, kBorLevels, "[Bits 15...13] RW (@ 0x40022024) desc BOR_LEV"},
        {1, "SDK_STRT", Kind::List, 8, 0, 5, AddressTexts(0), "[Bits 4...0] RW (@ 0x40022024) desc SDK_STRT"},
        {1, "SDK_END", Kind::List, 8, 8, 5, AddressTexts(0xFFF), "[Bits 12...8] RW (@ 0x40022024) desc SDK_END"},
    };
    // 16 bits of 0x2000 bytes each describe 0x08000000 to 0x0801FFFF.
    AddWrpFields(layout, 2, 24, 16, 0x2000);
    layout.complementedWords = {0, 8, 24};
    return layout;
}

ModelLayout MakeVelmB200()
{
    ModelLayout layout;
    layout.groupTitles = {"Option byte for Flash User option", "Option byte for Flash WRP address"};
    layout.fields = {
        UserField("RDP", Kind::Protection, 0, 8, kRdpChoices, "7...0"),
        UserField("IWDG_SW", Kind::Bit, 12, 1, kWatchdog, "12"),
        UserField("nRST_STOP", Kind::Bit, 13, 1, kStopReset, "13"),
        UserField("nRST_STDBY", Kind::Bit, 14, 1, kStandbyReset, "14"),
    };
    // 12 bits of 0x8000 bytes each describe 0x08000000 to 0x0805FFFF; the upper four bits of this
    // low half have no field.
    AddWrpFields(layout, 1, 12, 12, 0x8000);
    layout.complementedWords = {0, 12};
    return layout;
}

// Null for a chip ID without a layout, which each caller has to check. The layouts are built on
// the first call and live until the program ends, so the pointer may be kept.
const ModelLayout* LayoutFor(std::uint16_t chipId)
{
    static const ModelLayout a100 = MakeVelmA100();
    static const ModelLayout b200 = MakeVelmB200();
    switch (chipId) {
    case kVelmA100ChipId:
        return &a100;
    case kVelmB200ChipId:
        return &b200;
    default:
        return nullptr;
    }
}

// Low byte first: the bytes AA F8 give 0xF8AA. The offset is not checked, so offset + 1 must lie
// inside the image.
std::uint16_t LowHalf(const OptionByteImage& image, std::size_t offset)
{
    return static_cast<std::uint16_t>(image.bytes[offset] | image.bytes[offset + 1] << 8);
}

// Leaves the complement in the next two bytes outdated until EncodeOptionFields renews it.
void SetLowHalf(OptionByteImage& image, std::size_t offset, std::uint16_t value)
{
    image.bytes[offset] = static_cast<std::uint8_t>(value);
    image.bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

unsigned FieldMask(const FieldEntry& field) { return (1u << field.width) - 1; }

// For BOR_LEV, shift 13 and width 3, a low half of 0x6020 gives 0x6020 >> 13 = 3.
unsigned FieldValue(const OptionByteImage& image, const FieldEntry& field)
{
    return (LowHalf(image, field.offset) >> field.shift) & FieldMask(field);
}

// Replaces the field's bits and keeps the others: storing 5 as BOR_LEV in 0x6020 clears 0xE000,
// leaving 0x0020, and adds 0xA000 for 0xA020. Bits of value beyond the width are dropped by the
// mask.
void SetFieldValue(OptionByteImage& image, const FieldEntry& field, unsigned value)
{
    const unsigned mask = FieldMask(field) << field.shift;
    const unsigned low = (LowHalf(image, field.offset) & ~mask) | ((value << field.shift) & mask);
    SetLowHalf(image, field.offset, static_cast<std::uint16_t>(low));
}

// Level 1 covers every protection byte but 0xAA, so the exact byte is lost in the text: 0x00
// decoded and encoded again comes back as 0x55.
std::string DecodeText(const OptionByteImage& image, const FieldEntry& field)
{
    const unsigned value = FieldValue(image, field);
    if (field.kind == Kind::Protection)
        return field.choices[value == 0xAA ? 0 : 1];
    return field.choices.at(value);
}

void EncodeText(OptionByteImage& image, const FieldEntry& field, const std::string& text)
{
    switch (field.kind) {
    case Kind::Protection:
        // Anything but the exact level 0 text, an empty one included, switches protection on.
        SetFieldValue(image, field, text == field.choices[0] ? 0xAA : 0x55);
        return;
    case Kind::Bit:
        SetFieldValue(image, field, text == field.choices[1] ? 1 : 0);
        return;
    case Kind::List:
        for (unsigned i = 0; i < field.choices.size(); ++i) {
            if (text == field.choices[i]) {
                SetFieldValue(image, field, i);
                return;
            }
        }
        return; // not a listed text: the field keeps its value
    }
}

// The choice that a convenience value stands for, if any.
std::optional<std::size_t> ChoiceForValue(const FieldEntry& field, const std::string& text)
{
    const auto value = ParseNumberText(text);
    if (!value)
        return std::nullopt;
    if (field.kind == Kind::Protection) {
        if (*value == 0xAA)
            return 0;
        if (*value == 0x55)
            return 1;
        return std::nullopt;
    }
    // Here the number is the position itself: 3 picks the fourth BOR_LEV text and 8 is refused.
    // BOR_LEV is told from the address lists by its name, here and in AcceptedValues, so another
    // list that takes plain numbers must be added in both.
    if (field.kind == Kind::Bit || field.name == "BOR_LEV")
        return *value < field.choices.size() ? std::optional<std::size_t>(*value) : std::nullopt;
    // Address lists take the address a choice shows.
    for (std::size_t i = 0; i < field.choices.size(); ++i)
        if (ParseNumberText(field.choices[i]) == value)
            return i;
    // An address that no choice shows, such as 0x1800 for SDK_STRT, is refused and not rounded.
    return std::nullopt;
}

// Words the advice for a refused text and must agree with what ChoiceForValue takes. An address
// list is shortened to its first two and last entries: 0x00000000, 0x00001000, ..., 0x0001F000 for
// SDK_STRT.
std::string AcceptedValues(const FieldEntry& field)
{
    switch (field.kind) {
    case Kind::Protection:
        return fmt::format("0xAA, 0x55, \"{}\" or \"{}\"", field.choices[0], field.choices[1]);
    case Kind::Bit:
        return fmt::format("0, 1, \"{}\" or \"{}\"", field.choices[0], field.choices[1]);
    case Kind::List:
        break;
    }
    if (field.name == "BOR_LEV")
        return "0 to 7 or one of its texts, e.g. \"" + field.choices[0] + "\"";
    return fmt::format("{}, {}, ..., {}", field.choices[0], field.choices[1], field.choices.back());
}

// Folds the WRP fields into one range at the end, "WRP[0] to WRP[15]" for 16 of them. The layout
// needs at least one, or wrpCount - 1 would wrap around.
std::string FieldNames(const ModelLayout& layout)
{
    std::string names;
    std::size_t wrpCount = 0;
    for (const auto& field : layout.fields) {
        if (field.acceptsTypedText) {
            ++wrpCount;
            continue;
        }
        names += field.name + ", ";
    }
    return names + fmt::format("WRP[0] to WRP[{}]", wrpCount - 1);
}

} // namespace

// Creates all groups before any field is placed, since fields find theirs by index. An unknown
// chip ID gives an empty list.
std::vector<OptionGroup> DecodeOptionFields(const OptionByteImage& image, std::uint16_t chipId)
{
    const ModelLayout* layout = LayoutFor(chipId);
    if (layout == nullptr)
        return {};
    std::vector<OptionGroup> groups;
    for (const auto& title : layout->groupTitles)
        groups.push_back({title, {}});
    for (const auto& field : layout->fields)
        groups[field.group].fields.push_back(
            {field.name, DecodeText(image, field), field.choices, field.description, field.acceptsTypedText});
    return groups;
}

// Texts are matched to fields by position: missing ones at the end leave their fields alone,
// surplus ones are ignored. An unknown chip ID leaves the image untouched.
void EncodeOptionFields(OptionByteImage& image, std::uint16_t chipId, const std::vector<std::string>& texts)
{
    const ModelLayout* layout = LayoutFor(chipId);
    if (layout == nullptr)
        return;
    // Fields never share bits, so one pass in display order gives the same
    // bytes as encoding kind by kind.
    for (std::size_t i = 0; i < layout->fields.size() && i < texts.size(); ++i)
        EncodeText(image, layout->fields[i], texts[i]);
    // Runs after all fields are set, because each complement is taken from the finished low half:
    // AA F8 is followed by 55 07.
    for (const std::size_t o : layout->complementedWords) {
        image.bytes[o + 2] = static_cast<std::uint8_t>(~image.bytes[o]);
        image.bytes[o + 3] = static_cast<std::uint8_t>(~image.bytes[o + 1]);
    }
}

// Sets one field by name from a listed text or a convenience value. Each refusal comes before the
// first write, so on false the image is unchanged and error says why; on success error is not
// touched.
bool SetOptionField(OptionByteImage& image, std::uint16_t chipId, const std::string& name, const std::string& text,
                    std::string& error)
{
    const ModelLayout* layout = LayoutFor(chipId);
    if (layout == nullptr) {
        error = fmt::format("no option-byte fields for chip ID 0x{:03X}", chipId);
        return false;
    }
    std::size_t index = 0;
    while (index < layout->fields.size() && layout->fields[index].name != name)
        ++index;
    if (index == layout->fields.size()) {
        // Named with its model: with boards of both models at once, the
        // reader must learn which one lacks the field.
        std::string_view model = "chip";
        for (const auto& row : kModelTable)
            if (row.chipId == chipId)
                model = row.displayName;
        error = fmt::format("the {} has no field \"{}\"; its fields: {}", model, name, FieldNames(*layout));
        return false;
    }
    const FieldEntry& field = layout->fields[index];

    // A listed text is tried first and must match whole; ChoiceForValue is asked only when none
    // does.
    std::optional<std::size_t> choice;
    for (std::size_t i = 0; i < field.choices.size() && !choice; ++i)
        if (text == field.choices[i])
            choice = i;
    if (!choice)
        choice = ChoiceForValue(field, text);
    if (!choice) {
        error = fmt::format("{}: \"{}\" is not accepted; use {}", name, text, AcceptedValues(field));
        return false;
    }

    // Through decode and encode, so that the complement halves follow.
    std::vector<std::string> texts;
    // Flattening the groups restores the order of layout->fields, which is why index, found there,
    // also fits texts.
    for (const auto& group : DecodeOptionFields(image, chipId))
        for (const auto& decoded : group.fields)
            texts.push_back(decoded.text);
    // The choice's own text goes in, not what the caller typed: EncodeText knows listed texts only
    // and would turn a plain "1" for a bit into 0.
    texts[index] = field.choices[*choice];
    EncodeOptionFields(image, chipId, texts);
    return true;
}

} // namespace velm
