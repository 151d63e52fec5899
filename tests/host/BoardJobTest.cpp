// SPDX-License-Identifier: Apache-2.0
#include "BoardTestSupport.h"

#include "device/UsbOpenErrorText.h"
#include "host/BoardSelection.h"
#include "host/JsonEventSink.h"
#include "host/TextEventSink.h"
#include "jobs/JobRunner.h"
#include "sim/SimBus.h"
#include "chip/DeviceListing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

namespace velm::test {
namespace {

constexpr std::uint32_t kFlashBase = 0x08000000;

struct Boards {
    std::unique_ptr<sim::SimBus> bus = std::make_unique<sim::SimBus>();
    std::vector<std::shared_ptr<sim::VirtualChip>> chips;
};

// Runs `job` on every attached board at once, as `--all` does.
std::vector<host::BoardOutcome> RunAll(sim::SimBus& bus, const host::BoardJob& job, host::JobEventSink& sink)
{
    std::vector<std::unique_ptr<host::BoardJobRun>> runs;
    const std::vector<DeviceEntry> entries = ListDeviceEntries(bus);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        runs.push_back(std::make_unique<host::BoardJobRun>(bus, job, entries[i], static_cast<int>(i), sink));
        std::string error;
        EXPECT_TRUE(runs.back()->Prepare(error)) << error;
    }
    return host::RunBoardsInParallel(runs, nullptr);
}

// The summary's row for `port` as port, model, UID and result, then its cause
// when the table has a CAUSE column; empty when there is none or its SECONDS
// column holds no number. Columns are cut where the header's words start.
std::vector<std::string> SummaryRow(const std::string& summary, const std::string& port)
{
    std::istringstream rows(summary);
    std::string header;
    std::getline(rows, header);
    std::vector<std::size_t> starts;
    for (const char* column : {"PORT", "MODEL", "UID", "RESULT", "SECONDS", "CAUSE"})
        if (const auto at = header.find(column); at != std::string::npos)
            starts.push_back(at);
    const auto trim = [](std::string text) {
        const auto end = text.find_last_not_of(' ');
        return end == std::string::npos ? std::string() : text.substr(0, end + 1);
    };
    for (std::string row; std::getline(rows, row);) {
        if (!row.starts_with(port + " "))
            continue;
        std::vector<std::string> fields;
        for (std::size_t i = 0; i < starts.size(); ++i)
            fields.push_back(trim(row.substr(std::min(starts[i], row.size()),
                                             i + 1 < starts.size() ? starts[i + 1] - starts[i] : std::string::npos)));
        const std::string seconds = fields.size() > 4 ? fields[4] : std::string();
        if (seconds.find_first_not_of("0123456789.") != std::string::npos || seconds.size() < 4)
            return {};
        fields.erase(fields.begin() + 4);
        return fields;
    }
    return {};
}

// The lines of one board's log, in order: boards run at once, so their lines
// interleave in the shared text.
std::string BoardLines(const std::string& log, const std::string& port)
{
    const std::string prefix = "[" + port + "] ";
    std::istringstream lines(log);
    std::string own;
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(prefix))
            own += line + "\n";
    return own;
}

