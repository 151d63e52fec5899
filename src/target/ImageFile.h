#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velm {

class Platform;

// One image file being read or written: Intel HEX or raw binary. Made fresh
// for each load or save. While a HEX file is read it holds the decoded form of
// the current line.
//
// Nothing is ever read or written outside the buffer given. A file whose data
// does not fit is refused whole, and error then holds one log line naming the
// cause. error stays empty where the only report is the caller's own
// "Open %s fail." (missing file, unreadable file, wrong byte sum).
class ImageFile {
public:
    static constexpr std::size_t kDataCapacity = 259;
    static constexpr std::uint32_t kHexRecordBytes = 32; // data bytes per exported record

    // The current HEX line and its record fields.
    std::string line;
    std::uint8_t length = 0;
    std::uint16_t address = 0;
    std::uint8_t type = 0;
    std::array<std::uint8_t, kDataCapacity> data{};
    std::size_t byteCount = 0; // bytes on the line, checksum included

    std::string error;

    // Reads a file into buffer from index 0 by its extension (".bin" or ".hex",
    // in any case); any other extension reads nothing and succeeds. base is
    // the guessed or found base address (0 when unknown), size the byte count.
    bool ReadImageFile(const std::filesystem::path& path, std::span<std::uint8_t> buffer, std::uint32_t& base,
                       std::uint32_t& size);
    bool ReadHexFile(const std::filesystem::path& path, std::span<std::uint8_t> buffer, std::uint32_t& base,
                     std::uint32_t& size);
    // The same on text already in memory.
    bool ReadHexText(std::string_view text, std::span<std::uint8_t> buffer, std::uint32_t& base, std::uint32_t& size);

    // Decodes line into the record fields. True when the line holds a whole
    // record (length byte, address, type, data and checksum) and its bytes sum
    // to 0. Colons anywhere are dropped; each pair of characters is read as a
    // base-16 number the way the C library's strtoul reads two characters.
    bool ParseHexRecord();

    // Asks the platform for the output file and writes count bytes of buffer
    // as BIN or HEX by the chosen filter. False on Cancel (error empty) and on
    // a failed write (error names the path and the cause).
    bool SaveImageAs(Platform& platform, std::span<const std::uint8_t> buffer, std::uint32_t start,
                     std::uint32_t count);
    // Writes by the path's extension, under a lower-case file name: ".bin"
    // (doubled extensions collapse) writes raw bytes, and a name that then
    // ends in ".hex" also gets a HEX file. Directories keep their case.
    bool WriteImageFile(const std::filesystem::path& path, std::span<const std::uint8_t> buffer, std::uint32_t start,
                        std::uint32_t count);
    // Writes path with its ".hex" extensions replaced by one ".hex".
    bool WriteHexFile(const std::filesystem::path& path, std::span<const std::uint8_t> buffer, std::uint32_t start,
                      std::uint32_t count);

    // Exact-name writers; the file appears whole or not at all.
    bool WriteBinaryTo(const std::filesystem::path& path, std::span<const std::uint8_t> buffer, std::uint32_t count);
    bool WriteHexTo(const std::filesystem::path& path, std::span<const std::uint8_t> buffer, std::uint32_t start,
                    std::uint32_t count);

    // Stores the checksum at record[count] and sets line to ":", every byte as
    // two upper-case hex digits, and CR LF. False when record has no room.
    static bool FormatHexRecord(std::string& line, std::span<std::uint8_t> record, std::size_t count);

    // The whole HEX text for bytes placed at start: an extended linear address
    // record before the first data record and at each change of the upper
    // 16 address bits, 32-byte data records, end-of-file record, CR LF ends.
    static std::string FormatHexImage(std::span<const std::uint8_t> bytes, std::uint32_t start);

private:
    struct Region {
        std::uint32_t region;  // address of buffer index 0 for this record
        std::uint32_t address; // first data address seen under it
    };

    void BeginHex();
    bool FeedHexLine(std::string_view text, std::span<std::uint8_t> buffer, std::uint32_t& base);
    bool FinishHex(std::span<std::uint8_t> buffer, std::uint32_t& base, std::uint32_t& size);
    bool CheckBufferFits(std::uint32_t count, std::size_t capacity);

    // State of the HEX reader across lines.
    std::uint32_t extended_ = 0;
    std::uint32_t mask_ = 0x00FFFFFF;
    std::uint64_t highest_ = 0;
    bool haveData_ = false;
    std::uint64_t lineNumber_ = 0;
    std::vector<Region> regions_;
};

} // namespace velm
