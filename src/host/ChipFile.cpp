// SPDX-License-Identifier: Apache-2.0
#include "host/ChipFile.h"

#include "image/AtomicFileWriter.h"
#include "platform/PathText.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace velm::host {
namespace {

// Keeps a virtual chip's flash, option bytes, UID and size byte in one file across runs. Opening
// takes a lock beside the file, then loads an existing file into a new chip or writes the new chip
// out as the first file, and last gives the chip a release listener. From then on each release
// encodes the chip and replaces the file if the bytes differ from those last read or written. The
// lock, the path and those bytes live in one object that the listener owns.
constexpr char kMark[8] = {'V', 'E', 'L', 'M', 'C', 'H', 'I', 'P'};
constexpr std::size_t kOptionSpace = 32;

// Numbers are stored low byte first whatever the host's order: 0x0448 becomes 48 04. The caller
// must have sized the vector, as nothing here checks the range.
void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value)
{
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t Get16(std::span<const std::uint8_t> in, std::size_t at)
{
    return static_cast<std::uint16_t>(in[at] | (in[at + 1] << 8));
}

std::uint32_t Get32(std::span<const std::uint8_t> in, std::size_t at)
{
    // Starts at the highest byte: 00 00 02 00 is gathered as 0x00, 0x0002, 0x000200 and then
    // 0x00020000, which is 131072.
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | in[at + static_cast<std::size_t>(i)];
    return value;
}

std::string ModelOf(std::uint16_t chipId)
{
    if (const sim::ChipProfile* profile = sim::FindChipProfile(chipId))
        return std::string(profile->name);
    return fmt::format("chip ID 0x{:03X}", chipId);
}

// Keeps the file to one holder: a lock on FILE.lock, beside it, held until
// destroyed. The chip file itself is replaced by every write, so a lock on it
// would stay with a file that is no longer there.
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // The lock file stays on disk. Were it removed, one program could hold the deleted file while
    // another locks a new one of the same name.
    ~FileLock()
    {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle_);
#else
        if (fd_ >= 0)
            ::close(fd_); // ends the lock
#endif
    }

    // False with the cause when another holder has it or it cannot be made.
    bool Take(const std::filesystem::path& path, std::string& why)
    {
#ifdef _WIN32
        // No sharing: a second open fails while this handle lives.
        handle_ = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle_ != INVALID_HANDLE_VALUE)
            return true;
        const DWORD error = ::GetLastError();
        why = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION
                  ? "is in use by another program"
                  : "cannot be locked: " + std::system_category().message(static_cast<int>(error));
        return false;
#else
        // Created if missing. O_CLOEXEC keeps a program started from this one from inheriting the
        // descriptor and with it the lock.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            why = fmt::format("cannot be locked: {} ({})", std::strerror(errno), Utf8Of(path));
            return false;
        }
        // LOCK_NB makes a held lock fail at once instead of waiting. The lock belongs to this
        // open, so a second open of the same path is refused even within one process.
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
            return true;
        // Copied before the formatting below can change errno. After a failed lock fd_ stays open
        // until the destructor closes it.
        const int error = errno;
        why = error == EWOULDBLOCK ? "is in use by another program" : fmt::format("cannot be locked: {}", std::strerror(error));
        return false;
#endif
    }

private:
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
};

// The chip's side of the file: what was last written, and the lock.
class KeptChip {
public:
    KeptChip(std::filesystem::path path, std::unique_ptr<FileLock> lock)
        : path_(std::move(path)), lock_(std::move(lock))
    {
    }

    // Writes the chip when it differs from what the file holds. A failed
    // write leaves the file as it was; the next release tries again.
    bool Save(const sim::VirtualChip& chip, std::string& error)
    {
        // Held over encoding, comparison and write, so that two saves cannot replace the file out
        // of order or leave written_ describing the wrong one.
        const std::lock_guard guard(mutex_);
        const sim::ChipProfile& profile = chip.Profile();
        ChipFileContents contents;
        contents.chipId = chip.ChipId();
        contents.flash = chip.Peek(profile.flashBase, profile.flashSize);
        contents.options = chip.OptionBytes();
        contents.uid = chip.UniqueId();
        contents.sizeByte = chip.SizeByte();
        std::vector<std::uint8_t> bytes = EncodeChipFile(contents);
        // written_ is empty until a load or a first save, while an encoded file has at least its
        // header, so a new chip does get written.
        if (bytes == written_)
            return true;
        if (!AtomicFileWriter::Write(path_, bytes, error))
            return false;
        // Updated only after the write succeeded; otherwise the next release would find no
        // difference and skip the retry.
        written_ = std::move(bytes);
        return true;
    }

    void Loaded(std::vector<std::uint8_t> bytes)
    {
        const std::lock_guard guard(mutex_);
        written_ = std::move(bytes);
    }

private:
    std::mutex mutex_;
    std::filesystem::path path_;
    // Not used by any method; owning it keeps the file locked for as long as this object lives.
    std::unique_ptr<FileLock> lock_;
    std::vector<std::uint8_t> written_;
};

std::filesystem::path LockPathFor(const std::filesystem::path& path)
{
    std::filesystem::path lock = path;
    // Appended to the whole name, not put in place of the extension: a.chip gives a.chip.lock.
    lock += ".lock";
    return lock;
}

} // namespace