// Boards of both models at once, one of which fails: the others are
// programmed in full, the failed one is named in the table and gives the
// exit code, and the log of each board carries its port on every line.
TEST(BoardJobTest, AllBoardsInParallelWithOneFailing)
{
    struct Case {
        const char* name;
        std::size_t imageSize;
        int faultyBoard; // -1: none
        std::vector<ResultCode> want; // per board in list order: A100, B200, B200
    };
    const Case cases[] = {
        // 144 KiB: more than the VelmA100's 128 KiB flash; refused before any erase.
        {"too big for one model", 0x24000, -1, {rc::OutOfBounds, rc::Ok, rc::Ok}},
        // The second VelmB200 programs one byte wrong; its verify finds it.
        {"fault on one board", 0x4000, 2, {rc::Ok, rc::Ok, rc::Mismatch}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const auto image = BoardPattern(c.imageSize);
        const host::BoardJob job = DownloadJob(WriteBin(folder.Path() / "image.bin", image));
        sim::SimBus bus;
        // Attached out of list order: the list goes model by model.
        auto b200a = bus.Attach(kVelmB200ChipId);
        auto a100 = bus.Attach(kVelmA100ChipId);
        auto b200b = bus.Attach(kVelmB200ChipId);
        const std::vector<sim::VirtualChip*> inListOrder = {a100.get(), b200a.get(), b200b.get()};
        if (c.faultyBoard >= 0)
            inListOrder[static_cast<std::size_t>(c.faultyBoard)]->SetCorruptByte(kFlashBase + 0x123);

        std::ostringstream text;
        host::TextEventSink sink(text);
        const auto outcomes = RunAll(bus, job, sink);

        ASSERT_EQ(outcomes.size(), 3u);
        std::map<std::string, std::vector<std::string>> linesByPort;
        std::istringstream lines(text.str());
        for (std::string line; std::getline(lines, line);) {
            ASSERT_TRUE(line.starts_with("[")) << line;
            const auto close = line.find("] ");
            ASSERT_NE(close, std::string::npos) << line;
            linesByPort[line.substr(1, close - 1)].push_back(line.substr(close + 2));
        }
        const std::string summary = host::FormatSummary(outcomes);
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& outcome = outcomes[i];
            const sim::VirtualChip& chip = *inListOrder[i];
            EXPECT_EQ(outcome.code, c.want[i]) << outcome.port;
            EXPECT_EQ(outcome.model, i == 0 ? "VelmA100" : "VelmB200");
            EXPECT_EQ(outcome.uid, UidHexOf(chip));
            const auto& log = linesByPort[outcome.port];
            const bool erased = std::find(log.begin(), log.end(), "EraseSector Done.") != log.end();
            if (c.want[i] == rc::Ok) {
                EXPECT_EQ(outcome.message, "PASS");
                EXPECT_TRUE(erased) << outcome.port;
                EXPECT_EQ(chip.Peek(kFlashBase, image.size()), image) << outcome.port;
            } else {
                EXPECT_EQ(outcome.message, ResultMessage(c.want[i]));
            }
            if (c.want[i] == rc::OutOfBounds) { // refused before it erased anything
                const std::size_t flashSize = chip.Profile().flashSize;
                EXPECT_EQ(chip.Peek(kFlashBase, flashSize), std::vector<std::uint8_t>(flashSize, 0xFF));
            }
            // The table's row: port, model, UID, result, seconds, and the
            // failing step's own line as the cause.
            std::vector<std::string> row{outcome.port, outcome.model, outcome.uid, outcome.message,
                                         c.want[i] == rc::Ok ? "-" : outcome.causeLine};
            EXPECT_EQ(SummaryRow(summary, outcome.port), row) << summary;
            EXPECT_EQ(outcome.causeLine, c.want[i] == rc::OutOfBounds
                                             ? "Image data 08000000H-08023FFFH does not fit the flash "
                                               "08000000H-0801FFFFH: it runs past the end of this chip's flash."
                                         : c.want[i] == rc::Mismatch
                                             ? "Contents mismatch at: 08000123H (Flash=" +
                                                   fmt::format("{:02X}", chip.Peek(kFlashBase + 0x123, 1)[0]) +
                                                   "H Requitred=" + fmt::format("{:02X}", image[0x123]) + "H) !"
                                             : "")
                << outcome.port;
        }
        EXPECT_EQ(host::FirstFailure(outcomes), c.faultyBoard >= 0 ? rc::Mismatch : rc::OutOfBounds);
        EXPECT_TRUE(summary.starts_with("PORT")) << summary;
    }
}

