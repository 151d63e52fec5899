// SPDX-License-Identifier: Apache-2.0
#include "BoardTestSupport.h"
#include "support/FileSizeLimit.h"

#include "host/BoardWatch.h"
#include "host/CheckedOutputBuffer.h"
#include "host/JsonEventSink.h"
#include "host/RecordFile.h"
#include "host/RecordingEventSink.h"
#include "host/TextEventSink.h"
#include "sim/SimBus.h"
#include "chip/DeviceListing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <cerrno>
#include <mutex>
#include <set>

namespace velm::test {
namespace {

constexpr std::uint32_t kFlashBase = 0x08000000;

// Stands for stdout: takes writes until the `failAt`-th (from 1; 0 never),
// which fails with `error` like every one after it. Counts the writes.
class BreakingOutput {
public:
    BreakingOutput(int failAt, int error) : failAt_(failAt), error_(error)
    {
        buffer_.SetFailureHandler([this](const std::string& cause) {
            ++failures_;
            cause_ = cause;
            if (onFailure)
                onFailure();
        });
    }
    std::ostream& Stream() { return stream_; }
    int Writes() const { return writes_; }
    int Failures() const { return failures_; }
    const std::string& Cause() const { return cause_; }
    const std::string& Taken() const { return taken_; }
    std::function<void()> onFailure;

private:
    long long Write(const char* data, std::size_t size)
    {
        ++writes_;
        if (failAt_ != 0 && writes_ >= failAt_) {
            errno = error_;
            return -1;
        }
        // Half of the first write, as a pipe that is nearly full takes it.
        const std::size_t part = writes_ == 1 && size > 1 ? size / 2 : size;
        taken_.append(data, part);
        return static_cast<long long>(part);
    }

