// SPDX-License-Identifier: Apache-2.0
#include "serial/ValuesFile.h"

#include "image/HexDigit.h"
#include "image/Sha256.h"
#include "platform/PathText.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <map>

namespace velm::serial {

// Turns a text file of hex lines into byte strings addressed by line number, all or nothing: the
// first malformed or repeated line ends Load with an error and no object. Load reads the whole
// file, hashes it, then splits, decodes and checks it line by line. Line serves the result from
// memory afterwards.
std::optional<ValuesFile> ValuesFile::Load(const std::filesystem::path& path, std::uint32_t length,
                                           std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = fmt::format("cannot read the values file {}", Utf8Of(path));
        return std::nullopt;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = fmt::format("cannot read the values file {}", Utf8Of(path));
        return std::nullopt;
    }
    ValuesFile file;
    // Where each value was first seen: one value on two lines would go to two
    // boards. Compared as bytes, so "0a" and "0A" are the same value.
    std::map<std::vector<std::uint8_t>, std::int64_t> seen;
    // The hash covers the raw file, line ends included, so the same values saved with CRLF instead
    // of LF give another digest.
    file.sha256_ = Sha256::HexOf(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    std::size_t start = 0;
    for (std::int64_t number = 1; start < text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        // Without a final newline this lands one past the size and ends the loop. A final newline
        // adds no extra line, but a blank line in between is checked like any other.
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::vector<std::uint8_t> bytes;
        // With length 2 only a line of four characters passes, so the size is even and line[i + 1]
        // below stays in range.
        bool good = line.size() == 2 * std::size_t{length};
        for (std::size_t i = 0; good && i < line.size(); i += 2) {
            const int high = HexDigit(static_cast<unsigned char>(line[i]));
            const int low = HexDigit(static_cast<unsigned char>(line[i + 1]));
            good = high >= 0 && low >= 0;
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        if (!good) {
            // The line's text may be key material: only its number is named.
            error = fmt::format("values file {}: line {} is not {} bytes of hex digits", Utf8Of(path), number,
                                length);
            return std::nullopt;
        }
        // The map gets its own copy of the bytes, which leaves the vector free to be moved into
        // lines_.
        if (const auto [at, fresh] = seen.emplace(bytes, number); !fresh) {
            error = fmt::format("values file {}: line {} holds the same value as line {}", Utf8Of(path), number,
                                at->second);
            return std::nullopt;
        }
        file.lines_.push_back(std::move(bytes));
    }
    if (file.lines_.empty()) {
        error = fmt::format("values file {} holds no values", Utf8Of(path));
        return std::nullopt;
    }
    return file;
}

std::vector<std::uint8_t> ValuesFile::Line(std::int64_t number) const
{
    if (number < 1 || number > Count())
        return {};
    return lines_[static_cast<std::size_t>(number - 1)];
}

} // namespace velm::serial
