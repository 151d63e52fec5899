// SPDX-License-Identifier: Apache-2.0
#include "host/SerialJournal.h"

#include "platform/PathText.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace velm::host {
namespace {

using json = nlohmann::ordered_json;

// Keeps board records that the database did not take in a JSON Lines file and feeds them back
// later. Append writes one line made by ToJson under JournalLock. Replay takes the same lock,
// parses each line with Read, passes it to the store's Finish, and sorts the lines into written,
// set aside and kept. The kept lines then replace the journal through a temporary file. Read and
// OthersAtSameUrl look fields up by the key names ToJson writes, so these must change together.
json ToJson(const store::LineStore& store, const store::BoardRecord& r, bool verified)
{
    return {{"database", store.Identity()},
            {"url", store.ShownUrl()},
            {"time", r.time},
            {"station", r.station},
            {"port", r.port},
            {"model", r.model},
            {"uid", r.uid},
            {"sha256", r.imageSha256},
            {"patched_sha256", r.patchedSha256},
            {"pool", r.pool},
            {"value", r.value},
            {"version", r.version},
            {"code", r.code},
            {"result", r.result},
            {"seconds", r.seconds},
            {"verified", verified},
            {"job_id", r.jobId}};
}

// The journal's lock, held while a line is appended and for a whole replay,
// so that the processes of one station take turns on the file.
class JournalLock {
public:
    // Waits until the lock is granted. A failure does not throw, so callers must ask Locked before
    // they touch the journal.
    explicit JournalLock(const std::filesystem::path& journal)
    {
        // The lock is on a file of its own because Replay removes or replaces the journal. A lock
        // on the journal itself would stay with the old file while another process locked the new
        // one.
        const std::filesystem::path path = std::filesystem::path(journal).concat(".lock");
#ifdef _WIN32
        handle_ = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        OVERLAPPED whole{};
        locked_ = handle_ != INVALID_HANDLE_VALUE &&
                  ::LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0;
#else
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // A signal can interrupt the wait with EINTR, which is tried again; any other error leaves
        // locked_ false.
        while (fd_ >= 0 && !locked_) {
            locked_ = ::flock(fd_, LOCK_EX) == 0;
            if (!locked_ && errno != EINTR)
                break;
        }
#endif
        if (!locked_)
            error_ = fmt::format("cannot lock the journal {}: {}", Utf8Of(path), std::strerror(errno));
    }
    // The lock file stays on the disk. Removing it could let one process hold the old file while
    // another locks a new one of the same name.
    ~JournalLock()
    {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle_);
#else
        if (fd_ >= 0)
            ::close(fd_); // and with it the lock
#endif
    }
    JournalLock(const JournalLock&) = delete;
    JournalLock& operator=(const JournalLock&) = delete;

    bool Locked() const { return locked_; }
    const std::string& Error() const { return error_; }

private:
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
    bool locked_ = false;
    std::string error_;
};

// Writes the lines to the file, appended or in place of what it held, synced
// to the disk; a new file is its owner's alone.
bool WriteLines(const std::filesystem::path& path, const std::vector<std::string>& lines, bool append,
                std::string& error)
{
#ifdef _WIN32
    std::FILE* file = ::_wfopen(path.c_str(), append ? L"ab" : L"wb");
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
    std::FILE* file = fd >= 0 ? ::fdopen(fd, append ? "ab" : "wb") : nullptr;
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it, so it is closed
    // here only when fdopen failed.
    if (file == nullptr && fd >= 0)
        ::close(fd);
#endif
    if (file == nullptr) {
        error = fmt::format("cannot open the journal {}: {}", Utf8Of(path), std::strerror(errno));
        return false;
    }
    bool ok = true;
    // After the first short write, ok stops further output, but the loop itself still runs to its
    // end.
    for (const auto& line : lines)
        ok = ok && std::fwrite(line.data(), 1, line.size(), file) == line.size() && std::fputc('\n', file) != EOF;
    // ok stands last in these conditions so that flush, sync and close run even after a failed
    // write. The order matters: fflush hands the stream's buffer to the system, and only then can
    // the sync put it on the disk.
    ok = std::fflush(file) == 0 && ok;
#ifdef _WIN32
    ok = ::_commit(::_fileno(file)) == 0 && ok;
#else
    ok = ::fsync(::fileno(file)) == 0 && ok;
#endif
    ok = std::fclose(file) == 0 && ok;
    if (!ok)
        error = fmt::format("cannot write the journal {}: {}", Utf8Of(path), std::strerror(errno));
    return ok;
}

