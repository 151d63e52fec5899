// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace velm {

// The image file formats the tool reads.
enum class ImageFormat { Other, Hex, Bin, Elf, Srec };

// The format a file name announces by its extension, in any case: .hex; .bin;
// .elf, .axf, .out; .srec, .s19, .s28, .s37, .mot. Other for any other name.
ImageFormat ImageFormatOfName(const std::filesystem::path& path);

// The format the first bytes of a file show, for the formats that show one:
// the ELF magic number, or text whose first record (after blanks) is an Intel
// HEX record (':') or an S-record ('S' and a type digit) with at least eight
// hex digits. A raw image for these chips starts with a stack pointer in SRAM
// (0x20xxxxxx), whose fourth byte is no hex digit, so it never looks like
// text. Other when nothing is recognised.
ImageFormat ImageFormatOfContent(std::span<const std::uint8_t> head);

// The cause line for a file named as one format that holds another, such as
// "The file is an ELF file, not an Intel HEX file; ELF files are read under
// the names .elf, .axf and .out."
std::string MisnamedImageCause(ImageFormat named, ImageFormat content);

// The cause line for records under a name no format claims (say, .txt),
// naming the extensions they are read under.
std::string UnnamedImageCause(ImageFormat content);

} // namespace velm
