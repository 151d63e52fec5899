// SPDX-License-Identifier: Apache-2.0
#include "host/SerialJournal.h"

#include "image/Sha256.h"
#include "platform/PathText.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace velm::host {
namespace {

using json = nlohmann::ordered_json;

json ToJson(const store::BoardRecord& r, bool verified)
{
    return {{"time", r.time},   {"station", r.station},   {"port", r.port},     {"model", r.model},
            {"uid", r.uid},     {"sha256", r.imageSha256}, {"patched_sha256", r.patchedSha256},
            {"pool", r.pool},   {"value", r.value},       {"code", r.code},     {"result", r.result},
            {"seconds", r.seconds}, {"verified", verified}, {"job_id", r.jobId}};
}

bool Sync(std::FILE* file)
{
#ifdef _WIN32
    return std::fflush(file) == 0 && ::_commit(::_fileno(file)) == 0;
#else
    return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
#endif
}

bool WriteLines(const std::filesystem::path& path, const std::vector<std::string>& lines, const char* mode,
                std::string& error)
{
#ifdef _WIN32
    std::FILE* file = ::_wfopen(path.c_str(), mode[0] == 'a' ? L"ab" : L"wb");
#else
    std::FILE* file = std::fopen(path.c_str(), mode);
#endif
    if (file == nullptr) {
        error = fmt::format("cannot open the journal {}: {}", Utf8Of(path), std::strerror(errno));
        return false;
    }
    bool ok = true;
    for (const auto& line : lines)
        ok = ok && std::fwrite(line.data(), 1, line.size(), file) == line.size() && std::fputc('\n', file) != EOF;
    ok = Sync(file) && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok)
        error = fmt::format("cannot write the journal {}: {}", Utf8Of(path), std::strerror(errno));
    return ok;
}

} // namespace

std::filesystem::path SerialJournal::PathFor(const std::string& databaseUrl)
{
    const std::string hash =
        Sha256::HexOf(std::span(reinterpret_cast<const std::uint8_t*>(databaseUrl.data()), databaseUrl.size()));
    return store::LineStore::DefaultPath().parent_path() / ("journal-" + hash.substr(0, 16) + ".jsonl");
}

bool SerialJournal::Append(const std::filesystem::path& path, const store::BoardRecord& record, bool verified,
                           std::string& error)
{
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    return WriteLines(path, {ToJson(record, verified).dump(-1, ' ', false, json::error_handler_t::replace)}, "ab",
                      error);
}

int SerialJournal::Replay(const std::filesystem::path& path, store::LineStore& store, std::string& error)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = fmt::format("cannot read the journal {}", Utf8Of(path));
        return -1;
    }
    std::vector<std::string> kept;
    int written = 0;
    std::string line;
    std::string cause;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty())
            continue;
        const json entry = json::parse(line, nullptr, false);
        if (entry.is_discarded() || !entry.is_object()) {
            // A line cut short by a crash: kept for a person to look at.
            kept.push_back(line);
            continue;
        }
        store::BoardRecord r;
        r.time = entry.value("time", "");
        r.station = entry.value("station", "");
        r.port = entry.value("port", "");
        r.model = entry.value("model", "");
        r.uid = entry.value("uid", "");
        r.imageSha256 = entry.value("sha256", "");
        r.patchedSha256 = entry.value("patched_sha256", "");
        r.pool = entry.value("pool", "");
        r.value = entry.value("value", std::int64_t{0});
        r.code = entry.value("code", std::uint32_t{0});
        r.result = entry.value("result", "");
        r.seconds = entry.value("seconds", 0.0);
        // The database takes a board's row once per job id, so a row that
        // reached it before the server went away, or in a replay cut short
        // before the journal was emptied, is not written twice. A chip run
        // again since keeps the mark of that later run.
        r.jobId = entry.value("job_id", "");
        if (cause.empty() && store.Finish(r, entry.value("verified", false), cause, true))
            ++written;
        else
            kept.push_back(line);
    }
    in.close();
    if (kept.empty()) {
        std::filesystem::remove(path, ec);
    } else {
        const auto temporary = std::filesystem::path(path).concat(".tmp");
        if (!WriteLines(temporary, kept, "wb", error))
            return -1;
        std::filesystem::rename(temporary, path, ec);
    }
    if (!cause.empty()) {
        error = cause;
        return -1;
    }
    return written;
}

} // namespace velm::host
