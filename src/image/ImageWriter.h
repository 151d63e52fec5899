// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "image/ImageSegments.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace velm {

class Platform;

// Writes read-back or converted bytes as a raw binary, an Intel HEX or an
// S-record file.
// Files appear whole or not at all (AtomicFileWriter). After a failed write
// Error() holds one line naming the path and the cause; it is empty after a
// cancelled save dialog.
class ImageWriter {
public:
    static constexpr std::uint32_t kHexRecordBytes = 32; // data bytes per exported record

    // Asks the platform for the output file and writes count bytes of buffer
    // by the chosen filter and the naming rules of OutputNaming. False on
    // Cancel and on a failed write.
    bool SaveImageAs(Platform& platform, std::span<const std::uint8_t> buffer, std::uint32_t start,
                     std::uint32_t count);
    // Writes the files OutputNaming::FilesFor names for path; true when there
    // are none.
    bool WriteImageFile(const std::filesystem::path& path, std::span<const std::uint8_t> buffer, std::uint32_t start,
                        std::uint32_t count);
    // What WriteImageFile would refuse about its files (a node that is not a
    // regular file, a read-only file, a missing or closed folder), found
    // without writing: false with Error() set. Meant for before a long read.
    bool CheckImageFile(const std::filesystem::path& path);
    // Writes a HEX file under OutputNaming::HexFileFor(path).
    bool WriteHexFile(const std::filesystem::path& path, std::span<const std::uint8_t> buffer, std::uint32_t start,
                      std::uint32_t count);

    // Exact-name writers.
    bool WriteBinaryTo(const std::filesystem::path& path, std::span<const std::uint8_t> buffer, std::uint32_t count);
    // For HEX and S-records, runs (indexes into buffer) limit the records to
    // the bytes they cover, so that gaps stay gaps; empty means all count bytes.
    bool WriteHexTo(const std::filesystem::path& path, std::span<const std::uint8_t> buffer, std::uint32_t start,
                    std::uint32_t count, std::span<const ImageSegment> runs = {});
    bool WriteSrecTo(const std::filesystem::path& path, std::span<const std::uint8_t> buffer, std::uint32_t start,
                     std::uint32_t count, std::span<const ImageSegment> runs = {});

    const std::string& Error() const { return error_; }

    // Stores the checksum at record[count] and sets line to ":", every byte as
    // two upper-case hex digits, and CR LF. False when record has no room.
    static bool FormatHexRecord(std::string& line, std::span<std::uint8_t> record, std::size_t count);

    // The whole HEX text for bytes placed at start: an extended linear address
    // record before the first data record and at each change of the upper
    // 16 address bits, 32-byte data records, end-of-file record, CR LF ends. With runs, only the
    // bytes they cover (indexes into bytes, in order).
    static std::string FormatHexImage(std::span<const std::uint8_t> bytes, std::uint32_t start,
                                      std::span<const ImageSegment> runs = {});

private:
    bool CheckBufferFits(std::uint32_t count, std::size_t capacity);
    bool CheckRange(std::uint32_t start, std::uint32_t count);

    std::string error_;
};

} // namespace velm