// The events of one download as JSON Lines, read back field by field. The
// clock stands still, so only the first progress and the last one pass the
// throttle.
TEST(BoardJobTest, JsonEventsOfOneDownload)
{
    ScratchFolder folder;
    const auto image = BoardPattern(0x4000);
    const auto bin = WriteBin(folder.Path() / "image.bin", image);
    host::BoardJob job = DownloadJob(bin);
    job.imageSha256 = Sha256::HexOf(image);
    sim::SimBus bus;
    auto chip = bus.Attach(kVelmA100ChipId);
    const auto entries = ListDeviceEntries(bus);
    ASSERT_EQ(entries.size(), 1u);

    std::ostringstream out;
    host::JsonEventSink sink(out);
    const auto frozen = std::chrono::steady_clock::now();
    host::BoardJobRun run(bus, job, entries[0], 0, sink, [frozen] { return frozen; });
    std::string error;
    ASSERT_TRUE(run.Prepare(error)) << error;
    const host::BoardOutcome outcome = run.Run(nullptr);
    ASSERT_EQ(outcome.code, rc::Ok);

    const auto events = ParseJsonLines(out.str());
    ASSERT_GE(events.size(), 4u);
    const std::string port = entries[0].port;
    const auto& start = events.front();
    EXPECT_EQ(start["event"], "start");
    EXPECT_EQ(start["command"], "download");
    EXPECT_EQ(start["port"], port);
    EXPECT_EQ(start["model"], "VelmA100");
    EXPECT_EQ(start["image"], bin.string());
    EXPECT_EQ(start["sha256"], *job.imageSha256);

    std::vector<std::string> log;
    std::vector<nlohmann::json> progress;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        const auto& event = events[i];
        EXPECT_EQ(event["port"], port);
        if (event["event"] == "log")
            log.push_back(event["text"]);
        else if (event["event"] == "progress")
            progress.push_back(event);
        else
            ADD_FAILURE() << "unexpected event in the middle: " << event.dump();
    }
    for (const char* line : {"EraseSector Done.", "Programming Done.", "Verify OK."})
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
    // Log texts use plain LF, like the console.
    for (const auto& line : log)
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    // The first state passes, then nothing until the flush sends the last.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress.front()["range"], 0);
    EXPECT_GT(progress.back()["range"], 0);
    // A job that passed ends on the full bar.
    EXPECT_EQ(progress.back()["position"], progress.back()["range"]);
    EXPECT_EQ(progress.back()["caption"], "PASS");

    const auto& result = events.back();
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["code"], 0);
    EXPECT_EQ(result["message"], "PASS");
    EXPECT_EQ(result["port"], port);
    EXPECT_EQ(result["model"], "VelmA100");
    EXPECT_EQ(result["uid"], UidHexOf(*chip));
    EXPECT_EQ(result["sha256"], *job.imageSha256);
    EXPECT_GE(result["seconds"].get<double>(), 0.0);
    EXPECT_TRUE(result["cause"].is_null()) << result.dump();
}

