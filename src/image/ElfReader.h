// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "image/ImageReadResult.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace velm {

// Reads a linked program for the chip from an ELF file: a 32-bit
// little-endian executable for ARM (e_machine 40). What is programmed is what
// the firmware's sections hold: each allocated section with contents
// (SHF_ALLOC, not SHT_NOBITS) at its load address, the p_paddr of the PT_LOAD
// segment holding it plus its offset within that segment (p_vaddr when every
// segment has p_paddr 0). A segment's other bytes, such as the ELF header and
// program headers a linker puts into the first segment when the flash origin
// is not segment-aligned, are never programmed: they would overwrite a
// bootloader below the application. A file without section headers gives its
// segments' file bytes, less the ELF header and program header table. The
// zero fill beyond p_filesz (.bss) is never defined. Placement as
// ImagePlacement.
//
// Refused, with one line naming the cause: another class, byte order,
// machine or file type (object files in particular), a header, program
// header or section header table cut short, segments or sections whose bytes
// lie outside the file, segments whose addresses overlap, a segment with
// p_paddr 0 beside segments with load addresses, a section outside every
// loadable segment, and files without loadable bytes. Every offset and size
// from the file is checked against the file's length before it is used.
class ElfReader {
public:
    static ImageReadResult ReadFile(const std::filesystem::path& path, std::span<std::uint8_t> buffer);
    // The same for a file held in memory.
    static ImageReadResult ReadBytes(std::span<const std::uint8_t> file, std::span<std::uint8_t> buffer);
};

} // namespace velm
