// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace velm {

// An image file opened for reading. Only regular files are opened: the type
// is checked before the open, so a FIFO never blocks and a device such as
// /dev/zero is never read without end.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // False with error set to one line naming the cause: the system's text
    // ("No such file or directory") or "Not a regular file (a FIFO)." and
    // the like.
    bool Open(const std::filesystem::path& path, std::string& error);
    // Bytes read into `into`, 0 at the end of the file, -1 with error set.
    long long Read(void* into, std::size_t capacity, std::string& error);
    // Moves to offset bytes from the start; false with error set.
    bool Seek(std::uint64_t offset, std::string& error);
    // The length the file had when it was opened.
    std::uint64_t Size() const { return size_; }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

} // namespace velm
