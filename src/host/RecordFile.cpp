// SPDX-License-Identifier: Apache-2.0
#include "host/RecordFile.h"

#include "image/AtomicFileWriter.h"
#include "image/EndsWithNoCase.h"
#include "platform/PathText.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velm::host {
namespace {

// Keeps a lasting record of board outcomes, appending one CSV or JSON Lines entry per board and
// syncing it to disk before reporting success. Open chooses the format from the file name, checks
// the target, and for CSV either verifies the existing header or writes a new one. Append then
// builds a line to match that header and hands it to WriteSynced, which cuts the file back to its
// former length when a write fails and leaves the reason in error_. Small wrappers give Windows
// and POSIX descriptors the same interface, so the write logic exists once.
std::string SystemError(int error) { return std::strerror(error); }

#ifdef _WIN32
int OpenForAppend(const std::filesystem::path& path)
{
    // Binary mode keeps "\n" from becoming "\r\n", so the bytes counted by WriteSynced are the
    // bytes in the file. Append mode puts each write at the current end, and child processes do
    // not inherit the descriptor.
    return ::_wopen(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
long long FileLength(int fd) { return ::_filelengthi64(fd); }
long long WriteSome(int fd, const char* data, std::size_t size)
{
    // _write takes an unsigned count and returns an int, so a call is limited to 1 GiB; the loop
    // in WriteSynced sends the rest.
    return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
bool Sync(int fd) { return ::_commit(fd) == 0; }
bool CutTo(int fd, long long length) { return ::_chsize_s(fd, length) == 0; }
void CloseFile(int fd) { ::_close(fd); }
#else
int OpenForAppend(const std::filesystem::path& path)
{
    // Never blocks, even should a FIFO take the file's place after the check.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    struct stat status {};
    // Asks the open descriptor rather than the path, so the answer is about the file really
    // opened, whatever the name points to by now.
    if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(fd);
        // Set after close, which may change errno itself; Open turns this value into its error
        // text.
        errno = EINVAL;
        return -1;
    }
    return fd;
}
// A result of -1 means the length is unknown, and WriteSynced then does not try to cut.
long long FileLength(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}
long long WriteSome(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }
bool Sync(int fd) { return ::fsync(fd) == 0; }
bool CutTo(int fd, long long length) { return ::ftruncate(fd, static_cast<off_t>(length)) == 0; }
void CloseFile(int fd) { ::close(fd); }
#endif

} // namespace

std::optional<RecordFile::Format> RecordFile::FormatFor(const std::filesystem::path& path)
{
    // Letter case does not matter, so "run.CSV" is CSV; .json and .jsonl both get one object per
    // line.
    const std::string name = Utf8Of(path.filename());
    if (EndsWithNoCase(name, ".csv"))
        return Format::Csv;
    if (EndsWithNoCase(name, ".jsonl") || EndsWithNoCase(name, ".json"))
        return Format::JsonLines;
    return std::nullopt;
}

// Returns null with `error` set on every failure. The checks run before any line is appended, so
// an unsuitable file that already has content is left as it was.
std::unique_ptr<RecordFile> RecordFile::Open(const std::filesystem::path& path, std::string& error, bool withSerial)
{
    const auto format = FormatFor(path);
    if (!format) {
        error = fmt::format("--record needs a file ending in .csv, .jsonl or .json: {}", Utf8Of(path));
        return nullptr;
    }
    // Only a regular file, or a link to one, keeps records: a FIFO would
    // block the open, a link to /dev/null would throw every line away.
    if (!AtomicFileWriter::CanWrite(path, error))
        return nullptr;
    std::error_code ec;
    // Must be asked before OpenForAppend, which creates a missing file; the cleanup below relies
    // on it to spare a file that was there before.
    const bool existed = std::filesystem::exists(path, ec);
    const int fd = OpenForAppend(path);
    if (fd < 0) {
        error = fmt::format("cannot open the record file {}: {}", Utf8Of(path), SystemError(errno));
        return nullptr;
    }
    // From here the record owns the descriptor, so the later returns close it through the
    // destructor.
    std::unique_ptr<RecordFile> record(new RecordFile(fd, *format, withSerial, Utf8Of(path)));
    std::vector<std::string> columns = Columns(withSerial);
    columns.pop_back(); // "cause": a record begun before it came keeps its own columns
    // Lines appended under a header that lacks their columns would land in
    // the wrong ones: such a file is refused before the first board.
    if (*format == Format::Csv && FileLength(fd) > 0) {
        if (!CheckCsvHeader(path, columns, error))
            return nullptr;
        // With "cause" popped, the column count is the index where it would stand: 8 without
        // serial, 9 with it.
        record->csvCause_ = HeaderHasCause(path, columns.size());
    }
    // An empty file gets its header here, whether it was just created or already existed.
    if (*format == Format::Csv && FileLength(fd) == 0 && !record->WriteSynced(CsvHeader(withSerial) + "\n")) {
        error = fmt::format("cannot write the record file {}: {}", Utf8Of(path), record->Error());
        // Closes the file before the removal, since Windows refuses to delete one held open this
        // way. The error text had to be taken from the record first.
        record.reset();
        if (!existed) // nothing is left behind of a record never begun
            std::filesystem::remove(path, ec);
        return nullptr;
    }
    return record;
}

RecordFile::~RecordFile() { CloseFile(fd_); }

// This order is the CSV layout, and Append writes its fields in the same sequence, so both must
// change together. "cause" has to stay last because Open drops it with pop_back.
std::vector<std::string> RecordFile::Columns(bool withSerial)
{
    std::vector<std::string> columns{"time", "port", "model", "uid", "sha256", "code", "result", "seconds"};
    if (withSerial)
        columns.emplace_back("serial");
    columns.emplace_back("cause");
    return columns;
}

std::string RecordFile::CsvHeader(bool withSerial)
{
    std::string header;
    for (const std::string& column : Columns(withSerial))
        header += (header.empty() ? "" : ",") + column;
    return header;
}

bool RecordFile::CheckCsvHeader(const std::filesystem::path& path, const std::vector<std::string>& columns,
                                std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) {
        error = fmt::format("cannot read the header of the record file {}", Utf8Of(path));
        return false;
    }
    // The stream is binary, so a header saved with CRLF still carries the CR, which would make its
    // last column name fail to match.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::vector<std::string> have;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, ',');)
        have.push_back(field);
    // Columns must match by position. A file begun without serial has "cause" or nothing at index
    // 8; a run with serial wants "serial" there, finds it nowhere and reports it missing. A name
    // found at another index gives the order message instead.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i < have.size() && have[i] == columns[i])
            continue;
        const bool missing = std::find(have.begin(), have.end(), columns[i]) == have.end();
        error = missing ? fmt::format("the record file {} has no column '{}' in its header; name a new file",
                                      Utf8Of(path), columns[i])
                        : fmt::format("the record file {} has its columns in another order ({}); name a new file",
                                      Utf8Of(path), line);
        return false;
    }
    // Columns past the run's own stay empty in its lines.
    return true;
}

