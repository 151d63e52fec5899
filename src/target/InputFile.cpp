/*
 * Opens a path read-only, accepts it only if it is a regular file, and hands out its bytes through
 * POSIX calls. Open must succeed before Read, which continues from the descriptor's current
 * position. Both report failure through the caller's error string.
 */
#include "target/InputFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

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

// Maps the mode from fstat to the type std::filesystem::status reports, so both checks in Open
// word a refusal alike.
std::filesystem::file_type ModeType(mode_t mode)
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

// Also closes a descriptor that Open obtained but then refused, since those paths return without
// closing it.
InputFile::~InputFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool InputFile::Open(const std::filesystem::path& path, std::string& error)
{
    std::error_code ec;
    // Follows symbolic links, so a link to a regular file passes.
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    if (status.type() != std::filesystem::file_type::regular) {
        error = NotRegular(KindOf(status.type()));
        return false;
    }
    // The name may have been replaced since the check: O_NONBLOCK keeps a
    // FIFO put there from blocking the open, and fstat looks again.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0) {
        error = std::generic_category().message(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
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

// One call may return fewer bytes than capacity; 0 means end of file, and -1 means error was set.
long long InputFile::Read(void* into, std::size_t capacity, std::string& error)
{
    for (;;) {
        const ssize_t n = ::read(fd_, into, capacity);
        if (n >= 0)
            return n;
        // A signal that interrupts the call before any data arrives is no failure, so the loop
        // tries again.
        if (errno != EINTR) {
            error = std::generic_category().message(errno);
            return -1;
        }
    }
}

} // namespace velm
