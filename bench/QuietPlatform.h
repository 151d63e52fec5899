// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/Platform.h"

namespace velm::bench {

// A platform that answers everything at once and shows nothing, so that the
// benchmarks measure the core alone.
class QuietPlatform : public Platform {
public:
    void AppendLog(const std::string&) override {}
    // Every question gets a no, so a step that needs consent is declined.
    bool AskYesNo(const std::string&) override { return false; }
    // Reports success without touching either argument, so the caller's own address and size
    // stand.
    bool AskAddressAndSize(std::uint32_t&, std::uint32_t&) override { return true; }
    std::optional<SaveChoice> AskSaveFile() override { return std::nullopt; }
    // Nothing is stored: the write methods discard their values, and a read returns the caller's
    // fallback even after a write.
    int ReadSettingInt(const std::string&, int fallback) override { return fallback; }
    void WriteSettingInt(const std::string&, int) override {}
    void WriteSettingString(const std::string&, const std::string&) override {}
    // Returns at once, so waits requested by the core add no time to a measurement.
    void Sleep(std::chrono::milliseconds) override {}

    void ClearLog() override {}
    void SetProgressRange(std::uint16_t) override {}
    void SetProgressPos(int) override {}
    void SetProgressCaption(const std::string&) override {}
    void SetProgressBackground(Rgb) override {}
    void EnableJobControls(bool) override {}
    int DeviceSelectionIndex() override { return 0; }
    std::string LocalTimeText() override { return "00:00:00"; }
    void RequestClose() override {}
};

} // namespace velm::bench