    int failAt_;
    int error_;
    int writes_ = 0;
    int failures_ = 0;
    std::string cause_;
    std::string taken_;
    host::CheckedOutputBuffer buffer_{[this](const char* data, std::size_t size) { return Write(data, size); }};
    std::ostream stream_{&buffer_};
};

// Every write reaches the output whole, however the writes are cut; the
// first that fails is reported once, with its cause, and what follows is
// dropped: the stream goes bad instead of writing on in silence.
TEST(CheckedOutputBufferTest, ReportsTheFirstFailureOnceAndDropsTheRest)
{
    BreakingOutput output(5, EPIPE);
    for (int line = 0; line < 8; ++line)
        output.Stream() << "line " << line << '\n' << std::flush;
    EXPECT_EQ(output.Taken(), "line 0\nline 1\nline 2\n");
    EXPECT_EQ(output.Failures(), 1);
    EXPECT_EQ(output.Cause(), std::error_code(EPIPE, std::generic_category()).message());
    EXPECT_TRUE(output.Stream().bad());
    EXPECT_EQ(output.Writes(), 5);
}

std::vector<std::uint8_t> ImageOn(const sim::VirtualChip& chip, std::size_t size)
{
    return chip.Peek(kFlashBase, size);
}

// --all with stdout failing at several points of the run, as text and as JSON
// events: the failure stops every board before its next command, like a
// first Ctrl-C, so no boot ROM is left inside one; a board that passed holds
// the image.
TEST(OutputFailureTest, BoardsOfARunStopBetweenCommandsWhenStdoutFails)
{
    ScratchFolder folder;
    const auto image = BoardPattern(0x3000);
    const host::BoardJob job = DownloadJob(WriteBin(folder.Path() / "image.bin", image));
    for (const bool json : {false, true}) {
        // A first run counts the writes; then stdout fails at the first one,
        // half way and three quarters of the way.
        int writes = 0;
        for (const int quarters : {-1, 0, 2, 3}) {
            const int failAt = quarters < 0 ? 0 : quarters == 0 ? 1 : writes * quarters / 4;
            SCOPED_TRACE(testing::Message() << (json ? "JSON" : "text") << ", stdout fails at write " << failAt
                                            << " of " << writes);
            sim::SimBus bus;
            for (const std::uint16_t id : {kVelmA100ChipId, kVelmB200ChipId, kVelmA100ChipId})
                bus.Attach(id);
            std::atomic<bool> stop{false};
            BreakingOutput output(failAt, EPIPE);
            output.onFailure = [&] { stop = true; };
            std::unique_ptr<host::JobEventSink> sink;
            if (json)
                sink = std::make_unique<host::JsonEventSink>(output.Stream());
            else
                sink = std::make_unique<host::TextEventSink>(output.Stream());
            std::vector<std::unique_ptr<host::BoardJobRun>> runs;
            const auto entries = ListDeviceEntries(bus);
            for (std::size_t i = 0; i < entries.size(); ++i) {
                runs.push_back(std::make_unique<host::BoardJobRun>(bus, job, entries[i], static_cast<int>(i), *sink));
                std::string error;
                ASSERT_TRUE(runs.back()->Prepare(error)) << error;
            }
            const auto outcomes = host::RunBoardsInParallel(runs, &stop);

            if (failAt == 0) {
                writes = output.Writes();
                ASSERT_GT(writes, 6);
            } else {
                EXPECT_EQ(output.Failures(), 1);
            }
            ASSERT_EQ(outcomes.size(), 3u);
            for (std::size_t i = 0; i < outcomes.size(); ++i) {
                // Listed model by model; the port tells the position on the bus: "1-3" is the third.
                const auto chip = bus.Chip(std::stoul(outcomes[i].port.substr(2)) - 1);
                EXPECT_TRUE(chip->AwaitingCommand()) << "the boot ROM at " << outcomes[i].port << " was left inside a command";
                if (outcomes[i].code == rc::Ok)
                    EXPECT_EQ(ImageOn(*chip, image.size()), image) << outcomes[i].port;
                else
                    EXPECT_EQ(outcomes[i].code, rc::Stopped) << outcomes[i].port;
            }
            if (failAt == 1) { // nothing was said, so nothing was done
                for (const auto& outcome : outcomes)
                    EXPECT_EQ(outcome.code, rc::Stopped);
            }
        }
    }
}

std::vector<std::string> ReadLines(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A watch whose stdout fails at several points, or whose record file fills
// the disk, while boards keep arriving (each outcome brings the next one, so
// that two are in hand most of the time): it takes no new board, finishes the
// ones in hand, leaves no boot ROM inside a command, and every board that
// holds the image is in the record, or was named as not recorded. The record
// holds whole lines only.
TEST(OutputFailureTest, WatchRecordsEveryBoardThatHoldsTheImage)
{
    ScratchFolder folder;
    const auto image = BoardPattern(0x3000);
    host::BoardJob job = DownloadJob(WriteBin(folder.Path() / "image.bin", image));
    job.imageSha256 = Sha256::HexOf(image);
    struct Case {
        const char* name;
        bool json;
        int stdoutFailAt; // 0: stdout never fails
        bool diskFull;    // the record file cannot grow past its first board
    };
    std::vector<Case> cases = {
        {"text, first line", false, 1, false},
        {"text, third line", false, 3, false},
        {"JSON, first event", true, 1, false},
        {"JSON, inside the first job", true, 6, false},
        {"JSON, later", true, 40, false},
    };
#ifndef _WIN32 // a full disk is simulated with a file-size limit
    cases.push_back({"text, full disk", false, 0, true});
    cases.push_back({"JSON, full disk", true, 0, true});
#endif
    constexpr int kBoards = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto recordPath = folder.Path() / (std::string(c.name).substr(0, 4) + std::to_string(c.stdoutFailAt) + ".csv");
        std::string error;
        auto record = host::RecordFile::Open(recordPath, error);
        ASSERT_TRUE(record) << error;

        sim::SimBus bus;
        std::vector<std::shared_ptr<sim::VirtualChip>> chips = {bus.Attach(kVelmA100ChipId),
                                                               bus.Attach(kVelmB200ChipId)};
        std::atomic<bool> drain{false};
        std::atomic<bool> stop{false};
        BreakingOutput output(c.stdoutFailAt, EPIPE);
        output.onFailure = [&] { drain = true; };
        std::unique_ptr<host::JobEventSink> events;
        if (c.json)
            events = std::make_unique<host::JsonEventSink>(output.Stream());
        else
            events = std::make_unique<host::NullEventSink>();
        std::vector<std::string> unrecorded; // UIDs named as not recorded
        std::string recordCause;
        host::RecordingEventSink recording(*record, *events,
                                           [&](const host::JobResultEvent& event, const std::string& cause) {
                                               unrecorded.push_back(event.uid);
                                               recordCause = cause;
                                               drain = true;
                                           });
        std::vector<host::BoardOutcome> outcomes;
        host::WatchOptions options;
        options.count = kBoards;
        options.drain = &drain;
        options.stop = &stop;
        options.recheck = std::chrono::milliseconds(20);
        host::BoardWatch watch(bus, job, recording, options);
        const auto run = [&] {
            return watch.Run([&](const host::BoardOutcome& outcome) {
                outcomes.push_back(outcome);
                if (!c.json)
                    output.Stream() << host::FormatOutcomeLine(outcome) << '\n' << std::flush;
                if (chips.size() < kBoards + 1)
                    chips.push_back(bus.Attach(chips.size() % 2 == 0 ? kVelmA100ChipId : kVelmB200ChipId));
            });
        };
#ifndef _WIN32
        if (c.diskFull) {
            const FileSizeLimit limit(static_cast<rlim_t>(std::filesystem::file_size(recordPath) + 200));
            run();
        } else {
            run();
        }
#else
        run();
#endif
        record.reset();

        ASSERT_TRUE(drain.load()) << "the failure did not end the watch";
        EXPECT_LE(output.Failures(), 1);
        if (c.diskFull)
            EXPECT_EQ(recordCause, std::error_code(EFBIG, std::generic_category()).message());
        else
            EXPECT_TRUE(unrecorded.empty());

        const std::string text = ReadAll(recordPath);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        std::set<std::string> recorded;
        const auto lines = ReadLines(recordPath);
        EXPECT_EQ(lines.front(), host::RecordFile::CsvHeader());
        for (std::size_t i = 1; i < lines.size(); ++i) {
            // time,port,model,uid,sha256,code,result,seconds,cause
            std::vector<std::string> fields(1);
            for (const char ch : lines[i]) {
                if (ch == ',')
                    fields.emplace_back();
                else
                    fields.back().push_back(ch);
            }
            ASSERT_EQ(fields.size(), 9u) << "not a whole line: " << lines[i];
            EXPECT_EQ(fields[4], *job.imageSha256);
            recorded.insert(fields[3]);
        }
        int holding = 0;
        for (const auto& chip : chips) {
            EXPECT_TRUE(chip->AwaitingCommand()) << "a boot ROM was left inside a command";
            if (ImageOn(*chip, image.size()) != image)
                continue;
            ++holding;
            const std::string uid = UidHexOf(*chip);
            EXPECT_TRUE(recorded.contains(uid) || std::ranges::count(unrecorded, uid) == 1)
                << "the board " << uid << " holds the image but is not recorded";
        }
        EXPECT_GE(holding, 1);
        EXPECT_LT(holding, kBoards) << "the watch took new boards after the failure";
        // A board shown as passed is in the record; one that is not shows why.
        for (const auto& outcome : outcomes) {
            if (outcome.code == rc::Ok) {
                EXPECT_TRUE(recorded.contains(outcome.uid)) << "PASS shown for " << outcome.uid << ", not recorded";
            }
            if (std::ranges::count(unrecorded, outcome.uid) == 1) {
                EXPECT_TRUE(host::FormatOutcomeLine(outcome).starts_with("FAIL ") &&
                            outcome.message == "Programmed, but its record could not be written to " +
                                                   recordPath.string() + ": " + recordCause)
                    << host::FormatOutcomeLine(outcome);
            }
        }
    }
}

// A record line is on the disk before the result goes on. A line that does
// not fit is cut off again, so the next line starts on a line of its own, and
// the board's result turns into a failure that names the file and its error,
// for the handler and the next sink alike.
TEST(RecordFileTest, ALineThatDoesNotFitIsCutBackAndTheBoardFails)
{
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: a full disk is simulated with a file-size limit (setrlimit), which Windows lacks";
#else
    ScratchFolder folder;
    const auto path = folder.Path() / "line.csv";
    std::string error;
    auto record = host::RecordFile::Open(path, error);
    ASSERT_TRUE(record) << error;

    class LinesAtResult : public host::NullEventSink {
    public:
        explicit LinesAtResult(std::filesystem::path path) : path_(std::move(path)) {}
        void Result(const host::JobResultEvent& event) override
        {
            seen.push_back(ReadLines(path_).size());
            results.push_back(fmt::format("{} {} {}", event.port, CodeValue(event.code), event.message));
        }
        std::vector<std::size_t> seen;
        std::vector<std::string> results;

    private:
        std::filesystem::path path_;
    } next(path);
    std::vector<std::string> failures;
    host::RecordingEventSink sink(
        *record, next,
        [&](const host::JobResultEvent& event, const std::string& cause) { failures.push_back(event.port + ": " + cause); },
        [] { return std::chrono::system_clock::from_time_t(0); });

    // As a board's job ends: kept, then told.
    const auto finish = [&](const char* port, ResultCode code, const char* message) {
        host::JobResultEvent event{code, message, port, "VelmA100", "00112233", std::string(64, 'a'), 0.5};
        sink.Keep(event);
        sink.Result(event);
    };
    finish("1-1", rc::Ok, "PASS");
    const auto size = std::filesystem::file_size(path);
    {
        const FileSizeLimit limit(static_cast<rlim_t>(size + 20)); // a third of the next line fits
        finish("1-2", rc::Ok, "PASS");
        finish("1-4", rc::WriteFailed, "Flash algorithm write command FAILURE");
    }
    EXPECT_EQ(std::filesystem::file_size(path), size);
    const std::string big = std::error_code(EFBIG, std::generic_category()).message();
    EXPECT_EQ(failures, (std::vector<std::string>{"1-2: " + big, "1-4: " + big}));
    finish("1-3", rc::Ok, "PASS");
    EXPECT_EQ(next.seen, (std::vector<std::size_t>{2, 2, 2, 3}));
    // A failure's line ends in the log line that names its cause.
    host::JobResultEvent failed{rc::ReadFailed, "In application programming read failed.", "1-5", "VelmA100", "",
                                std::nullopt, 0.25};
    failed.cause = "Read Failed at: 08000000H.";
    sink.Keep(failed);
    EXPECT_EQ(record->Name(), path.string());
    const std::string lost = "its record could not be written to " + path.string() + ": " + big;
    EXPECT_EQ(next.results, (std::vector<std::string>{"1-1 0 PASS", "1-2 1 Programmed, but " + lost,
                                                      "1-4 28 Flash algorithm write command FAILURE, and " + lost,
                                                      "1-3 0 PASS"}));

    const std::string a(64, 'a');
    EXPECT_EQ(ReadAll(path), std::string(host::RecordFile::CsvHeader()) + "\n" +
                                 "1970-01-01T00:00:00Z,1-1,VelmA100,00112233," + a + ",0,PASS,0.500,\n" +
                                 "1970-01-01T00:00:00Z,1-3,VelmA100,00112233," + a + ",0,PASS,0.500,\n" +
                                 "1970-01-01T00:00:00Z,1-5,VelmA100,,,37,In application programming read "
                                 "failed.,0.250,Read Failed at: 08000000H.\n");
    EXPECT_EQ(host::RecordFile::CsvHeader(), "time,port,model,uid,sha256,code,result,seconds,cause");
    EXPECT_EQ(host::RecordFile::CsvHeader(true), "time,port,model,uid,sha256,code,result,seconds,serial,cause");
#endif
}

// A record begun before a column came keeps its lines as long as its header;
// one that lacks a column the run needs is refused before any line.
TEST(RecordFile, AnExistingHeaderDecidesTheFieldsOfEachLine)
{
    struct Case {
        const char* header;
        bool withSerial;
        const char* appended; // null: refused
    };
    const Case cases[] = {
        {"time,port,model,uid,sha256,code,result,seconds", false, ",2,Verify failed.,0.250\n"},
        {"time,port,model,uid,sha256,code,result,seconds,cause", false, ",2,Verify failed.,0.250,Contents mismatch\n"},
        {"time,port,model,uid,sha256,code,result,seconds,serial", true, ",2,Verify failed.,0.250,SN-7\n"},
        {"time,port,model,uid,sha256,code,result,seconds,serial,cause", true,
         ",2,Verify failed.,0.250,SN-7,Contents mismatch\n"},
        {"time,port,model,uid,sha256,code,result,seconds,serial,cause", false, ",2,Verify failed.,0.250\n"},
        {"time,port,model,uid,sha256,code,result,seconds,cause", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} / serial {}", c.header, c.withSerial));
        ScratchFolder folder;
        const auto path = folder.Path() / "line.csv";
        { std::ofstream(path, std::ios::binary) << c.header << "\n"; }
        std::string error;
        auto record = host::RecordFile::Open(path, error, c.withSerial);
        if (c.appended == nullptr) {
            ASSERT_FALSE(record);
            EXPECT_NE(error.find("has no column 'serial'"), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(record) << error;
        host::BoardOutcome outcome{"1-1", "VelmA100", "AB", rc::Mismatch, "Verify failed.", 0.25};
        outcome.serial = "SN-7";
        outcome.causeLine = "Contents mismatch";
        ASSERT_TRUE(record->Append(outcome, std::nullopt, std::chrono::system_clock::time_point{}));
        record.reset();
        EXPECT_EQ(ReadAll(path), std::string(c.header) + "\n1970-01-01T00:00:00Z,1-1,VelmA100,AB," + c.appended);
    }
}

} // namespace
} // namespace velm::test
