// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "image/ImageReadResult.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace velm {

// Reads a linked program for the chip from an ELF file: a 32-bit
// little-endian executable for ARM (e_machine 40). Each PT_LOAD segment with
// file bytes is placed at its load address (p_paddr), or at p_vaddr when every
// such segment has p_paddr 0; only its file bytes count, so the zero fill
// beyond p_filesz (.bss) is never defined. Placement as ImagePlacement.
//
// Refused, with one line naming the cause: another class, byte order,
// machine or file type (object files in particular), a header or program
// header table cut short, segments whose bytes lie outside the file or whose
// addresses overlap, and files without loadable bytes. Every offset and size
// from the file is checked against the file's length before it is used.
class ElfReader {
public:
    static ImageReadResult ReadFile(const std::filesystem::path& path, std::span<std::uint8_t> buffer);
    // The same for a file held in memory.
    static ImageReadResult ReadBytes(std::span<const std::uint8_t> file, std::span<std::uint8_t> buffer);
};

} // namespace velm
