// SPDX-License-Identifier: Apache-2.0
#include "image/AtomicFileWriter.h"

#include "platform/PathText.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace velm {
namespace {

std::string ErrnoText(int error) { return std::generic_category().message(error); }

// The few calls that differ between POSIX and the Windows C runtime. Paths
// are native: char on POSIX, wchar_t (UTF-16) on Windows.
using NativeChar = std::filesystem::path::value_type;
#ifdef _WIN32
// Long enough for a folder name of several hundred characters; a longer
// temporary path is written without the signal-time cleanup.
constexpr std::size_t kMaxTempPath = 1024;
constexpr std::size_t kNameMax = 255; // UTF-16 units, as NTFS counts
using FileStat = struct _stat64;
int StatOf(const NativeChar* path, FileStat& info) { return ::_wstat64(path, &info); }
int RemoveFile(const NativeChar* path) { return ::_wunlink(path); }
long ProcessId() { return static_cast<long>(::_getpid()); }
// errno for the Windows errors that creating a file meets.
int ErrnoFor(DWORD code)
{
    switch (code) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}
// Shared for deletion, so that the Ctrl-C handler can remove the file while
// the writing thread still holds it open (it goes when the last handle closes).
int OpenNew(const NativeChar* path)
{
    const HANDLE handle = ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ErrnoFor(::GetLastError());
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}
int CloseFile(int fd) { return ::_close(fd); }
long long WriteSome(int fd, const std::uint8_t* data, std::size_t size)
{
    return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
bool MayWrite(const NativeChar* path) { return ::_waccess(path, 2) == 0; }
// A folder's read-only attribute does not stop files being created in it.
bool MayCreateIn(const NativeChar* folder) { return ::_waccess(folder, 0) == 0; }
bool KeepMode(int, unsigned) { return true; } // a new file is writable; that is all the mode says there
#ifndef S_ISSOCK
#define S_ISSOCK(mode) false
#endif

// The system's text for a Windows error code, as one line without the final period.
std::string WindowsErrorText(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result;
    if (length != 0 && text != nullptr) {
        const int bytes =
            ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        result.resize(static_cast<std::size_t>(bytes > 0 ? bytes : 0));
        if (bytes > 0)
            ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), result.data(), bytes, nullptr, nullptr);
    }
    if (text != nullptr)
        ::LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ' ||
                               result.back() == '.'))
        result.pop_back();
    if (result.empty())
        result = "Windows error " + std::to_string(code);
    return result;
}

