// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "host/BoardJob.h"
#include "host/BoardSelection.h"
#include "sim/VirtualChip.h"
#include "context/LoadImageFile.h"
#include "chip/MemoryMap.h"
#include "image/Sha256.h"
#include "chip/UniqueIdHex.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velm::test {

// A scratch folder that is removed with the test.
class ScratchFolder {
public:
    ScratchFolder()
    {
        // The process id keeps test programs that run side by side apart, and the counter does the
        // same for folders within one process: process 4711 gets velm-board-test-4711-0, then
        // velm-board-test-4711-1.
        static std::atomic<int> serial{0};
        path_ = std::filesystem::temp_directory_path() /
                ("velm-board-test-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Bytes that are never 0xFF.
inline std::vector<std::uint8_t> BoardPattern(std::size_t length)
{
    std::vector<std::uint8_t> bytes(length);
    // The remainder is at most 250, so a programmed byte can't be taken for an erased one. The
    // second term adds 3 for every full 256 bytes: index 23 gives 253 % 251 = 2, index 256 gives
    // (2816 + 3) % 251 = 58.
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 11 + i / 256 * 3) % 251);
    return bytes;
}

inline std::filesystem::path WriteBin(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before the path is handed back.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A download of a BIN file placed at the flash base, as `velm download
// --address 0x08000000 IMAGE` sets it up.
inline host::BoardJob DownloadJob(const std::filesystem::path& bin)
{
    host::BoardJob job;
    job.command = "download";
    job.jobKind = Operation::TargetDownload;
    job.image = bin;
    job.answers.address = 0x08000000;
    // The path is captured by value because the callback outlives this function's argument. On a
    // refusal the last line collected becomes the error, and "no image" stands in when there is
    // none.
    job.prepare = [bin](ProgrammingContext& context, Platform& platform, std::string& error) {
        std::vector<std::string> refusal;
        if (LoadImageFile(context, platform, bin, &refusal))
            return true;
        error = refusal.empty() ? "no image" : refusal.back();
        return false;
    };
    return job;
}

// JSON Lines parsed back, one object per line; a line that is not JSON fails the test.
inline std::vector<nlohmann::json> ParseJsonLines(const std::string& text)
{
    std::vector<nlohmann::json> events;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The last argument turns parse exceptions off. A bad line gives a discarded value, which
        // fails the check below but is still added, so positions in the result keep matching line
        // numbers.
        const auto event = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(event.is_discarded()) << "not JSON: " << line;
        events.push_back(event);
    }
    return events;
}

inline std::string UidHexOf(const sim::VirtualChip& chip)
{
    const auto uid = chip.UniqueId();
    return UniqueIdHex(std::vector<std::uint8_t>(uid.begin(), uid.end()));
}

// This and the next three helpers each set one field of a selector and leave the others at their
// defaults.
inline host::BoardSelector ByPort(std::string port)
{
    host::BoardSelector selector;
    selector.port = std::move(port);
    return selector;
}
inline host::BoardSelector ByUid(std::string uid)
{
    host::BoardSelector selector;
    selector.uid = std::move(uid);
    return selector;
}
inline host::BoardSelector ByPosition(int position)
{
    host::BoardSelector selector;
    selector.position = position;
    return selector;
}
inline host::BoardSelector AllBoards()
{
    host::BoardSelector selector;
    selector.all = true;
    return selector;
}

} // namespace velm::test
