// SPDX-License-Identifier: Apache-2.0
// Per-board values in process: the encodings' bytes, and each virtual chip's
// flash holding its own value after a Download with a pool.
#include "../host/BoardTestSupport.h"

#include "host/BoardJob.h"
#include "host/TextEventSink.h"
#include "host/SerialStation.h"
#include "serial/Crc32.h"
#include "serial/SerialEncoding.h"
#include "serial/ValuesFile.h"
#include "sim/SimBus.h"
#include "store/LineStore.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <set>
#include <thread>

namespace velm::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

store::PoolDefinition Pool(const std::string& encoding, std::uint32_t length, std::string format = {},
                           bool crc32 = false)
{
    store::PoolDefinition pool;
    pool.name = "p";
    pool.address = 0x0800F000;
    pool.length = length;
    pool.encoding = encoding;
    pool.format = std::move(format);
    pool.crc32 = crc32;
    return pool;
}

// A one-byte le pool of its own name, from start to end.
store::PoolDefinition RangePool(const std::string& name, std::int64_t start, std::int64_t end)
{
    store::PoolDefinition pool = Pool("le", 1);
    pool.name = name;
    pool.start = start;
    pool.end = end;
    return pool;
}

// A line database in a scratch SQLite file, holding `pool`; null with the
// cause in `error`.
std::unique_ptr<store::LineStore> StoreWithPool(const ScratchFolder& folder, store::PoolDefinition& pool,
                                                std::string& error)
{
    auto store = store::LineStore::Open((folder.Path() / "line.sqlite").string(), error, true);
    if (!store || !serial::SerialEncoding::CheckPool(pool, nullptr, error) || !store->AddPool(pool, error))
        return nullptr;
    return store;
}

