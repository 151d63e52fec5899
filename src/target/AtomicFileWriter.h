#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace velm {

// Writes whole files so that a reader never sees a half-written one: the bytes
// go to a fresh file beside the target, are flushed to disk, and only then
// take the target's name. On failure the target is untouched and error holds
// one line naming the path and the cause.
class AtomicFileWriter {
public:
    static bool Write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::string& error);
};

} // namespace velm
