#include "host/RecordFile.h"

#include "image/EndsWithNoCase.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <ctime>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace velm::host {

std::optional<RecordFile::Format> RecordFile::FormatFor(const std::filesystem::path& path)
{
    const std::string name = path.filename().string();
    if (EndsWithNoCase(name, ".csv"))
        return Format::Csv;
    if (EndsWithNoCase(name, ".jsonl") || EndsWithNoCase(name, ".json"))
        return Format::JsonLines;
    return std::nullopt;
}

std::unique_ptr<RecordFile> RecordFile::Open(const std::filesystem::path& path, std::string& error)
{
    const auto format = FormatFor(path);
    if (!format) {
        error = fmt::format("--record needs a file ending in .csv, .jsonl or .json: {}", path.string());
        return nullptr;
    }
    std::FILE* file = std::fopen(path.string().c_str(), "ab");
    if (file == nullptr) {
        error = fmt::format("cannot open the record file {}: {}", path.string(), std::strerror(errno));
        return nullptr;
    }
    std::unique_ptr<RecordFile> record(new RecordFile(file, *format));
    if (*format == Format::Csv && std::fseek(file, 0, SEEK_END) == 0 && std::ftell(file) == 0 &&
        !record->WriteSynced(std::string(CsvHeader()) + "\n")) {
        error = fmt::format("cannot write the record file {}: {}", path.string(), std::strerror(errno));
        return nullptr;
    }
    return record;
}

RecordFile::~RecordFile() { std::fclose(file_); }

const char* RecordFile::CsvHeader() { return "time,port,model,uid,sha256,code,result,seconds"; }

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
    const std::string seconds = fmt::format("{:.3f}", outcome.seconds);
    std::string line;
    if (format_ == Format::Csv) {
        line = fmt::format("{},{},{},{},{},{},{},{}\n", time, CsvField(outcome.port), CsvField(outcome.model),
                           CsvField(outcome.uid), CsvField(imageSha256.value_or("")), CodeValue(outcome.code),
                           CsvField(outcome.message), seconds);
    } else {
        const nlohmann::ordered_json object = {
            {"time", time},
            {"port", outcome.port},
            {"model", outcome.model},
            {"uid", outcome.uid},
            {"sha256", imageSha256 ? nlohmann::ordered_json(*imageSha256) : nlohmann::ordered_json(nullptr)},
            {"code", CodeValue(outcome.code)},
            {"result", outcome.message},
            {"seconds", outcome.seconds},
        };
        line = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    }
    return WriteSynced(line);
}

bool RecordFile::WriteSynced(const std::string& text)
{
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0)
        return false;
#ifdef _WIN32
    return _commit(_fileno(file_)) == 0;
#else
    return fsync(fileno(file_)) == 0;
#endif
}

} // namespace velm::host
