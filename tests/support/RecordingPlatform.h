// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/Platform.h"

#include <chrono>
#include <cstdint>
#include <functional>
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
    // Progress and window calls, in order, as short texts: "range 6", "pos 3",
    // "caption Program: 08000000H", "background 0,155,0", "enable 1", "clear",
    // "close".
    std::vector<std::string> events;
    int clears = 0;
    int selectionIndex = 0;
    std::string timeText = "12:34:56";

    // Every log line not yet accounted for by the test, kept across ClearLog:
    // a fixture that fails on unexpected lines checks it at its end.
    std::vector<std::string> unaccounted;

    void AppendLog(const std::string& text) override
    {
        log.push_back(text);
        unaccounted.push_back(text);
    }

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
    // Runs during Sleep, so a test can change the world while the host waits.
    std::function<void()> onSleep;
    void Sleep(std::chrono::milliseconds duration) override
    {
        sleeps.push_back(duration);
        if (onSleep)
            onSleep();
    }

    void ClearLog() override
    {
        ++clears;
        log.clear();
        events.push_back("clear");
    }
    void SetProgressRange(std::uint16_t upper) override { events.push_back("range " + std::to_string(upper)); }
    void SetProgressPos(int position) override { events.push_back("pos " + std::to_string(position)); }
    void SetProgressCaption(const std::string& caption) override { events.push_back("caption " + caption); }
    void SetProgressBackground(Rgb color) override
    {
        events.push_back("background " + std::to_string(color.red) + "," + std::to_string(color.green) + "," +
                         std::to_string(color.blue));
    }
    void EnableJobControls(bool enable) override { events.push_back(enable ? "enable 1" : "enable 0"); }
    int DeviceSelectionIndex() override { return selectionIndex; }
    std::string LocalTimeText() override { return timeText; }
    void RequestClose() override { events.push_back("close"); }

    // The events that start with prefix, in order.
    std::vector<std::string> EventsStartingWith(const std::string& prefix) const
    {
        std::vector<std::string> found;
        for (const auto& event : events)
            if (event.rfind(prefix, 0) == 0)
                found.push_back(event);
        return found;
    }
};

} // namespace velm::test
