// SPDX-License-Identifier: Apache-2.0
#include "jobs/BoardIdentity.h"

#include "device/BootRomDevice.h"
#include "platform/ForwardingPlatform.h"
#include "chip/MemoryMap.h"

namespace velm {
namespace {

// The host's platform with the one question answered No: identifying a board
// must never remove its protection (which erases it).
class NoQuestionsPlatform final : public ForwardingPlatform {
public:
    using ForwardingPlatform::ForwardingPlatform;

    bool AskYesNo(const std::string&) override { return false; }
    bool AskAddressAndSize(std::uint32_t&, std::uint32_t&) override { return false; }
    // An empty answer, so no caller gets a file choice to act on.
    std::optional<SaveChoice> AskSaveFile() override { return std::nullopt; }
};

} // namespace

ResultCode ReadBoardUid(UsbBackend& backend, Platform& platform, std::uint16_t chipId, int index,
                        std::vector<std::uint8_t>& uid, const std::string& port)
{
    // Cleared before the first return, so no failure can leave an earlier board's ID in uid.
    uid.clear();
    const ModelMemoryMap* map = FindMemoryMap(chipId);
    if (map == nullptr)
        return rc::Failed;
    // Declared before device, so it is destroyed after the device that was given it.
    NoQuestionsPlatform quiet(platform);
    BootRomDevice device(backend, quiet);
    device.PinPort(port);
    ResultCode result = device.Init(index, chipId);
    if (result == rc::Ok) {
        // The read goes into a local buffer, and uid takes it over only on success; a partly
        // filled buffer never reaches the caller.
        std::vector<std::uint8_t> bytes(map->uidSize);
        result = device.ReadMemory(map->target.uidAddress, bytes.data(), map->uidSize);
        if (result == rc::Ok)
            uid = std::move(bytes);
        else
            result = rc::GetUidFailed;
    }
    // Runs after a failed Init too; its own result is dropped so that the caller gets the code of
    // the connect or the read.
    device.Uninit();
    return result;
}

} // namespace velm