// Tells whether lines may carry a cause. A run without serial on a file that has the serial column
// looks at index 8, finds "serial" and gets false, so its lines end after seconds and no cause
// lands under serial.
bool RecordFile::HeaderHasCause(const std::filesystem::path& path, std::size_t position)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::istringstream fields(line);
    std::size_t index = 0;
    for (std::string field; std::getline(fields, field, ','); ++index)
        if (index == position)
            return field == "cause";
    return false;
}

// Text with a comma, quote or line break is wrapped in quotes and inner quotes are doubled: a,"b"
// becomes "a,""b""". Other text passes unchanged.
std::string RecordFile::CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string RecordFile::UtcText(std::chrono::system_clock::time_point when)
{
    const std::time_t time = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
#ifdef _WIN32
    // The Microsoft function takes its arguments in the reverse order of gmtime_r. Both fill the
    // caller's struct instead of a shared static one.
    gmtime_s(&utc, &time);
#else
    gmtime_r(&time, &utc);
#endif
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

bool RecordFile::Append(const BoardOutcome& outcome, const std::optional<std::string>& imageSha256,
                        std::chrono::system_clock::time_point when)
{
    const std::string time = UtcText(when);
    // fmt writes a decimal point whatever the locale, so the number cannot split a CSV field: 1.5
    // becomes 1.500.
    const std::string seconds = fmt::format("{:.3f}", outcome.seconds);
    std::string line;
    if (format_ == Format::Csv) {
        line = fmt::format("{},{},{},{},{},{},{},{}", time, CsvField(outcome.port), CsvField(outcome.model),
                           CsvField(outcome.uid), CsvField(imageSha256.value_or("")), CodeValue(outcome.code),
                           CsvField(outcome.message), seconds);
        if (withSerial_)
            line += "," + CsvField(outcome.serial);
        // Left out when an older header has no such column, so the line does not outgrow its
        // header.
        if (csvCause_)
            line += "," + CsvField(outcome.causeLine);
        line += "\n";
    } else {
        nlohmann::ordered_json object = {
            {"time", time},
            {"port", outcome.port},
            {"model", outcome.model},
            {"uid", outcome.uid.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(outcome.uid)},
            {"sha256", imageSha256 ? nlohmann::ordered_json(*imageSha256) : nlohmann::ordered_json(nullptr)},
            {"code", CodeValue(outcome.code)},
            {"result", outcome.message},
            {"seconds", outcome.seconds},
        };
        if (withSerial_)
            object["serial"] = outcome.serial.empty() ? nlohmann::ordered_json(nullptr)
                                                      : nlohmann::ordered_json(outcome.serial);
        // JSON lines name their own keys, so cause is written here without regard to csvCause_; an
        // empty one becomes null.
        object["cause"] = outcome.causeLine.empty() ? nlohmann::ordered_json(nullptr)
                                                    : nlohmann::ordered_json(outcome.causeLine);
        // Invalid UTF-8 is replaced, as dump would otherwise throw and the outcome would go
        // unrecorded. Line breaks inside values are escaped, which keeps one record on one line.
        line = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    }
    return WriteSynced(line);
}

// Writes the whole text and syncs it, or tries to restore the old length and returns false with
// error_ set. Length, write and cut are separate steps, so calls must not overlap: a cut back to
// `before` would also take a line added in between.
bool RecordFile::WriteSynced(const std::string& text)
{
    // Where the file ends now, to cut a half-written line off again. A file
    // that has no length (a device) cannot be cut; it is written all the same.
    const long long before = FileLength(fd_);
    // A write may take just part of the text, so the loop goes on from `done`; an interrupted call
    // is repeated and does not count as a failure.
    std::size_t done = 0;
    int failure = 0;
    while (done < text.size() && failure == 0) {
        const long long written = WriteSome(fd_, text.data() + done, text.size() - done);
        if (written > 0)
            done += static_cast<std::size_t>(written);
        else if (written < 0 && errno == EINTR)
            continue;
        else
            failure = written < 0 ? errno : ENOSPC; // a write that takes nothing: the disk is full
    }
    // A pipe or a terminal takes the line but has nothing to sync (EINVAL).
    if (failure == 0 && !Sync(fd_) && errno != EINVAL)
        failure = errno;
    if (failure == 0)
        return true;
    // Uses the saved code, because the cut and sync below can change errno.
    error_ = SystemError(failure);
    // If a 300-byte line fails after 80 bytes in a file of 120, the file is cut from 200 back to
    // 120, so the next line starts cleanly. The second sync makes the cut itself last.
    if (before >= 0 && CutTo(fd_, before))
        Sync(fd_);
    return false;
}

} // namespace velm::host