std::vector<std::uint8_t> EncodeChipFile(const ChipFileContents& contents)
{
    // Zero-filled, so that bytes 18 and 19 and unused option room come out the same each time; the
    // comparison in Save needs equal chips to give equal bytes.
    std::vector<std::uint8_t> out(kChipFileHeaderSize + contents.flash.size(), 0);
    std::copy(std::begin(kMark), std::end(kMark), out.begin());
    Put16(out, 8, kChipFileVersion);
    Put16(out, 10, contents.chipId);
    Put32(out, 12, static_cast<std::uint32_t>(contents.flash.size()));
    const std::size_t options = std::min(contents.options.size(), kOptionSpace);
    out[16] = static_cast<std::uint8_t>(options);
    out[17] = contents.sizeByte;
    // The UID has offsets 20 to 31, so 12 bytes at most; a longer one would run into the options
    // at 32.
    std::copy(contents.uid.begin(), contents.uid.end(), out.begin() + 20);
    std::copy_n(contents.options.begin(), options, out.begin() + 32);
    std::copy(contents.flash.begin(), contents.flash.end(), out.begin() + kChipFileHeaderSize);
    return out;
}

std::optional<ChipFileContents> DecodeChipFile(std::span<const std::uint8_t> bytes, const sim::ChipProfile& profile,
                                               std::string& why)
{
    // Checked before the header length, so that a 3-byte text file is called foreign and not cut
    // short.
    if (bytes.size() < sizeof kMark || !std::equal(std::begin(kMark), std::end(kMark), bytes.begin(),
                                                   [](char mark, std::uint8_t byte) {
                                                       return static_cast<std::uint8_t>(mark) == byte;
                                                   })) {
        why = "is not a virtual chip file (it does not begin with VELMCHIP)";
        return std::nullopt;
    }
    if (bytes.size() < kChipFileHeaderSize) {
        why = fmt::format("is cut short: {} bytes, less than its {}-byte header", bytes.size(), kChipFileHeaderSize);
        return std::nullopt;
    }
    if (const std::uint16_t version = Get16(bytes, 8); version != kChipFileVersion) {
        why = fmt::format("has format version {}; this velm reads version {}", version, kChipFileVersion);
        return std::nullopt;
    }
    const std::uint16_t chipId = Get16(bytes, 10);
    if (chipId != profile.chipId) {
        why = fmt::format("holds a {}, not a {}", ModelOf(chipId), profile.name);
        return std::nullopt;
    }
    const std::uint32_t flashSize = Get32(bytes, 12);
    // Both must equal the profile's: optionSize decides below how many bytes are copied, and the
    // flash size decides how long the file must be.
    if (flashSize != profile.flashSize || bytes[16] != profile.optionSize) {
        why = fmt::format("has {} bytes of flash and {} option bytes; a {} has {} and {}", flashSize, bytes[16],
                          profile.name, profile.flashSize, profile.optionSize);
        return std::nullopt;
    }
    const std::size_t expected = kChipFileHeaderSize + flashSize;
    if (bytes.size() != expected) {
        why = fmt::format("{}: {} bytes where a {} file has {}", bytes.size() < expected ? "is cut short" : "is too long",
                          bytes.size(), profile.name, expected);
        return std::nullopt;
    }
    ChipFileContents contents;
    contents.chipId = chipId;
    contents.sizeByte = bytes[17];
    std::copy_n(bytes.begin() + 20, contents.uid.size(), contents.uid.begin());
    contents.options.assign(bytes.begin() + 32, bytes.begin() + 32 + profile.optionSize);
    contents.flash.assign(bytes.begin() + kChipFileHeaderSize, bytes.end());
    return contents;
}

std::shared_ptr<sim::VirtualChip> OpenChipFile(const sim::ChipProfile& profile, const std::filesystem::path& path,
                                               std::uint32_t seed, std::string& error)
{
    const std::string name = Utf8Of(path);
    const auto fail = [&](const std::string& why) {
        error = fmt::format("virtual chip file {} {}", name, why);
        return nullptr;
    };

    // Taken before the file is looked at, so that no other holder can replace it between the read
    // and the first save. Each failed return below releases it through the destructor.
    auto lock = std::make_unique<FileLock>();
    if (std::string why; !lock->Take(LockPathFor(path), why))
        return fail(why);

    auto chip = std::make_shared<sim::VirtualChip>(profile.chipId, seed);
    std::vector<std::uint8_t> bytes;
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    if (exists) {
        if (!std::filesystem::is_regular_file(path, ec))
            return fail("is not a regular file");
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad() || !in.is_open())
            return fail("cannot be read");
        std::string why;
        const auto contents = DecodeChipFile(bytes, profile, why);
        if (!contents)
            return fail(why);
        chip->Poke(profile.flashBase, contents->flash);
        chip->SetOptionBytes(contents->options);
        chip->SetUniqueId(contents->uid);
        chip->SetSizeByte(contents->sizeByte);
    }

    auto kept = std::make_shared<KeptChip>(path, std::move(lock));
    if (exists) {
        // The bytes as read, not encoded anew: an unchanged chip is not written again, but a file
        // with something in bytes 18 or 19 differs and is rewritten at the next release.
        kept->Loaded(std::move(bytes));
    } else if (std::string why; !kept->Save(*chip, why)) {
        error = why; // names the path and the cause already
        return nullptr;
    }
    // The listener holds the file's side; the chip it is called by outlives each call.
    sim::VirtualChip* const raw = chip.get();
    // Set last, when the loaded state is complete. Capturing the shared_ptr instead of the raw
    // pointer would make the chip own itself through its listener, so neither the chip nor the
    // lock would ever be released.
    chip->SetReleaseListener([kept, raw] {
        std::string ignored; // a full disk must not end a job; the file keeps its last good state
        kept->Save(*raw, ignored);
    });
    return chip;
}

} // namespace velm::host
