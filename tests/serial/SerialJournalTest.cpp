// SPDX-License-Identifier: Apache-2.0
// The station's journal beside other velm processes of the same station.
#include "../host/BoardTestSupport.h"

#include "host/SerialJournal.h"
#include "store/LineStore.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace velm::test {
namespace {

#ifndef _WIN32
// One process journals boards while another replays the journal again and
// again: every board reaches the database once, none is lost between a
// replay's read and its removal of the file.
TEST(SerialJournal, ReplayBesideAnotherProcessLosesNothing)
{
    const ScratchFolder folder;
    std::string error;
    const auto store = store::LineStore::Open((folder.Path() / "line.sqlite").string(), error, true);
    ASSERT_TRUE(store) << error;
    const auto journal = folder.Path() / "journal.jsonl";
    constexpr int kBoards = 200;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < kBoards; ++i) {
            store::BoardRecord record;
            record.time = "2026-01-01T00:00:00Z";
            record.uid = "u";
            record.pool = "p";
            record.value = i;
            record.jobId = "job-" + std::to_string(i);
            std::string cause;
            if (!host::SerialJournal::Append(journal, *store, record, true, cause))
                ::_exit(1);
            ::usleep(200);
        }
        ::_exit(0);
    }
    int written = 0;
    int status = -1;
    bool appending = true;
    while (appending || std::filesystem::exists(journal)) {
        if (appending && ::waitpid(child, &status, WNOHANG) == child)
            appending = false;
        std::string notice;
        const int replayed = host::SerialJournal::Replay(journal, *store, error, notice);
        ASSERT_GE(replayed, 0) << error;
        EXPECT_EQ(notice, "");
        written += replayed;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(written, kBoards);
    std::vector<store::BoardRecord> records;
    ASSERT_TRUE(store->ListRecords("p", records, error)) << error;
    EXPECT_EQ(records.size(), static_cast<std::size_t>(kBoards));
}
#endif

} // namespace
} // namespace velm::test
