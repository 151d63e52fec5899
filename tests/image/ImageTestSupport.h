// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velm::test {

// A fresh directory per test, removed afterwards.
class TempDir {
public:
    // A folder that cannot be made is reported with ADD_FAILURE, because the ASSERT macros return
    // from the function and cannot be used in a constructor. The test body still runs afterwards.
    TempDir()
    {
#ifdef _WIN32
        // No mkdtemp there: a name from a counter and the clock, taken only if new.
        static unsigned counter = 0;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
            const auto candidate =
                std::filesystem::path(::testing::TempDir()) / fmt::format("velm-img-{:x}-{}", ticks, counter++);
            std::error_code ec;
            // Returns false without an error when the folder already exists, so a leftover of
            // another run is passed over and the next name is tried.
            if (std::filesystem::create_directory(candidate, ec))
                path_ = candidate;
        }
        if (path_.empty())
            ADD_FAILURE() << "no temporary folder in " << ::testing::TempDir();
#else
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable
        // string, and it holds the real name afterwards.
        std::string pattern = (std::filesystem::path(::testing::TempDir()) / "velm-img-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp failed for " << pattern;
        path_ = pattern;
#endif
    }
    ~TempDir()
    {
        std::error_code ec;
        // A test may have taken permissions away from the folder. Without giving them back first,
        // remove_all could not list or delete what is inside. The error_code overloads keep the
        // destructor from throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Binary mode keeps CR LF and 0x0A bytes as they are on Windows. A failed ASSERT leaves only this
// helper, so the calling test goes on.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// A file that cannot be opened reads as an empty string and raises no failure here; the comparison
// in the test has to catch it.
inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path)
{
    const std::string text = ReadText(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// One Intel HEX line with a correct checksum, no line end.
inline std::string Record(std::uint8_t type, std::uint16_t address, std::initializer_list<std::uint8_t> data)
{
    // The order is the one on the line: count, address high byte, address low byte, type. The
    // checksum covers these four as well as the data.
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                                       static_cast<std::uint8_t>(address), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    std::uint8_t sum = 0;
    std::string line = ":";
    for (std::uint8_t b : bytes) {
        sum = static_cast<std::uint8_t>(sum + b);
        line += fmt::format("{:02X}", b);
    }
    // The two's complement of the sum, so that all bytes of the record add up to 0 modulo 256. For
    // 02 00 00 04 08 00 the sum is 0x0E and the checksum 0xF2.
    return line + fmt::format("{:02X}", static_cast<std::uint8_t>(0u - sum));
}

// The upper 16 address bits for the data records that follow, high byte first: Ela(0x0800) places
// them at 0x08000000.
inline std::string Ela(std::uint16_t upper)
{
    return Record(0x04, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
}

inline std::string Data(std::uint16_t address, std::initializer_list<std::uint8_t> bytes)
{
    return Record(0x00, address, bytes);
}

inline const std::string kEof = ":00000001FF";

// Lines joined with CR LF, as the files of the tool have them.
inline std::string Lines(std::initializer_list<std::string> lines)
{
    std::string text;
    for (const auto& l : lines)
        text += l + "\r\n";
    return text;
}

} // namespace velm::test