// The --all table names what the runner learned beyond the code, and tells
// under the table how to mend each cause once; the read-protected board's log
// says how velm removes the protection.
TEST(BoardJobTest, SummaryNamesEachFailuresCause)
{
    ScratchFolder folder;
    const host::BoardJob job = DownloadJob(WriteBin(folder.Path() / "image.bin", BoardPattern(0x400)));
    sim::SimBus bus;
    bus.Attach(kVelmA100ChipId)->SetHeldByAnotherProgram(true);
    bus.Attach(kVelmA100ChipId)->SetOpenRefusal(UsbOpenError::NoPermission);
    bus.Attach(kVelmB200ChipId)->SetReadProtected(true);
    bus.Attach(kVelmB200ChipId)->GoneAt(6); // the Get ID command
    bus.Attach(kVelmB200ChipId);

    std::ostringstream text;
    host::TextEventSink sink(text);
    const auto outcomes = RunAll(bus, job, sink);
    const std::string summary = host::FormatSummary(outcomes);

    const std::vector<std::pair<std::string, std::string>> want{
        {"1-1", "Open USB failed. (busy)"},
        {"1-2", "Open USB failed. (no permission)"},
        {"1-3", "In application programming read failed. (read-protected)"},
        {"1-4", "In system programming process GetID command failed. (left the bus)"},
        {"1-5", "PASS"},
    };
    for (const auto& [port, result] : want) {
        const auto row = SummaryRow(summary, port);
        ASSERT_EQ(row.size(), 5u) << summary;
        EXPECT_EQ(row[3], result) << port;
    }
    // Where no step named an address, the cause is the runner's line on the
    // device's side.
    EXPECT_EQ(SummaryRow(summary, "1-3")[4], host::kYesAdvice);
    EXPECT_EQ(SummaryRow(summary, "1-4")[4], kLeftTheBus);
    EXPECT_EQ(SummaryRow(summary, "1-5")[4], "-");
    const std::string notes = summary.substr(summary.find("\n\n") + 2);
    EXPECT_EQ(notes, "busy: close the program that holds it\n"
                     "no permission: install the udev rule 60-velm.rules (the Debian package puts it in "
                     "/usr/lib/udev/rules.d/; by hand: copy packaging/60-velm.rules to /etc/udev/rules.d/, run "
                     "\"udevadm control --reload-rules\" and plug the board in again)\n"
                     "read-protected: run again with --yes to remove the protection, which erases the flash\n"
                     "left the bus: plug the board in again and run the job again\n");
    const std::string log = text.str();
    EXPECT_NE(BoardLines(log, "1-3").find("[1-3] In application programming read failed.\n[1-3] " +
                                          std::string(host::kYesAdvice) + "\n[1-3] Error: TargetDownload failed.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(BoardLines(log, "1-4").find(
                  "[1-4] In system programming process GetID command failed.\n[1-4] The board left the bus.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(host::FormatSummary({outcomes.back()}).find("\n\n"), std::string::npos) << "no notes when all passed";
    const std::string watchLine = host::FormatOutcomeLine(outcomes[0]);
    EXPECT_TRUE(watchLine.ends_with(" s: Open USB failed. (busy; " + std::string(UsbOpenCauseLine(UsbOpenError::Busy)) +
                                    ")"))
        << watchLine;
}

// The throttle passes a change once per interval and holds back the rest;
// the flush passes the last held-back state, and nothing when none is held.
TEST(BoardJobTest, ProgressThrottle)
{
    std::ostringstream out;
    host::JsonEventSink sink(out);
    auto now = std::chrono::steady_clock::time_point{};
    host::BoardPlatform platform("1-1", sink, {}, 0, [&] { return now; }, std::chrono::milliseconds(250));
    platform.SetProgressRange(100);
    for (int position = 1; position <= 10; ++position) {
        now += std::chrono::milliseconds(100);
        platform.SetProgressPos(position);
    }
    platform.FlushProgress();
    platform.FlushProgress();
    std::vector<int> shown;
    for (const auto& event : ParseJsonLines(out.str()))
        shown.push_back(event["position"]);
    // Changes at 0 ms (range), 300, 600 and 900 ms pass; 10 (at 1000 ms) comes with the flush.
    EXPECT_EQ(shown, (std::vector<int>{0, 3, 6, 9, 10}));
}

// --port and --uid pick one board; a UID matches in any case; nothing matches
// a port or UID that no attached board has.
TEST(BoardJobTest, SelectionByPortAndUid)
{
    sim::SimBus bus;
    auto first = bus.Attach(kVelmA100ChipId);
    auto second = bus.Attach(kVelmB200ChipId);
    auto third = bus.Attach(kVelmA100ChipId);
    host::NullEventSink quietSink;
    host::BoardPlatform quiet("", quietSink, {});
    const auto entries = ListDeviceEntries(bus);
    ASSERT_EQ(entries.size(), 3u);

    std::string lowerUid = UidHexOf(*third);
    std::transform(lowerUid.begin(), lowerUid.end(), lowerUid.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    struct Case {
        host::BoardSelector selector;
        std::vector<std::string> ports; // of the matches
    };
    const Case cases[] = {
        {ByPort(entries[2].port), {entries[2].port}},
        {ByPort("9-9"), {}},
        {ByUid(UidHexOf(*second)), {entries[2].port}}, // the VelmB200 comes last in the list
        {ByUid(lowerUid), {entries[1].port}},
        {ByUid("00112233"), {}},
        {ByPosition(1), {entries[1].port}},
        {ByPosition(3), {}},
        {AllBoards(), {entries[0].port, entries[1].port, entries[2].port}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> ports;
        for (const auto& match : host::MatchBoards(bus, quiet, c.selector))
            ports.push_back(match.entry.port);
        EXPECT_EQ(ports, c.ports) << host::DescribeSelector(c.selector);
    }
    EXPECT_EQ(host::DescribeSelector(ByPort("1-4.2")), "at port 1-4.2");
    EXPECT_EQ(host::DescribeSelector(ByUid("ab12")), "with UID ab12");
    EXPECT_EQ(first->Counters().unprotects, 0u);
}

// --wait: a board plugged in later from another thread ends the wait; without
// one the wait ends at its timeout.
TEST(BoardJobTest, WaitForABoardPluggedInLater)
{
    sim::SimBus bus;
    host::NullEventSink quietSink;
    host::BoardPlatform quiet("", quietSink, {});
    const host::BoardSelector anyA100 = AllBoards();
    EXPECT_FALSE(host::WaitForBoards(bus, quiet, anyA100, std::chrono::milliseconds(30), nullptr));

    std::thread plugger([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        bus.Attach(kVelmB200ChipId);
    });
    EXPECT_TRUE(host::WaitForBoards(bus, quiet, anyA100, std::nullopt, nullptr));
    plugger.join();
    EXPECT_EQ(host::MatchBoards(bus, quiet, anyA100).size(), 1u);

    std::atomic<bool> stop{true};
    EXPECT_FALSE(host::WaitForBoards(bus, quiet, ByPort("7-7"), std::nullopt, &stop));
}

} // namespace
} // namespace velm::test
