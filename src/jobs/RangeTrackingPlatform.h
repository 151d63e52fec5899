// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/Platform.h"

#include <optional>

namespace velm {

// The host's platform as a job sees it: every call passes straight on, and
// the bar's range is remembered, so that the runner can leave a job that
// passed with the bar full at the range its last step used.
class RangeTrackingPlatform : public Platform {
public:
    explicit RangeTrackingPlatform(Platform& host) : host_(host) {}

    // The last range a job set through this platform; nothing before the first.
    std::optional<std::uint16_t> LastRange() const { return range_; }
    void ForgetRange() { range_.reset(); }

    void AppendLog(const std::string& text) override { host_.AppendLog(text); }
    bool AskYesNo(const std::string& question) override { return host_.AskYesNo(question); }
    bool AskAddressAndSize(std::uint32_t& address, std::uint32_t& size) override
    {
        return host_.AskAddressAndSize(address, size);
    }
    std::optional<SaveChoice> AskSaveFile() override { return host_.AskSaveFile(); }
    int ReadSettingInt(const std::string& name, int fallback) override { return host_.ReadSettingInt(name, fallback); }
    void WriteSettingInt(const std::string& name, int value) override { host_.WriteSettingInt(name, value); }
    void WriteSettingString(const std::string& name, const std::string& value) override
    {
        host_.WriteSettingString(name, value);
    }
    void Sleep(std::chrono::milliseconds duration) override { host_.Sleep(duration); }
    void ClearLog() override { host_.ClearLog(); }
    void SetProgressRange(std::uint16_t upper) override
    {
        range_ = upper;
        host_.SetProgressRange(upper);
    }
    void SetProgressPos(int position) override { host_.SetProgressPos(position); }
    void SetProgressCaption(const std::string& caption) override { host_.SetProgressCaption(caption); }
    void SetProgressBackground(Rgb color) override { host_.SetProgressBackground(color); }
    void EnableJobControls(bool enable) override { host_.EnableJobControls(enable); }
    int DeviceSelectionIndex() override { return host_.DeviceSelectionIndex(); }
    std::string LocalTimeText() override { return host_.LocalTimeText(); }
    void RequestClose() override { host_.RequestClose(); }

private:
    Platform& host_;
    std::optional<std::uint16_t> range_;
};

} // namespace velm
