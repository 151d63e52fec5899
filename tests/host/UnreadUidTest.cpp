// SPDX-License-Identifier: Apache-2.0
// A UID the job never read is null wherever it is written as JSON: in the
// record file and in the result event alike; the CSV record leaves it empty.
#include "BoardTestSupport.h"

#include "host/JsonEventSink.h"
#include "host/RecordFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace velm::test {
namespace {

TEST(UnreadUidTest, IsNullInTheRecordAndTheEvents)
{
    for (const std::string uid : {"", "85728683790EB9934C6EE379"}) {
        SCOPED_TRACE(uid.empty() ? "unread" : "read");
        host::BoardOutcome outcome;
        outcome.port = "1-1";
        outcome.model = "VelmA100";
        outcome.uid = uid;
        outcome.code = uid.empty() ? rc::OpenUsbFailed : rc::Ok;
        outcome.message = uid.empty() ? "Open USB failed." : "PASS";
        const nlohmann::json want = uid.empty() ? nlohmann::json(nullptr) : nlohmann::json(uid);

        ScratchFolder folder;
        for (const char* name : {"r.jsonl", "r.csv"}) {
            SCOPED_TRACE(name);
            std::string error;
            auto record = host::RecordFile::Open(folder.Path() / name, error);
            ASSERT_NE(record, nullptr) << error;
            ASSERT_TRUE(record->Append(outcome, std::nullopt, std::chrono::system_clock::now()));
            record.reset();
            std::ifstream in(folder.Path() / name);
            std::string line;
            std::getline(in, line);
            if (std::string(name).ends_with(".csv")) {
                std::getline(in, line); // after the header
                EXPECT_NE(line.find(",1-1,VelmA100," + uid + ","), std::string::npos) << line;
            } else {
                EXPECT_EQ(nlohmann::json::parse(line)["uid"], want) << line;
            }
        }

        std::ostringstream out;
        host::JsonEventSink sink(out);
        sink.Result({outcome.code, outcome.message, outcome.port, outcome.model, outcome.uid, std::nullopt, 0.5});
        EXPECT_EQ(nlohmann::json::parse(out.str())["uid"], want) << out.str();
    }
}

} // namespace
} // namespace velm::test
