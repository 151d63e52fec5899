// SPDX-License-Identifier: Apache-2.0
#include "jobs/BoardIdentity.h"

#include "device/BootRomDevice.h"
#include "platform/Platform.h"
#include "chip/MemoryMap.h"

namespace velm {
namespace {

// The host's platform with the one question answered No: identifying a board
// must never remove its protection (which erases it).
class NoQuestionsPlatform final : public Platform {
public:
    explicit NoQuestionsPlatform(Platform& host) : host_(host) {}

    void AppendLog(const std::string& text) override { host_.AppendLog(text); }
    bool AskYesNo(const std::string&) override { return false; }
    bool AskAddressAndSize(std::uint32_t&, std::uint32_t&) override { return false; }
    std::optional<SaveChoice> AskSaveFile() override { return std::nullopt; }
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

} // namespace

ResultCode ReadBoardUid(UsbBackend& backend, Platform& platform, std::uint16_t chipId, int index,
                        std::vector<std::uint8_t>& uid, const std::string& port)
{
    uid.clear();
    const ModelMemoryMap* map = FindMemoryMap(chipId);
    if (map == nullptr)
        return rc::Failed;
    NoQuestionsPlatform quiet(platform);
    BootRomDevice device(backend, quiet);
    device.PinPort(port);
    ResultCode result = device.Init(index, chipId);
    if (result == rc::Ok) {
        std::vector<std::uint8_t> bytes(map->uidSize);
        result = device.ReadMemory(map->target.uidAddress, bytes.data(), map->uidSize);
        if (result == rc::Ok)
            uid = std::move(bytes);
        else
            result = rc::GetUidFailed;
    }
    device.Uninit();
    return result;
}

} // namespace velm
