#include "target/AtomicFileWriter.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace velm {
namespace {

std::string ErrnoText(int error) { return std::generic_category().message(error); }

// Temporary files a signal handler may have to remove. A slot is free (0),
// being filled (1) or names a temporary file that may exist (2); the handler
// looks only at slots in state 2, whose path is complete.
struct PendingTemp {
    std::atomic<int> state{0};
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");
PendingTemp g_pending[8];

// Holds one slot while a write has a temporary file; gives it up when the
// file is gone or has become the target.
class PendingTempSlot {
public:
    PendingTempSlot() = default;
    ~PendingTempSlot() { Release(); }
    PendingTempSlot(const PendingTempSlot&) = delete;
    PendingTempSlot& operator=(const PendingTempSlot&) = delete;

    void Arm(const std::filesystem::path& temp)
    {
        Release();
        const std::string& text = temp.native();
        if (text.size() >= PATH_MAX)
            return;
        for (PendingTemp& candidate : g_pending) {
            int expected = 0;
            if (candidate.state.compare_exchange_strong(expected, 1)) {
                std::memcpy(candidate.path, text.c_str(), text.size() + 1);
                candidate.state.store(2);
                slot_ = &candidate;
                return;
            }
        }
    }
    void Release()
    {
        if (slot_ != nullptr)
            slot_->state.store(0);
        slot_ = nullptr;
    }

private:
    PendingTemp* slot_ = nullptr;
};

// A hidden name beside target, unique to this process and write, and no
// longer than NAME_MAX: a long target name is shortened, never the suffix.
std::filesystem::path TempNameBeside(const std::filesystem::path& target)
{
    static std::atomic<unsigned> counter{0};
    const std::string suffix = fmt::format(".{}-{}.part", static_cast<long>(::getpid()), counter.fetch_add(1));
    std::string name = target.filename().native();
    const std::size_t room = NAME_MAX - 1 - suffix.size();
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut; // not inside a UTF-8 sequence
        name.resize(cut);
    }
    std::filesystem::path temp = target;
    temp.replace_filename("." + name + suffix);
    return temp;
}

// The file a write to path replaces: path itself, or the file a chain of
// symbolic links ends at (which may not exist yet). errno-style code on failure.
int ResolveTarget(const std::filesystem::path& path, std::filesystem::path& target)
{
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0)
            return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(info.st_mode))
            return 0;
        std::error_code ec;
        const std::filesystem::path link = std::filesystem::read_symlink(target, ec);
        if (ec)
            return ec.value();
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    return ELOOP;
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

void AtomicFileWriter::RemovePendingTempFile()
{
    for (PendingTemp& pending : g_pending)
        if (pending.state.load() == 2)
            ::unlink(pending.path);
}

bool AtomicFileWriter::Write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::string& error)
{
    if (path.filename().empty()) {
        error = fmt::format("Cannot create {}: no file name.", path.string());
        return false;
    }
    std::filesystem::path target;
    if (const int failure = ResolveTarget(path, target); failure != 0) {
        error = fmt::format("Cannot create {}: {}.", path.string(), ErrnoText(failure));
        return false;
    }

    // What is replaced keeps its permission bits; a file the user made
    // read-only is not replaced at all, although the folder would allow it.
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists) {
        if (S_ISDIR(existing.st_mode)) {
            error = fmt::format("Cannot write {}: {}.", path.string(), ErrnoText(EISDIR));
            return false;
        }
        if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            error = fmt::format("Cannot write {}: the file is read-only.", path.string());
            return false;
        }
        if (::access(target.c_str(), W_OK) != 0) {
            error = fmt::format("Cannot write {}: {}.", path.string(), ErrnoText(errno));
            return false;
        }
    }

    std::filesystem::path temp;
    int fd = -1;
    int openError = 0;
    PendingTempSlot pending;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = TempNameBeside(target);
        pending.Arm(temp);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        openError = errno;
        if (fd < 0 && openError != EEXIST)
            break;
    }
    if (fd < 0) {
        pending.Release();
        error = fmt::format("Cannot create {}: {}.", path.string(), ErrnoText(openError));
        return false;
    }

    int failure = 0;
    bool ok = true;
    if (exists && S_ISREG(existing.st_mode) && ::fchmod(fd, existing.st_mode & 07777) != 0) {
        failure = errno;
        ok = false;
    }
    ok = ok && WriteAll(fd, bytes, failure);
    if (ok && ::fsync(fd) != 0) {
        failure = errno;
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        failure = errno;
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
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
