// SPDX-License-Identifier: Apache-2.0
#include "image/InputFile.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace velm {
namespace {

const char* KindOf(std::filesystem::file_type type)
{
    using std::filesystem::file_type;
    switch (type) {
    case file_type::directory:
        return "a directory";
    case file_type::fifo:
        return "a FIFO";
    case file_type::character:
        return "a character device";
    case file_type::block:
        return "a block device";
    case file_type::socket:
        return "a socket";
    default:
        return "of an unknown type";
    }
}

#ifdef _WIN32
// The Windows C runtime: binary mode, so nothing is translated; a device name
// such as NUL or CON opens as a character device and is refused below.
using FileStat = struct _stat64;
int OpenForReading(const std::filesystem::path& path)
{
    return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
int StatOf(int fd, FileStat& info) { return ::_fstat64(fd, &info); }
long long ReadSome(int fd, void* into, std::size_t capacity)
{
    return ::_read(fd, into, static_cast<unsigned>(std::min<std::size_t>(capacity, 1u << 30)));
}
int CloseFile(int fd) { return ::_close(fd); }
bool SeekTo(int fd, std::uint64_t offset) { return ::_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) >= 0; }
#ifndef S_ISSOCK
#define S_ISSOCK(mode) false
#endif
#else
using FileStat = struct stat;
// O_NONBLOCK keeps a FIFO put there since the type check from blocking the open.
int OpenForReading(const std::filesystem::path& path)
{
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}
int StatOf(int fd, FileStat& info) { return ::fstat(fd, &info); }
long long ReadSome(int fd, void* into, std::size_t capacity) { return ::read(fd, into, capacity); }
int CloseFile(int fd) { return ::close(fd); }
bool SeekTo(int fd, std::uint64_t offset)
{
    return offset <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
           ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}
#endif

std::filesystem::file_type ModeType(unsigned mode)
{
    using std::filesystem::file_type;
    if (S_ISDIR(mode))
        return file_type::directory;
    if (S_ISFIFO(mode))
        return file_type::fifo;
    if (S_ISCHR(mode))
        return file_type::character;
    if (S_ISBLK(mode))
        return file_type::block;
    if (S_ISSOCK(mode))
        return file_type::socket;
    return file_type::unknown;
}

std::string NotRegular(const char* kind) { return std::string("Not a regular file (") + kind + ")."; }

} // namespace

InputFile::~InputFile()
{
    if (fd_ >= 0)
        CloseFile(fd_);
}

bool InputFile::Open(const std::filesystem::path& path, std::string& error)
{
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
#ifdef _WIN32
    // A device name (NUL, CON, COM1) has no status there: the open and the
    // look at the open file below tell what it is.
    if (ec && ec != std::errc::no_such_file_or_directory) {
#else
    if (ec) {
#endif
        error = ec.message();
        return false;
    }
    if (!ec && status.type() != std::filesystem::file_type::regular) {
        error = NotRegular(KindOf(status.type()));
        return false;
    }
    // The name may have been replaced since the check: the open must not
    // block on a FIFO put there, and fstat looks again.
    fd_ = OpenForReading(path);
    if (fd_ < 0) {
        error = std::generic_category().message(errno);
        return false;
    }
    FileStat info {};
    if (StatOf(fd_, info) != 0) {
        error = std::generic_category().message(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = NotRegular(KindOf(ModeType(info.st_mode)));
        return false;
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
    return true;
}

long long InputFile::Read(void* into, std::size_t capacity, std::string& error)
{
    for (;;) {
        const long long n = ReadSome(fd_, into, capacity);
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            error = std::generic_category().message(errno);
            return -1;
        }
    }
}

bool InputFile::Seek(std::uint64_t offset, std::string& error)
{
    errno = 0;
    if (SeekTo(fd_, offset))
        return true;
    error = std::generic_category().message(errno == 0 ? EOVERFLOW : errno);
    return false;
}

} // namespace velm
