// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velm::serial {

// The values of a `bytes` pool (MAC addresses, keys): one hex string per
// line, each of the pool's length. The pool hands out line numbers; the
// bytes are read here, on the station, and never written to a log, a record
// or the database.
class ValuesFile {
public:
    // Reads and checks every line. Nothing, with one line in `error` naming
    // the file and the line number (never the line's text), when a line is not
    // `length` bytes of hex.
    static std::optional<ValuesFile> Load(const std::filesystem::path& path, std::uint32_t length,
                                          std::string& error);

    std::int64_t Count() const { return static_cast<std::int64_t>(lines_.size()); }
    // Line `number`, from 1; empty past the end.
    std::vector<std::uint8_t> Line(std::int64_t number) const;
    const std::string& Sha256() const { return sha256_; }

private:
    std::vector<std::vector<std::uint8_t>> lines_;
    std::string sha256_;
};

} // namespace velm::serial
