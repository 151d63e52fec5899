// SPDX-License-Identifier: Apache-2.0
#include "BoardTestSupport.h"

#include "host/BoardWatch.h"
#include "host/RecordFile.h"
#include "host/TextEventSink.h"
#include "sim/SimBus.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace velm::test {
namespace {

// Runs a board watch against a simulated USB bus and checks which boards it serves, when it ends
// and what lands in the record file. In the main test a script thread plugs and unplugs chips
// while the test thread sits inside the watch; the watch's callbacks store outcomes in a locked
// list, and the script waits on that list before its next move. This handshake fixes the order of
// arrivals, so ports and results can be compared one by one. The remaining tests cover the drain
// and stop flags, and the record file's naming, quoting and header rules without a bus.
constexpr std::uint32_t kFlashBase = 0x08000000;

// What the watch reported so far, for a script of arrivals that waits on it.
class Reported {
public:
    void Add(const host::BoardOutcome& outcome)
    {
        {
            const std::lock_guard lock(mutex_);
            outcomes_.push_back(outcome);
        }
        // The lock is already released here, so a woken waiter can take it at once.
        changed_.notify_all();
    }
    // Waits until `count` boards were reported (fails the test after 30 s,
    // which only a hang reaches).
    void AwaitCount(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        // The condition is tested before the first wait, so a count reached earlier returns
        // immediately. On a timeout the assertion leaves only this function; the calling script
        // carries on with its next step.
        ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(30), [&] { return outcomes_.size() >= count; }))
            << "the watch reported " << outcomes_.size() << " boards, want " << count;
    }
    // Hands out a copy made under the lock, so the caller can go through it while further outcomes
    // come in.
    std::vector<host::BoardOutcome> All()
    {
        const std::lock_guard lock(mutex_);
        return outcomes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<host::BoardOutcome> outcomes_;
};

