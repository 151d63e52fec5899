// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "host/BoardJob.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velm::host {

// One line per programmed board, appended and forced to the disk at once, so
// that a power cut loses at most the board in hand: time (UTC, ISO 8601),
// port, model, UID, image SHA-256, result code, result, seconds, then (with a
// serial pool) the board's value, and last the log line that names why the
// job failed (empty, or null, on PASS). A line is
// there whole or not at all: when its write or sync fails (a full disk), the
// file is cut back to its length before, so no half line is left for the
// next one to be glued to.
//
// The format follows the name: ".csv" is CSV with a header line when the file
// is new or empty (fields quoted where they hold a comma, quote or line
// break); ".jsonl" and ".json" are JSON Lines with the same field names.
class RecordFile {
public:
    enum class Format { Csv, JsonLines };

    // The format for a file name; nothing for any other extension.
    static std::optional<Format> FormatFor(const std::filesystem::path& path);

    // Opens `path` for appending. Null, with one line in `error`, when the
    // extension is not one of the above or the file cannot be opened.
    // With `withSerial` each line ends in the board's value ("serial"), as
    // shown: never the key material of a bytes pool, only its line number.
    static std::unique_ptr<RecordFile> Open(const std::filesystem::path& path, std::string& error,
                                            bool withSerial = false);

    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Appends the board's line; false when it could not be written or synced
    // (the file then ends where it ended before, and Error says why).
    bool Append(const BoardOutcome& outcome, const std::optional<std::string>& imageSha256,
                std::chrono::system_clock::time_point when);

    // The system's words for the last failure: "No space left on device".
    const std::string& Error() const { return error_; }
    // The file's name as given to Open, for messages.
    const std::string& Name() const { return name_; }

    // The fields of a line in their order, which is the CSV header's: columns
    // only ever join at the end, so that older files and readers keep theirs.
    static std::vector<std::string> Columns(bool withSerial = false);
    static std::string CsvHeader(bool withSerial = false);
    // Whether an existing CSV file's header starts with `columns`; else
    // false with one line naming the first column it lacks.
    static bool CheckCsvHeader(const std::filesystem::path& path, const std::vector<std::string>& columns,
                               std::string& error);
    // One CSV field as written: quoted when it must be.
    static std::string CsvField(const std::string& text);
    // "2026-12-17T07:46:08Z"
    static std::string UtcText(std::chrono::system_clock::time_point when);

private:
    RecordFile(int fd, Format format, bool withSerial, std::string name)
        : fd_(fd), format_(format), withSerial_(withSerial), name_(std::move(name))
    {
    }
    // Whether the file's header has "cause" after the run's other columns:
    // a file begun before that column keeps its lines as long as its header.
    static bool HeaderHasCause(const std::filesystem::path& path, std::size_t position);
    bool WriteSynced(const std::string& text);

    int fd_;
    Format format_;
    bool withSerial_;
    bool csvCause_ = true;
    std::string name_;
    std::string error_;
};

} // namespace velm::host
