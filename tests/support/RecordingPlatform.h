#pragma once

#include "platform/Platform.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velm::test {

// A platform that records every call and answers from preset values. Nothing
// sleeps for real.
class RecordingPlatform : public Platform {
public:
    std::vector<std::string> log;
    std::vector<std::string> questions;
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<bool> answers;          // consumed front to back; No when empty
    std::optional<std::uint32_t> dialogAddress; // nullopt: keep the proposal
    std::optional<std::uint32_t> dialogSize;
    bool dialogOk = true;
    int dialogCalls = 0;
    std::uint32_t proposedAddress = 0;
    std::uint32_t proposedSize = 0;
    std::optional<SaveChoice> saveChoice;
    int saveCalls = 0;
    std::map<std::string, int> ints;
    std::map<std::string, std::string> strings;

    void AppendLog(const std::string& text) override { log.push_back(text); }

    bool AskYesNo(const std::string& question) override
    {
        questions.push_back(question);
        if (answers.empty())
            return false;
        bool answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }

    bool AskAddressAndSize(std::uint32_t& address, std::uint32_t& size) override
    {
        ++dialogCalls;
        proposedAddress = address;
        proposedSize = size;
        if (!dialogOk)
            return false;
        if (dialogAddress)
            address = *dialogAddress;
        if (dialogSize)
            size = *dialogSize;
        return true;
    }

    std::optional<SaveChoice> AskSaveFile() override
    {
        ++saveCalls;
        return saveChoice;
    }

    int ReadSettingInt(const std::string& name, int fallback) override
    {
        auto it = ints.find(name);
        return it == ints.end() ? fallback : it->second;
    }
    void WriteSettingInt(const std::string& name, int value) override { ints[name] = value; }
    void WriteSettingString(const std::string& name, const std::string& value) override { strings[name] = value; }
    void Sleep(std::chrono::milliseconds duration) override { sleeps.push_back(duration); }
};

} // namespace velm::test
