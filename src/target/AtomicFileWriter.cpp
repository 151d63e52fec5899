#include "target/AtomicFileWriter.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace velm {
namespace {

std::string ErrnoText(int error) { return std::generic_category().message(error); }

std::filesystem::path TempNameBeside(const std::filesystem::path& path)
{
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temp = path;
    temp.replace_filename(fmt::format(".{}.{}-{}.part", path.filename().string(), static_cast<long>(::getpid()),
                                      counter.fetch_add(1)));
    return temp;
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes, int& error)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

bool AtomicFileWriter::Write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::string& error)
{
    if (path.filename().empty()) {
        error = fmt::format("Cannot create {}: no file name.", path.string());
        return false;
    }
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = TempNameBeside(path);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error = fmt::format("Cannot create {}: {}.", path.string(), ErrnoText(errno));
        return false;
    }

    int failure = 0;
    bool ok = WriteAll(fd, bytes, failure);
    if (ok && ::fsync(fd) != 0) {
        failure = errno;
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        failure = errno;
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        failure = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        error = fmt::format("Cannot write {}: {}.", path.string(), ErrnoText(failure));
        return false;
    }
    return true;
}

} // namespace velm