std::vector<std::string> ReadLines(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    // A newline at the end of the file doesn't produce an extra empty line, so the number of
    // elements is the number of lines written.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// "2026-12-17T07:46:08Z"
bool IsUtcText(const std::string& text)
{
    // Each 'd' stands for one digit and the other characters must match as they are. The length is
    // compared first so that the loop stays inside the text. Only the shape is checked: a month of
    // 99 would pass.
    const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
            return false;
    return true;
}

std::vector<std::string> SplitCsv(const std::string& line)
{
    // Starting with one empty field makes n separators yield n + 1 fields, so an empty last column
    // still counts.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A doubled quote must be tried before a single one, or it would close and reopen the
        // field and the quote itself would be lost. With this order "say ""no""",x gives the two
        // fields say "no" and x.
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"')
            fields.back() += line[++i];
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

// Boards arrive and leave while the watch runs: each is programmed once on
// arrival, a board that stays is not programmed again, one plugged back in
// is, and the watch ends after --count boards. Every board leaves one line in
// the record file, CSV or JSON Lines, which reads back to the outcomes.
TEST(BoardWatchTest, ProgramsBoardsAsTheyArriveAndRecordsThem)
{
    for (const char* recordName : {"line.csv", "line.jsonl"}) {
        SCOPED_TRACE(recordName);
        ScratchFolder folder;
        const auto image = BoardPattern(0x2000);
        host::BoardJob job = DownloadJob(WriteBin(folder.Path() / "image.bin", image));
        job.imageSha256 = Sha256::HexOf(image);
        std::string error;
        const auto recordPath = folder.Path() / recordName;
        auto record = host::RecordFile::Open(recordPath, error);
        ASSERT_TRUE(record) << error;

        sim::SimBus bus;
        host::NullEventSink sink;
        Reported reported;
        Reported left; // ports seen gone
        host::WatchOptions options;
        options.count = 3;
        // Only the port matters here; the other values just fill the outcome so that the same
        // waiting list can be used for departures.
        options.onLeft = [&](const std::string& port) { left.Add({port, "", "", rc::Ok, "", 0}); };
        options.recheck = std::chrono::milliseconds(20);
        host::BoardWatch watch(bus, job, sink, options);

        // The script thread assigns both pointers, so this thread may read them only after the
        // join below.
        std::shared_ptr<sim::VirtualChip> a, b;
        std::thread script([&] {
            a = bus.Attach(kVelmA100ChipId);
            // Waiting for the outcome before attaching the next chip fixes both the order of the
            // outcomes and the port numbers: the first chip is 1-1, the second 1-2.
            reported.AwaitCount(1);
            b = bus.Attach(kVelmB200ChipId);
            reported.AwaitCount(2);
            // Both stay a while: neither may be served again.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            a->SetCorruptByte(kFlashBase + 0x10); // its second round fails
            bus.Unplug(*a);
            // The watch must notice the empty port before the chip returns. If it missed the gap,
            // the chip would count as one that stayed, the third outcome would not come and the
            // watch would keep waiting.
            left.AwaitCount(1);
            bus.Plug(*a);
        });
        const ResultCode first = watch.Run([&](const host::BoardOutcome& outcome) {
            // The line is appended before the outcome is reported, so the script moves on only
            // once the board is recorded.
            EXPECT_TRUE(record->Append(outcome, job.imageSha256, std::chrono::system_clock::now()));
            reported.Add(outcome);
        });
        script.join();
        ASSERT_EQ(left.All().size(), 1u);
        EXPECT_EQ(left.All()[0].port, "1-1");

        const auto outcomes = reported.All();
        ASSERT_EQ(outcomes.size(), 3u);
        EXPECT_EQ(outcomes[0].port, "1-1");
        EXPECT_EQ(outcomes[1].port, "1-2");
        EXPECT_EQ(outcomes[2].port, "1-1");
        EXPECT_EQ(outcomes[0].code, rc::Ok);
        EXPECT_EQ(outcomes[1].code, rc::Ok);
        EXPECT_EQ(outcomes[2].code, rc::Mismatch);
        // The codes were Ok, Ok and Mismatch, so the run returns the failure and not the code of
        // the board that came first.
        EXPECT_EQ(first, rc::Mismatch);
        EXPECT_EQ(b->Peek(kFlashBase, image.size()), image);
        EXPECT_EQ(b->Counters().erases, 1u); // served once, though it stayed

        // The record is let go before its file is read back.
        record.reset();
        const auto lines = ReadLines(recordPath);
        const bool csv = std::string(recordName).ends_with(".csv");
        // CSV has a header above the three boards, while JSON Lines has one object per board and
        // nothing else.
        ASSERT_EQ(lines.size(), csv ? 4u : 3u);
        if (csv) {
            EXPECT_EQ(lines[0], "time,port,model,uid,sha256,code,result,seconds,cause");
        }
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& outcome = outcomes[i];
            std::string time, port, model, uid, sha, result;
            std::uint32_t code = 0;
            if (csv) {
                // The header takes index 0, so board i is on line i + 1. The field count is
                // asserted before any field is indexed.
                const auto fields = SplitCsv(lines[i + 1]);
                ASSERT_EQ(fields.size(), 9u) << lines[i + 1];
                EXPECT_EQ(fields[8], outcome.causeLine);
                time = fields[0], port = fields[1], model = fields[2], uid = fields[3], sha = fields[4];
                code = static_cast<std::uint32_t>(std::stoul(fields[5]));
                result = fields[6];
            } else {
                const auto row = nlohmann::json::parse(lines[i]);
                time = row["time"], port = row["port"], model = row["model"], uid = row["uid"], sha = row["sha256"];
                code = row["code"], result = row["result"];
                EXPECT_GE(row["seconds"].get<double>(), 0.0);
                // A missing cause is null in JSON, whereas the CSV column is simply empty.
                EXPECT_EQ(row["cause"], outcome.causeLine.empty() ? nlohmann::json(nullptr)
                                                                  : nlohmann::json(outcome.causeLine));
            }
            EXPECT_TRUE(IsUtcText(time)) << time;
            EXPECT_EQ(port, outcome.port);
            EXPECT_EQ(model, outcome.model);
            // The first and third outcomes come from the same chip, plugged back into port 1-1, so
            // both must carry its UID.
            EXPECT_EQ(uid, UidHexOf(outcome.port == "1-1" ? *a : *b));
            EXPECT_EQ(sha, *job.imageSha256);
            EXPECT_EQ(code, CodeValue(outcome.code));
            EXPECT_EQ(result, outcome.message);
        }
    }
}

// Once the drain flag is set the watch takes no new board and ends when the
// boards in hand are done; the stop flag stops those too.
TEST(BoardWatchTest, DrainFlagEndsTheWatch)
{
    ScratchFolder folder;
    const host::BoardJob job = DownloadJob(WriteBin(folder.Path() / "image.bin", BoardPattern(0x2000)));
    sim::SimBus bus;
    host::NullEventSink sink;
    std::atomic<bool> drain{true};
    std::atomic<bool> stop{true};
    host::WatchOptions options;
    options.drain = &drain;
    options.stop = &stop;
    bus.Attach(kVelmA100ChipId);
    host::BoardWatch watch(bus, job, sink, options);
    int boards = 0;
    // A chip is already attached, but with the drain flag set beforehand it isn't taken, and a run
    // without boards returns Ok.
    EXPECT_EQ(watch.Run([&](const host::BoardOutcome&) { ++boards; }), rc::Ok);
    EXPECT_EQ(boards, 0);

    // Draining while a board is in hand: that board is finished (stopped here).
    drain = false;
    // Run blocks this thread, so another one has to raise the flag. The 30 ms leave time for the
    // attached chip to be taken; the stop flag is still set, so its job ends as Stopped and the
    // run returns that code.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        drain = true;
    });
    const ResultCode first = watch.Run([&](const host::BoardOutcome&) { ++boards; });
    later.join();
    EXPECT_EQ(boards, 1);
    EXPECT_EQ(first, rc::Stopped);
}