// A journalled board, or nothing when the line is not one: cut short by a
// crash, edited by hand, or of a field of the wrong type.
struct Entry {
    store::BoardRecord record;
    bool verified = false;
    std::string database;
};

// Parses without exceptions; the two lambdas gather each field's verdict in ok, which is judged at
// the end. An absent optional field reads as empty or 0, but a field that is present with the
// wrong type rejects the whole line. The time, uid, pool, value, job_id and verified fields must
// be there.
std::optional<Entry> Read(const std::string& line)
{
    const json object = json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return std::nullopt;
    bool ok = true;
    const auto text = [&](const char* key, bool required = false) {
        const auto found = object.find(key);
        if (found == object.end()) {
            ok = ok && !required;
            return std::string();
        }
        ok = ok && found->is_string();
        return found->is_string() ? found->get<std::string>() : std::string();
    };
    // The library holds large positive numbers as unsigned. So 9223372036854775808, one above
    // INT64_MAX, is rejected, while -5 is signed and passes.
    const auto whole = [&](const char* key, bool required = false) {
        const auto found = object.find(key);
        if (found == object.end()) {
            ok = ok && !required;
            return std::int64_t{0};
        }
        // A whole number beyond 64-bit signed would wrap: not one of ours.
        const bool fits = found->is_number_integer() &&
                          (!found->is_number_unsigned() ||
                           found->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX));
        ok = ok && fits;
        return fits ? found->get<std::int64_t>() : std::int64_t{0};
    };
    Entry entry;
    store::BoardRecord& r = entry.record;
    entry.database = text("database");
    r.time = text("time", true);
    r.station = text("station");
    r.port = text("port");
    r.model = text("model");
    r.uid = text("uid", true);
    r.imageSha256 = text("sha256");
    r.patchedSha256 = text("patched_sha256");
    r.pool = text("pool", true);
    r.value = whole("value", true);
    r.version = whole("version");
    const std::int64_t code = whole("code");
    // Checked before the cast to 32 bits, which would turn 4294967296 into 0.
    ok = ok && code >= 0 && code <= 0xFFFFFFFF;
    r.code = static_cast<std::uint32_t>(code);
    r.result = text("result");
    r.jobId = text("job_id", true);
    const auto seconds = object.find("seconds");
    ok = ok && (seconds == object.end() || seconds->is_number());
    r.seconds = seconds != object.end() && seconds->is_number() ? seconds->get<double>() : 0.0;
    const auto verified = object.find("verified");
    ok = ok && verified != object.end() && verified->is_boolean();
    // When the field is missing ok is already false, so the end iterator is never dereferenced.
    entry.verified = ok && verified->get<bool>();
    // An empty string passes the type check above, so the job id and pool are tested for content
    // here.
    if (!ok || r.jobId.empty() || r.pool.empty())
        return std::nullopt;
    return entry;
}

std::filesystem::path AsidePath(const std::filesystem::path& journal)
{
    // Only the last extension is replaced: journal-x.jsonl becomes journal-x.aside.jsonl.
    std::filesystem::path aside = journal;
    aside.replace_extension(".aside.jsonl");
    return aside;
}

} // namespace

std::filesystem::path SerialJournal::PathFor(const std::string& identity)
{
    return store::LineStore::DefaultPath().parent_path() / ("journal-" + identity + ".jsonl");
}

bool SerialJournal::Append(const std::filesystem::path& path, const store::LineStore& store,
                           const store::BoardRecord& record, bool verified, std::string& error)
{
    std::error_code ec;
    // The result is not checked here: without the folder the lock file cannot be opened, and that
    // error is reported instead.
    std::filesystem::create_directories(path.parent_path(), ec);
    const JournalLock lock(path);
    if (!lock.Locked()) {
        error = lock.Error();
        return false;
    }
    // An indent of -1 puts the object on one line, and line breaks inside strings are escaped, so
    // one record is one line. The replace handler substitutes invalid UTF-8 where dump would
    // otherwise throw.
    return WriteLines(path, {ToJson(store, record, verified).dump(-1, ' ', false, json::error_handler_t::replace)},
                      true, error);
}