// Empty, or the cause of the failure.
std::string FlushToDisk(int fd)
{
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE)
        return ErrnoText(EBADF);
    return ::FlushFileBuffers(handle) ? std::string() : WindowsErrorText(::GetLastError());
}
std::string ReplaceWith(const std::filesystem::path& temp, const std::filesystem::path& target)
{
    // Replaces an existing target in one step, and returns only once the
    // move is on the disk.
    if (::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    return WindowsErrorText(::GetLastError());
}
#else
constexpr std::size_t kMaxTempPath = PATH_MAX;
constexpr std::size_t kNameMax = NAME_MAX;
using FileStat = struct stat;
int StatOf(const NativeChar* path, FileStat& info) { return ::stat(path, &info); }
int RemoveFile(const NativeChar* path) { return ::unlink(path); }
long ProcessId() { return static_cast<long>(::getpid()); }
int OpenNew(const NativeChar* path) { return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }
int CloseFile(int fd) { return ::close(fd); }
long long WriteSome(int fd, const std::uint8_t* data, std::size_t size) { return ::write(fd, data, size); }
bool MayWrite(const NativeChar* path) { return ::access(path, W_OK) == 0; }
bool MayCreateIn(const NativeChar* folder) { return ::access(folder, W_OK | X_OK) == 0; }
bool KeepMode(int fd, mode_t mode) { return ::fchmod(fd, mode & 07777) == 0; }
std::string FlushToDisk(int fd) { return ::fsync(fd) == 0 ? std::string() : ErrnoText(errno); }
std::string ReplaceWith(const std::filesystem::path& temp, const std::filesystem::path& target)
{
    return ::rename(temp.c_str(), target.c_str()) == 0 ? std::string() : ErrnoText(errno);
}
#endif

// Temporary files a signal handler may have to remove. A slot is free (0),
// being filled (1) or names a temporary file that may exist (2); the handler
// looks only at slots in state 2, whose path is complete.
struct PendingTemp {
    std::atomic<int> state{0};
    NativeChar path[kMaxTempPath];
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
        const auto& text = temp.native();
        if (text.size() >= kMaxTempPath)
            return;
        for (PendingTemp& candidate : g_pending) {
            int expected = 0;
            if (candidate.state.compare_exchange_strong(expected, 1)) {
                std::memcpy(candidate.path, text.c_str(), (text.size() + 1) * sizeof(NativeChar));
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

// True for a unit that continues a character: a UTF-8 continuation byte, or
// the second half of a UTF-16 surrogate pair.
[[maybe_unused]] bool ContinuesCharacter(char unit) { return (static_cast<unsigned char>(unit) & 0xC0) == 0x80; }
[[maybe_unused]] bool ContinuesCharacter(wchar_t unit) { return (static_cast<unsigned>(unit) & 0xFC00) == 0xDC00; }

// A hidden name beside target, unique to this process and write, and no
// longer than NAME_MAX: a long target name is shortened, never the suffix.
std::filesystem::path TempNameBeside(const std::filesystem::path& target)
{
    static std::atomic<unsigned> counter{0};
    const std::string suffixText = fmt::format(".{}-{}.part", ProcessId(), counter.fetch_add(1));
    const std::filesystem::path::string_type suffix(suffixText.begin(), suffixText.end()); // ASCII
    auto name = target.filename().native();
    const std::size_t room = kNameMax - 1 - suffix.size();
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && ContinuesCharacter(name[cut]))
            --cut; // not inside a character
        name.resize(cut);
    }
    std::filesystem::path temp = target;
    temp.replace_filename(NativeChar('.') + name + suffix);
    return temp;
}

// The file a write to path replaces: path itself, or the file a chain of
// symbolic links ends at (which may not exist yet). errno-style code on failure.
int ResolveTarget(const std::filesystem::path& path, std::filesystem::path& target)
{
    target = path;
#ifdef _WIN32
    // Windows programs replace a link itself (creating one needs privileges
    // there, and the C runtime cannot tell one apart).
    return 0;
#else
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
#endif
}

// What a node other than a regular file is, for the refusal.
const char* KindOf(unsigned mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "of an unknown type";
}

// Where a write to a path lands and what is there now.
struct Destination {
    std::filesystem::path target; // path, or the file its links end at
    bool exists = false;
    FileStat existing{};
};

// Everything that can be known about a write before the bytes exist: the
// links resolve, what is there is a regular file that may be replaced (a
// FIFO, a device or a socket is never replaced by a plain file), and its
// folder exists and takes new files. False with error set to one line.
bool Inspect(const std::filesystem::path& path, Destination& where, std::string& error)
{
    if (path.filename().empty()) {
        error = fmt::format("Cannot create {}: no file name.", Utf8Of(path));
        return false;
    }
    if (const int failure = ResolveTarget(path, where.target); failure != 0) {
        error = fmt::format("Cannot create {}: {}.", Utf8Of(path), ErrnoText(failure));
        return false;
    }

    // What is replaced keeps its permission bits; a file the user made
    // read-only is not replaced at all, although the folder would allow it.
    where.exists = StatOf(where.target.c_str(), where.existing) == 0;
    if (where.exists) {
        const auto mode = static_cast<unsigned>(where.existing.st_mode);
        if (S_ISDIR(mode)) {
            error = fmt::format("Cannot write {}: {}.", Utf8Of(path), ErrnoText(EISDIR));
            return false;
        }
        if (!S_ISREG(mode)) {
            if (where.target == path)
                error = fmt::format("Cannot write {}: it is {}, not a regular file.", Utf8Of(path), KindOf(mode));
            else
                error = fmt::format("Cannot write {}: it leads to {}, {}, not a regular file.", Utf8Of(path),
                                    Utf8Of(where.target), KindOf(mode));
            return false;
        }
        if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            error = fmt::format("Cannot write {}: the file is read-only.", Utf8Of(path));
            return false;
        }
        if (!MayWrite(where.target.c_str())) {
            error = fmt::format("Cannot write {}: {}.", Utf8Of(path), ErrnoText(errno));
            return false;
        }
    }

    // The new bytes go to a file created beside the target.
    std::filesystem::path folder = where.target.parent_path();
    if (folder.empty())
        folder = ".";
    FileStat folderInfo {};
    int folderError = 0;
    if (StatOf(folder.c_str(), folderInfo) != 0)
        folderError = errno;
    else if (!S_ISDIR(static_cast<unsigned>(folderInfo.st_mode)))
        folderError = ENOTDIR;
    else if (!MayCreateIn(folder.c_str()))
        folderError = errno;
    if (folderError != 0) {
        error = fmt::format("Cannot create {}: {}.", Utf8Of(path), ErrnoText(folderError));
        return false;
    }
    return true;
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes, int& error)
{
    while (!bytes.empty()) {
        const long long n = WriteSome(fd, bytes.data(), bytes.size());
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
            RemoveFile(pending.path);
}

bool AtomicFileWriter::CanWrite(const std::filesystem::path& path, std::string& error)
{
    Destination where;
    return Inspect(path, where, error);
}

bool AtomicFileWriter::Write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::string& error)
{
    Destination where;
    if (!Inspect(path, where, error))
        return false;
    const std::filesystem::path& target = where.target;
    const bool exists = where.exists;
    const FileStat& existing = where.existing;

    std::filesystem::path temp;
    int fd = -1;
    int openError = 0;
    PendingTempSlot pending;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = TempNameBeside(target);
        pending.Arm(temp);
        fd = OpenNew(temp.c_str());
        openError = errno;
        if (fd < 0 && openError != EEXIST)
            break;
    }
    if (fd < 0) {
        pending.Release();
        error = fmt::format("Cannot create {}: {}.", Utf8Of(path), ErrnoText(openError));
        return false;
    }

    std::string failure;
    int writeError = 0;
    if (exists && S_ISREG(existing.st_mode) && !KeepMode(fd, existing.st_mode))
        failure = ErrnoText(errno);
    if (failure.empty() && !WriteAll(fd, bytes, writeError))
        failure = ErrnoText(writeError);
    if (failure.empty())
        failure = FlushToDisk(fd);
    if (CloseFile(fd) != 0 && failure.empty())
        failure = ErrnoText(errno);
    if (failure.empty())
        failure = ReplaceWith(temp, target);
    if (!failure.empty()) {
        RemoveFile(temp.c_str());
        error = fmt::format("Cannot write {}: {}.", Utf8Of(path), failure);
        return false;
    }
    return true;
}

} // namespace velm