TEST(RecordFileTest, FormatsAndQuoting)
{
    ScratchFolder folder;
    std::string error;
    // A name with an unknown ending is refused before anything is created, and the error quotes
    // the whole path.
    EXPECT_FALSE(host::RecordFile::Open(folder.Path() / "line.txt", error));
    EXPECT_EQ(error, "--record needs a file ending in .csv, .jsonl or .json: " + (folder.Path() / "line.txt").string());
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "line.txt"));
    // The ending is matched without regard to case, and .json means JSON Lines just as .jsonl
    // does.
    EXPECT_EQ(host::RecordFile::FormatFor("a.JSON"), host::RecordFile::Format::JsonLines);

    EXPECT_EQ(host::RecordFile::CsvField("plain"), "plain");
    EXPECT_EQ(host::RecordFile::CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(host::RecordFile::CsvField("say \"no\""), "\"say \"\"no\"\"\"");
    EXPECT_EQ(host::RecordFile::CsvField("two\nlines"), "\"two\nlines\"");
    EXPECT_EQ(host::RecordFile::UtcText(std::chrono::system_clock::from_time_t(0)), "1970-01-01T00:00:00Z");

    // The header goes only into a new or empty file.
    const auto path = folder.Path() / "line.csv";
    // Both texts contain a comma, so the line read back shows that each of them gets quoted.
    host::BoardOutcome outcome{"1-1", "VelmA100", "AB", rc::Failed, "Open x fail., really", 1.5};
    outcome.causeLine = "Read Failed at: 08000000H, twice";
    // Each round opens the file anew. The first writes header and line, the second finds the
    // header and adds only its line, which makes three lines in all.
    for (int round = 0; round < 2; ++round) {
        auto record = host::RecordFile::Open(path, error);
        ASSERT_TRUE(record) << error;
        ASSERT_TRUE(record->Append(outcome, std::nullopt, std::chrono::system_clock::from_time_t(0)));
    }
    const auto lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 3u);
    // The absent hash leaves an empty field between the UID and the code, and the seconds are
    // written with three decimals: 1.5 becomes 1.500.
    EXPECT_EQ(lines[1], "1970-01-01T00:00:00Z,1-1,VelmA100,AB,,1,\"Open x fail., really\",1.500,"
                        "\"Read Failed at: 08000000H, twice\"");
    EXPECT_EQ(lines[2], lines[1]);
}

} // namespace
} // namespace velm::test