TEST(SerialEncoding, BlocksOfEachEncoding)
{
    struct Case {
        store::PoolDefinition pool;
        std::int64_t value;
        Bytes block;
        std::string shown;
    };
    const Case cases[] = {
        {Pool("le", 4), 0x01020304, {4, 3, 2, 1}, "16909060"},
        {Pool("be", 3), 0x0A0B0C, {0x0A, 0x0B, 0x0C}, "658188"},
        {Pool("dec", 6), 42, {'0', '0', '0', '0', '4', '2'}, "000042"},
        {Pool("hex", 4), 0xBEEF, {'B', 'E', 'E', 'F'}, "BEEF"},
        {Pool("hex", 6, "ID{:04x}"), 0xBEEF, {'I', 'D', 'b', 'e', 'e', 'f'}, "IDbeef"},
        {Pool("dec", 10, "VA1-{:06}"), 123, {'V', 'A', '1', '-', '0', '0', '0', '1', '2', '3'}, "VA1-000123"},
        {Pool("bcd", 3), 123456, {0x12, 0x34, 0x56}, "123456"},
        // "123456789" and its CRC-32 0xCBF43926, least significant byte first.
        {Pool("dec", 9, {}, true), 123456789, {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0x26, 0x39, 0xF4, 0xCB},
         "123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pool.encoding + " " + c.pool.format);
        store::PoolDefinition pool = c.pool;
        std::string error;
        ASSERT_TRUE(serial::SerialEncoding::CheckPool(pool, nullptr, error)) << error;
        EXPECT_EQ(serial::SerialEncoding::Block(pool, c.value, nullptr, error), c.block) << error;
        EXPECT_EQ(serial::SerialEncoding::Show(pool, c.value), c.shown);
    }
}

TEST(SerialEncoding, PoolsThatCannotWorkAreRefused)
{
    struct Case {
        store::PoolDefinition pool;
        std::string error;
    };
    store::PoolDefinition tooLong = Pool("dec", 3);
    tooLong.end = 1000;
    const Case cases[] = {
        {Pool("le", 9), "--length 9 does not suit encoding le (le/be: 1-8, bcd: 1-9, others: 1-256)"},
        {Pool("morse", 2), "--encoding must be le, be, dec, hex, bcd or bytes, not 'morse'"},
        {Pool("dec", 10, "VA1-{:06}{}"), "--format needs one placeholder such as {:06} and no other braces: VA1-{:06}{}"},
        {Pool("dec", 10, "VA1-{:>9999999}"),
         "--format placeholder must be {}, {:0W}, {:0Wd} or {:0Wx}: VA1-{:>9999999}"},
        {Pool("dec", 8, "VA1-{:06}"), "value 0 is written as 'VA1-000000', 10 characters, not the --length of 8"},
        {tooLong, "--end must lie from --start (0) to 999, the largest value 3 bytes of dec hold"},
        {Pool("bytes", 6), "encoding bytes needs --values FILE"},
    };
    for (const auto& c : cases) {
        store::PoolDefinition pool = c.pool;
        std::string error;
        EXPECT_FALSE(serial::SerialEncoding::CheckPool(pool, nullptr, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(SerialEncoding, ValuesFileNamesTheLineNeverItsText)
{
    ScratchFolder folder;
    const auto path = folder.Path() / "keys.txt";
    // Binary: the CR LF of the first line as written, on every system.
    std::ofstream(path, std::ios::binary) << "00112233\r\nSECRETXY\n";
    std::string error;
    EXPECT_FALSE(serial::ValuesFile::Load(path, 4, error));
    EXPECT_NE(error.find("line 2 is not 4 bytes of hex digits"), std::string::npos) << error;
    EXPECT_EQ(error.find("SECRET"), std::string::npos);
    // One value twice, in another case: two boards would get it.
    std::ofstream(path, std::ios::binary) << "aabbccdd\n00112233\r\nAABBCCDD\n";
    EXPECT_FALSE(serial::ValuesFile::Load(path, 4, error));
    EXPECT_NE(error.find("line 3 holds the same value as line 1"), std::string::npos) << error;
    EXPECT_EQ(error.find("AABB"), std::string::npos);
    std::ofstream(path, std::ios::binary) << "00112233\r\naabbccdd\n";
    const auto values = serial::ValuesFile::Load(path, 4, error);
    ASSERT_TRUE(values) << error;
    EXPECT_EQ(values->Count(), 2);
    EXPECT_EQ(values->Line(2), (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));
}

// A value as a person types it back (serial void): in the pool's own form
// only, never read in another base.
TEST(SerialEncoding, ValuesAreReadInThePoolsOwnForm)
{
    struct Case {
        store::PoolDefinition pool;
        std::string text;
        std::optional<std::int64_t> value;
    };
    const Case cases[] = {
        {Pool("hex", 4), "10", 0x10},
        {Pool("hex", 4), "000a", 0x0A},
        {Pool("hex", 4), "0x10", std::nullopt},
        {Pool("dec", 6), "000123", 123},
        {Pool("dec", 6), "12a", std::nullopt},
        {Pool("dec", 10, "VA1-{:06}"), "VA1-000123", 123},
        {Pool("dec", 10, "VA1-{:06}"), "000123", 123},
        {Pool("hex", 6, "ID{:04x}"), "IDbeef", 0xBEEF},
        {Pool("le", 4), "0x10", 0x10},
        {Pool("le", 4), "16", 16},
        {Pool("le", 8), "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {Pool("le", 8), "9223372036854775808", std::nullopt},
        {Pool("le", 4), "-1", std::nullopt},
        {Pool("bytes", 6), "line 7", 7},
        {Pool("bytes", 6), "7", 7},
        {Pool("bytes", 6), "line", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serial::SerialEncoding::Parse(c.pool, c.text), c.value) << c.pool.encoding << " " << c.text;
}

// Three boards at once with a pool in an SQLite file: each chip's flash holds
// its own value and CRC at the pool's address, the image around it intact,
// and a second run of the same chips gives each its value back.
TEST(SerialBoards, EachChipHoldsItsOwnValue)
{
    ScratchFolder folder;
    std::string error;
    store::PoolDefinition pool = Pool("be", 4, {}, true);
    pool.name = "boards";
    pool.address = 0x08001000; // beyond the image: a segment of its own
    pool.start = 7;
    pool.step = 3;
    auto store = StoreWithPool(folder, pool, error);
    ASSERT_TRUE(store) << error;
    pool.next = pool.start;
    std::vector<std::string> problems;
    host::SerialStation station(*store, pool, std::nullopt, "bench-1",
                                [&](const std::string& line) { problems.push_back(line); });

    const Bytes image = BoardPattern(2048);
    const auto bin = WriteBin(folder.Path() / "app.bin", image);
    sim::SimBus bus;
    for (int i = 0; i < 3; ++i)
        bus.Attach(kVelmA100ChipId);
    std::map<std::string, std::int64_t> valueOfUid;
    for (int pass = 0; pass < 2; ++pass) {
        host::BoardJob job = DownloadJob(bin);
        job.serial = &station;
        host::NullEventSink sink;
        std::vector<std::unique_ptr<host::BoardJobRun>> runs;
        const auto entries = ListDeviceEntries(bus);
        ASSERT_EQ(entries.size(), 3u);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            runs.push_back(std::make_unique<host::BoardJobRun>(bus, job, entries[i], static_cast<int>(i), sink));
            ASSERT_TRUE(runs.back()->Prepare(error)) << error;
        }
        const auto outcomes = host::RunBoardsInParallel(runs, nullptr);
        std::set<std::int64_t> seen;
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            ASSERT_EQ(outcomes[i].code, rc::Ok) << outcomes[i].message;
            const auto chip = bus.Chip(i);
            const Bytes block = chip->Peek(pool.address, 8);
            const std::int64_t value = std::int64_t{block[0]} << 24 | block[1] << 16 | block[2] << 8 | block[3];
            const std::uint32_t crc = serial::Crc32(std::span(block.data(), 4));
            EXPECT_EQ(block[4] | block[5] << 8 | block[6] << 16 | static_cast<std::uint32_t>(block[7]) << 24, crc);
            EXPECT_EQ(std::to_string(value), outcomes[i].serial);
            EXPECT_EQ(chip->Peek(0x08000000, image.size()), image);
            seen.insert(value);
            if (pass == 0)
                valueOfUid[outcomes[i].uid] = value;
            else
                EXPECT_EQ(valueOfUid[outcomes[i].uid], value) << "a re-run took a new value";
        }
        EXPECT_EQ(seen, (std::set<std::int64_t>{7, 10, 13}));
    }
    std::vector<store::ValueRow> rows;
    ASSERT_TRUE(store->ListValues("boards", rows, error)) << error;
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows)
        EXPECT_EQ(row.status, "verified");
    EXPECT_TRUE(problems.empty());
}

// A key that did not land (a stuck bit in the block) fails its board; the
// log names the block and never a byte of the key.
TEST(SerialBoards, VerifyMismatchInAKeyNamesTheBlockOnly)
{
    ScratchFolder folder;
    std::string error;
    const auto keys = folder.Path() / "keys.txt";
    std::ofstream(keys, std::ios::binary) << "5A17C0DE\n";
    auto values = serial::ValuesFile::Load(keys, 4, error);
    ASSERT_TRUE(values) << error;
    store::PoolDefinition pool = Pool("bytes", 4);
    pool.name = "keys";
    pool.address = 0x08001000;
    ASSERT_TRUE(serial::SerialEncoding::CheckPool(pool, &*values, error)) << error;
    auto store = store::LineStore::Open((folder.Path() / "line.sqlite").string(), error, true);
    ASSERT_TRUE(store && store->AddPool(pool, error)) << error;
    pool.next = pool.start;
    host::SerialStation station(*store, pool, std::move(values), "bench-1", [](const std::string&) {});

    const auto bin = WriteBin(folder.Path() / "app.bin", BoardPattern(2048));
    sim::SimBus bus;
    bus.Attach(kVelmA100ChipId);
    bus.Chip(0)->SetCorruptByte(pool.address + 2);
    host::BoardJob job = DownloadJob(bin);
    job.serial = &station;
    std::ostringstream log;
    host::TextEventSink sink(log);
    const auto entries = ListDeviceEntries(bus);
    ASSERT_EQ(entries.size(), 1u);
    host::BoardJobRun run(bus, job, entries[0], 0, sink);
    ASSERT_TRUE(run.Prepare(error)) << error;
    EXPECT_NE(run.Run(nullptr).code, rc::Ok);
    EXPECT_NE(log.str().find("Contents mismatch in the block of pool keys (08001000H to 08001003H) !"),
              std::string::npos)
        << log.str();
    // The key's byte at the stuck bit is C0H; the flash holds C1H.
    for (const char* secret : {"Flash=", "C0H", "C1H"})
        EXPECT_EQ(log.str().find(secret), std::string::npos) << secret;
    std::vector<store::ValueRow> rows;
    ASSERT_TRUE(store->ListValues("keys", rows, error)) << error;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, "failed");
}

// The allocator's promises, without boards: a chip's value again for a new
// job, a job id never serving a second chip, an exhausted pool named, a
// voided value's chip free for a new one.
TEST(SerialBoards, AllocatorKeepsItsPromises)
{
    ScratchFolder folder;
    std::string error;
    store::PoolDefinition pool = RangePool("two", 5, 6);
    auto store = StoreWithPool(folder, pool, error);
    ASSERT_TRUE(store) << error;
    std::int64_t version = 0; // of the last reservation
    const auto reserve = [&](const std::string& uid, const std::string& job) {
        const auto r = store->Reserve("two", uid, job, "s", "t", error);
        version = r ? r->version : version;
        return r ? r->value : -1;
    };
    EXPECT_EQ(reserve("A", "job-1"), 5);
    EXPECT_EQ(reserve("A", "job-2"), 5); // the chip's own, no second value
    EXPECT_EQ(reserve("B", "job-1"), -1);
    EXPECT_EQ(error, "job id job-1 was used for another board");
    EXPECT_EQ(reserve("B", "job-3"), 6);
    const std::int64_t versionB = version;
    EXPECT_EQ(reserve("C", "job-4"), -1);
    EXPECT_EQ(error, "pool two is exhausted (its last value 6 is taken)");
    EXPECT_FALSE(store->LastFailureWasLoss());
    store::ValueRow before;
    ASSERT_EQ(store->Void("two", 5, "scrapped", "tester", "t", before, error), store::LineStore::VoidResult::Done)
        << error;
    EXPECT_EQ(store->Void("two", 5, "twice", "tester", "t2", before, error),
              store::LineStore::VoidResult::VoidAlready);
    EXPECT_EQ(before.reason, "scrapped");
    EXPECT_EQ(before.voidedBy, "tester");
    EXPECT_EQ(reserve("A", "job-5"), -1); // a voided value never comes back
    // A board's record is written once per job: the same job again (a
    // retried commit, a journal replayed twice) adds no row; the chip run
    // again by a new job does.
    store::BoardRecord record{"t", "s", "1-1", "VelmA100", "B", "", "", "two", 6, 0, "PASS", 0.5, "job-3", versionB};
    for (const char* job : {"job-3", "job-3", "job-6"}) {
        record.jobId = job;
        ASSERT_TRUE(store->Finish(record, true, error)) << error;
    }
    std::vector<store::BoardRecord> records;
    ASSERT_TRUE(store->ListRecords("two", records, error)) << error;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(std::set<std::string>({records[0].jobId, records[1].jobId}), std::set<std::string>({"job-3", "job-6"}));
    std::vector<store::ValueRow> rows;
    ASSERT_TRUE(store->ListValues("two", rows, error)) << error;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].status, "void");
    EXPECT_EQ(rows[0].reason, "scrapped");
    EXPECT_EQ(rows[1].chipUid, "B");
    EXPECT_EQ(rows[1].status, "verified");
}

// Boards on several threads share one store, and the calls that wait
// together are committed together: a refusal among them (the pool ran out)
// costs the others nothing, and each value still goes to one chip only.
TEST(SerialBoards, BoardsOnManyThreadsShareOneStore)
{
    ScratchFolder folder;
    std::string error;
    store::PoolDefinition pool = RangePool("five", 10, 14);
    auto store = StoreWithPool(folder, pool, error);
    ASSERT_TRUE(store) << error;
    constexpr int kBoards = 8;
    std::vector<std::int64_t> values(kBoards, -1);
    std::vector<std::string> errors(kBoards);
    std::vector<int> finished(kBoards, 0);
    std::vector<std::thread> boards;
    for (int b = 0; b < kBoards; ++b)
        boards.emplace_back([&, b] {
            const std::string uid = "U" + std::to_string(b);
            const auto r = store->Reserve("five", uid, "job-" + uid, "s", "t", errors[b]);
            if (!r)
                return;
            values[b] = r->value;
            const store::BoardRecord record{"t", "s", "1-1", "VelmA100", uid, "", "", "five", r->value, 0, "PASS",
                                            0.5, "job-" + uid, r->version};
            finished[b] = store->Finish(record, true, errors[b]);
        });
    for (auto& board : boards)
        board.join();
    std::multiset<std::int64_t> taken;
    int refused = 0;
    for (int b = 0; b < kBoards; ++b) {
        if (values[b] < 0) {
            EXPECT_EQ(errors[b], "pool five is exhausted (its last value 14 is taken)");
            ++refused;
            continue;
        }
        EXPECT_TRUE(finished[b]) << errors[b];
        taken.insert(values[b]);
    }
    EXPECT_EQ(refused, 3);
    EXPECT_EQ(taken, std::multiset<std::int64_t>({10, 11, 12, 13, 14}));
    std::vector<store::ValueRow> rows;
    ASSERT_TRUE(store->ListValues("five", rows, error)) << error;
    ASSERT_EQ(rows.size(), 5u);
    for (const auto& row : rows)
        EXPECT_EQ(row.status, "verified") << row.value;
    std::vector<store::BoardRecord> records;
    ASSERT_TRUE(store->ListRecords("five", records, error)) << error;
    EXPECT_EQ(records.size(), 5u);
}

} // namespace
} // namespace velm::test