int SerialJournal::Replay(const std::filesystem::path& path, store::LineStore& store, std::string& error,
                          std::string& notice)
{
    std::error_code ec;
    // Tested before locking, so a run without a journal creates no lock file.
    if (!std::filesystem::exists(path, ec))
        return 0;
    const JournalLock lock(path);
    if (!lock.Locked()) {
        error = lock.Error();
        return -1;
    }
    std::vector<std::string> lines;
    {
        // The block closes the stream before the journal is removed or renamed below, which
        // Windows can refuse while a file is open.
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            if (!std::filesystem::exists(path, ec))
                return 0; // replayed by another process meanwhile
            error = fmt::format("cannot read the journal {}", Utf8Of(path));
            return -1;
        }
        // getline removes only the line feed, so a blank line of a CRLF file arrives as a lone
        // carriage return.
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line != "\r")
                lines.push_back(line);
        // A read error halfway looks like the end of the file to the loop. Going on would rewrite
        // the journal without the lines that were not read.
        if (in.bad()) {
            error = fmt::format("cannot read the journal {}", Utf8Of(path));
            return -1;
        }
    }
    std::vector<std::string> kept;
    std::vector<std::string> aside;
    int written = 0;
    std::string cause;
    for (const std::string& line : lines) {
        // After the first failure that may pass, the remaining lines are kept in their order
        // without asking the store again.
        if (!cause.empty()) {
            kept.push_back(line);
            continue;
        }
        const std::optional<Entry> entry = Read(line);
        // A line that names no database is taken as belonging to this one.
        if (!entry || (!entry->database.empty() && entry->database != store.Identity())) {
            aside.push_back(line);
            continue;
        }
        std::string refused;
        if (store.Finish(entry->record, entry->verified, refused)) {
            ++written;
            continue;
        }
        const store::SqlFailure failure = store.LastFailureKind();
        if (failure == store::SqlFailure::Other || failure == store::SqlFailure::Unique) {
            // The database will never take this line: it must not hold up
            // the ones after it, nor every later run.
            aside.push_back(line);
        } else {
            // This line stays too, so the next replay starts with it.
            cause = refused;
            kept.push_back(line);
        }
    }
    // The lines set aside are on the disk before the journal lets go of them.
    const std::filesystem::path asidePath = AsidePath(path);
    // Returning here leaves the journal whole. Lines already written are then replayed again,
    // which the one record per job id makes harmless.
    if (!aside.empty() && !WriteLines(asidePath, aside, true, error))
        return -1;
    if (kept.empty()) {
        std::filesystem::remove(path, ec);
    } else if (kept.size() != lines.size()) {
        // The new content is synced under another name in the same folder before the rename, so a
        // crash while writing leaves the old journal in place.
        const auto temporary = std::filesystem::path(path).concat(".tmp");
        if (!WriteLines(temporary, kept, false, error))
            return -1;
        std::filesystem::rename(temporary, path, ec);
        if (ec) {
            error = fmt::format("cannot write the journal {}: {}", Utf8Of(path), ec.message());
            return -1;
        }
    }
    if (!aside.empty())
        notice = fmt::format("moved {} line{} of the journal that the database cannot take to {}", aside.size(),
                             aside.size() == 1 ? "" : "s", Utf8Of(asidePath));
    // Reported only after the journal was rewritten, so lines that did reach the database are gone
    // from it even though the result is -1. The notice may be set along with the error.
    if (!cause.empty()) {
        error = cause;
        return -1;
    }
    return written;
}

// Looks at the first line of each sibling journal only, since Append gives every line the url and
// identity of its store. Files that cannot be read or parsed are passed over.
std::string SerialJournal::OthersAtSameUrl(const std::filesystem::path& path, const store::LineStore& store)
{
    std::error_code ec;
    std::vector<std::string> others;
    // The error code overloads keep a missing or unreadable folder from throwing; the loop ends
    // and reports what it found so far.
    for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path file = it->path();
        const std::string name = Utf8Of(file.filename());
        // rfind from position 0 can match only at the start, so this tests the prefix. The
        // extension test also drops the .lock and .tmp files beside a journal.
        if (file == path || name.rfind("journal-", 0) != 0 || file.extension() != ".jsonl" ||
            name.find(".aside.") != std::string::npos)
            continue;
        std::ifstream in(file, std::ios::binary);
        std::string line;
        if (!std::getline(in, line))
            continue;
        const json object = json::parse(line, nullptr, false);
        // A line that failed to parse is a discarded value, which is not an object either.
        if (!object.is_object())
            continue;
        const auto url = object.find("url");
        const auto database = object.find("database");
        if (url != object.end() && url->is_string() && url->get<std::string>() == store.ShownUrl() &&
            database != object.end() && database->is_string() && database->get<std::string>() != store.Identity())
            others.push_back(Utf8Of(file));
    }
    if (others.empty())
        return {};
    return fmt::format("the journal{} {} {} written for another database at this URL, and {} not replayed into this one",
                       others.size() == 1 ? "" : "s", fmt::join(others, ", "), others.size() == 1 ? "was" : "were",
                       others.size() == 1 ? "is" : "are");
}

} // namespace velm::host
