// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/Platform.h"

namespace velm {

// A platform that passes every call on to another. Wrappers derive from it
// and override only what they change, so a call added to Platform is never
// silently dropped by one of them.
class ForwardingPlatform : public Platform {
public:
    // Holds a reference to the host and no copy, so the host must outlive this wrapper. The
    // wrapper is a Platform too, so one can be put around another.
    explicit ForwardingPlatform(Platform& host) : host_(host) {}

    void AppendLog(const std::string& text) override { host_.AppendLog(text); }
    // The base class would turn this call into AppendLog, and the host would then get a cause as
    // an ordinary entry. Forwarding it under its own name keeps the difference. A wrapper that
    // overrides AppendLog alone therefore does not see the causes; it has to override this as
    // well.
    void AppendCauseLog(const std::string& text) override { host_.AppendCauseLog(text); }
    bool AskYesNo(const std::string& question) override { return host_.AskYesNo(question); }
    // The caller's own two variables are handed through, so the host reads the proposal from them
    // and writes the entered values into them directly.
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
    void SetProgressRange(std::uint16_t upper) override { host_.SetProgressRange(upper); }
    void SetProgressPos(int position) override { host_.SetProgressPos(position); }
    void SetProgressCaption(const std::string& caption) override { host_.SetProgressCaption(caption); }
    void SetProgressBackground(Rgb color) override { host_.SetProgressBackground(color); }
    void EnableJobControls(bool enable) override { host_.EnableJobControls(enable); }
    int DeviceSelectionIndex() override { return host_.DeviceSelectionIndex(); }
    std::string LocalTimeText() override { return host_.LocalTimeText(); }
    void RequestClose() override { host_.RequestClose(); }

private:
    Platform& host_;
};

} // namespace velm
