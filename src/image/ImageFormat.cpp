// SPDX-License-Identifier: Apache-2.0
#include "image/ImageFormat.h"

#include "image/EndsWithNoCase.h"
#include "image/HexDigit.h"
#include "platform/PathText.h"

#include <fmt/format.h>

#include <string_view>

namespace velm {
namespace {

// Tells image formats apart, by file name and by first bytes, and words the refusal when the two
// disagree. One table ties each format to its article, plural and extensions, so name matching and
// messages draw on the same list. Other has no row, so looking it up gives null, and both message
// builders then fall back to a general sentence.
struct FormatRow {
    ImageFormat format;
    const char* article; // "an ELF file"
    const char* plural;  // "ELF files"
    std::initializer_list<std::string_view> extensions;
};

const FormatRow kFormats[] = {
    {ImageFormat::Hex, "an Intel HEX file", "Intel HEX files", {".hex"}},
    {ImageFormat::Bin, "a raw binary file", "Raw binary files", {".bin"}},
    {ImageFormat::Elf, "an ELF file", "ELF files", {".elf", ".axf", ".out"}},
    {ImageFormat::Srec, "an S-record file", "S-record files", {".srec", ".s19", ".s28", ".s37", ".mot"}},
};

// Returns a pointer into the static table, so it stays valid for the whole run; null for Other,
// which callers must check before use.
const FormatRow* RowOf(ImageFormat format)
{
    for (const FormatRow& row : kFormats)
        if (row.format == format)
            return &row;
    return nullptr;
}

// The size test comes first, so a head cut short inside the digits counts as no match and nothing
// past its end is read.
bool HexDigitsFollow(std::span<const std::uint8_t> head, std::size_t at, std::size_t count)
{
    if (head.size() < at + count)
        return false;
    for (std::size_t i = at; i < at + count; ++i)
        if (HexDigit(head[i]) < 0)
            return false;
    return true;
}

} // namespace

// No listed extension is the ending of another, so the order of the rows does not affect the
// result.
ImageFormat ImageFormatOfName(const std::filesystem::path& path)
{
    const std::string name = Utf8Of(path.filename());
    for (const FormatRow& row : kFormats)
        for (std::string_view extension : row.extensions)
            if (EndsWithNoCase(name, extension))
                return row.format;
    return ImageFormat::Other;
}

// Never answers Bin, since raw bytes carry no mark of their own.
ImageFormat ImageFormatOfContent(std::span<const std::uint8_t> head)
{
    if (head.size() >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
        return ImageFormat::Elf;
    // With the 64-byte head ImageReader passes, a HEX colon is recognised only up to index 55,
    // because eight digits must still follow it.
    std::size_t at = 0;
    while (at < head.size() && (head[at] == ' ' || head[at] == '\t' || head[at] == '\r' || head[at] == '\n'))
        ++at;
    if (at < head.size() && head[at] == ':' && HexDigitsFollow(head, at + 1, 8))
        return ImageFormat::Hex;
    // Even the shortest S-record, such as S9030000FC, has eight digits after its type.
    if (at + 1 < head.size() && head[at] == 'S' && head[at + 1] >= '0' && head[at + 1] <= '9' &&
        HexDigitsFollow(head, at + 2, 8))
        return ImageFormat::Srec;
    return ImageFormat::Other;
}

namespace {

// Dereferences its argument unchecked, so callers rule out null first.
std::string NamesOf(const FormatRow* is)
{
    std::string names;
    const std::size_t count = is->extensions.size();
    std::size_t i = 0;
    for (std::string_view extension : is->extensions) {
        // The last name is joined by "and", the middle ones by commas: with three, i = 1 adds a
        // comma and i = 2 adds "and", giving ".elf, .axf and .out".
        if (i > 0)
            names += i + 1 == count ? " and " : ", ";
        names += extension;
        ++i;
    }
    return fmt::format("{} are read under the name{} {}", is->plural, count > 1 ? "s" : "", names);
}

} // namespace

std::string MisnamedImageCause(ImageFormat named, ImageFormat content)
{
    const FormatRow* is = RowOf(content);
    const FormatRow* says = RowOf(named);
    // Either format may lack a row, and both rows are needed for the full sentence.
    if (is == nullptr || says == nullptr)
        return "The file's name does not match what it holds.";
    return fmt::format("The file is {}, not {}; {}.", is->article, says->article, NamesOf(is));
}

std::string UnnamedImageCause(ImageFormat content)
{
    const FormatRow* is = RowOf(content);
    if (is == nullptr)
        return "The file's name does not match what it holds.";
    return fmt::format("The file is {}, but its name ends in no image extension; {}.", is->article, NamesOf(is));
}

} // namespace velm
