// SPDX-License-Identifier: Apache-2.0
#include "host/ChipReport.h"

#include "chip/MemoryMap.h"
#include "chip/OptionByteImage.h"
#include "chip/UniqueIdHex.h"
#include "device/BootRomDevice.h"
#include "device/UsbOpenErrorText.h"
#include "jobs/JobRunner.h"
#include "optionbytes/OptionFields.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace velm::host {
namespace {

using json = nlohmann::ordered_json;

// Connects to one chip through its boot ROM, collects what it tells about itself into a
// ChipReport, and renders that report as text or as one JSON object. ReadChipReport has to fill
// the report first; the two renderers just read it and touch no device. Both stop short on a
// read-protected chip, because flash size, UID and option bytes were not read then. Raw option
// bytes go through ImageOf before DecodeOptionFields turns them into named fields, so text and
// JSON show the same decoding.
std::string ModelOf(std::uint16_t chipId)
{
    if (const ModelMemoryMap* map = FindMemoryMap(chipId))
        return std::string(map->displayName);
    // Fallback for an ID without a memory map; at least three hex digits, so 0x413 gives "chip ID
    // 0x413".
    return fmt::format("chip ID 0x{:03X}", chipId);
}

// The high nibble is the major number and the low nibble the minor one: 0x31 gives "3.1".
std::string VersionText(std::uint8_t version) { return fmt::format("{}.{}", version >> 4, version & 0x0F); }

std::string HexBytes(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    // The blank goes before a byte once there is text, so AA 05 has none at either end;
    // OptionBytesText instead leaves one after its last byte.
    for (const std::uint8_t byte : bytes)
        text += fmt::format("{}{:02X}", text.empty() ? "" : " ", byte);
    return text;
}

OptionByteImage ImageOf(const std::vector<std::uint8_t>& bytes, std::uint16_t chipId)
{
    // Starting from the model's defaults gives the decoder a full image: with fewer bytes than the
    // image holds, the rest keep their default values, and surplus bytes are dropped.
    OptionByteImage image = OptionByteImage::DefaultsFor(chipId);
    std::copy_n(bytes.begin(), std::min(bytes.size(), image.bytes.size()), image.bytes.begin());
    return image;
}

// The decoded RDP field ("0xAA: level 0, read protection inactive").
std::string ProtectionText(const ChipReport& report)
{
    // Tested first because a protected chip leaves optionBytes empty; ImageOf would then yield
    // pure defaults, and their RDP text would be shown as if the chip had reported it.
    if (report.readProtected)
        return "on: the chip refuses reads (--yes removes it, which erases the flash)";
    for (const auto& group : DecodeOptionFields(ImageOf(report.optionBytes, report.productId), report.productId))
        for (const auto& field : group.fields)
            if (field.name == "RDP")
                return (report.protectionRemoved ? "removed now; " : "") + field.text;
    // Reached when the model's decoded fields include none named "RDP".
    return report.protectionRemoved ? "removed now" : "off";
}

} // namespace

// The empty string for an unknown opcode is a signal to the renderers: the text report then prints
// the bare hex value, and the JSON report a null name.
std::string CommandName(std::uint8_t opcode)
{
    switch (opcode) {
    case 0x00: return "Get";
    case 0x01: return "Get Version";
    case 0x02: return "Get ID";
    case 0x11: return "Read Memory";
    case 0x21: return "Go";
    case 0x31: return "Write Memory";
    case 0x43: return "Erase";
    case 0x44: return "Extended Erase";
    case 0x63: return "Write Protect";
    case 0x73: return "Write Unprotect";
    case 0x82: return "Readout Protect";
    case 0x92: return "Readout Unprotect";
    default: return "";
    }
}

ResultCode ReadChipReport(UsbBackend& backend, Platform& platform, const DeviceEntry& entry,
                          const std::atomic<bool>* stop, ChipReport& report, std::string& cause)
{
    // A reused report object must not carry values of an earlier chip into this one, since the
    // early returns below leave later fields untouched.
    report = ChipReport{};
    report.port = entry.port;
    report.productId = entry.chipId;
    report.model = ModelOf(entry.chipId);
    const ModelMemoryMap* map = FindMemoryMap(entry.chipId);
    if (map == nullptr) {
        // Without a map there are no addresses to read from. This return comes before the device
        // exists, so it needs no Uninit.
        cause = fmt::format("No memory map for chip ID 0x{:03X}.", entry.chipId);
        return rc::Failed;
    }

    BootRomDevice device(backend, platform, stop);
    device.PinPort(entry.port);
    // The result is held back until the Get and Get ID replies are copied, so a connect that fails
    // after them still leaves version, commands and chip ID in the report.
    const ResultCode connected = device.Init(entry.index, entry.chipId);
    // Get (count N, version, N opcodes) and Get ID (count, chip ID high and low).
    if (const auto& get = device.GetReply(); !get.empty()) {
        report.bootRomVersion = get[1];
        // The count the chip claims is capped by the bytes that came after count and version. A
        // 13-byte reply claiming 11 opcodes yields 11; one claiming 20 also yields 11.
        const std::size_t count = std::min<std::size_t>(get[0], get.size() - 2);
        report.commands.assign(get.begin() + 2, get.begin() + 2 + static_cast<std::ptrdiff_t>(count));
    }
    // The reply 01 04 48 gives 0x448. Without a usable reply chipId stays unset, which the
    // renderers show as no answer or null.
    if (const auto& id = device.GetIdReply(); !id.empty() && id[0] >= 1)
        report.chipId = static_cast<std::uint16_t>(id[1] << 8 | id[2]);

    // Every return after Init goes through here, so the device is released on success and failure
    // alike. The cause is worked out before Uninit, while the device still holds its fault and
    // open error, and a cause already set is kept.
    const auto endWith = [&](ResultCode code) {
        if (code != rc::Ok && cause.empty()) {
            if (device.Fault() == DeviceFault::LeftTheBus)
                cause = kLeftTheBus;
            else if (code == rc::OpenUsbFailed)
                cause = std::string(UsbOpenCauseLine(device.OpenError()));
        }
        device.Uninit();
        return code;
    };
    // Must come before the general failure check: kept protection arrives as ReadFailed, yet here
    // it counts as a valid report, and the caller gets Ok with readProtected set.
    if (connected == rc::ReadFailed && device.Fault() == DeviceFault::ProtectionKept) {
        report.readProtected = true;
        return endWith(rc::Ok);
    }
    if (connected != rc::Ok)
        return endWith(connected);
    // Init asks before it removes anything; a chip it had to unprotect is erased now.
    report.protectionRemoved = device.RemovedProtection();

    const TargetDescriptor& target = map->target;
    std::array<std::uint8_t, 64> buffer{};
    // Capped to the buffer, which the three reads below share; each result is therefore copied or
    // decoded before the next read overwrites it.
    const std::uint32_t optionSize = std::min<std::uint32_t>(target.optionBytesSize, buffer.size());
    // A stop request passes through unchanged so the caller can tell it from a failure; other
    // codes become the one naming the step that failed.
    if (const ResultCode code = device.ReadMemory(target.optionBytesAddress, buffer.data(), optionSize); code != rc::Ok)
        return endWith(code == rc::Stopped ? code : rc::GetOptionBytesFailed);
    report.optionBytes.assign(buffer.begin(), buffer.begin() + optionSize);
    if (const ResultCode code = device.ReadMemory(target.flashSizeAddress, buffer.data(), 4); code != rc::Ok)
        return endWith(code == rc::Stopped ? code : rc::GetSizeFailed);
    // Four bytes are read, but both sizes are decoded from the first: flash and SRAM each take
    // their own field of that byte.
    report.flashSize = map->flashSizeField.Decode(buffer[0]);
    report.sramSize = map->sramSizeField.Decode(buffer[0]);
    if (const ResultCode code = device.ReadMemory(target.uidAddress, buffer.data(), map->uidSize); code != rc::Ok)
        return endWith(code == rc::Stopped ? code : rc::GetUidFailed);
    report.uid.assign(buffer.begin(), buffer.begin() + map->uidSize);
    return endWith(rc::Ok);
}

std::string OptionBytesText(const std::vector<std::uint8_t>& bytes, std::uint16_t chipId)
{
    std::string text;
    // Fields come from the image padded with defaults, while the "Bytes:" line prints just the
    // bytes passed in.
    for (const auto& group : DecodeOptionFields(ImageOf(bytes, chipId), chipId))
        for (const auto& field : group.fields)
            text += fmt::format("{}\t{}\t{}\n", group.title, field.name, field.text);
    text += "Bytes: ";
    for (const std::uint8_t byte : bytes)
        text += fmt::format("{:02X} ", byte);
    return text + "\n";
}

std::string ChipReportText(const ChipReport& report)
{
    std::string text;
    const auto line = [&](std::string_view name, const std::string& value) {
        text += fmt::format("{}: {}\n", name, value);
    };
    line("Port", report.port);
    line("Model", report.model);
    line("Chip ID", report.chipId ? fmt::format("0x{:03X}", *report.chipId) : "no answer to Get ID");
    line("Boot ROM version", report.bootRomVersion ? VersionText(*report.bootRomVersion) : "no answer to Get");
    std::string commands;
    for (const std::uint8_t opcode : report.commands) {
        const std::string name = CommandName(opcode);
        // Gives "00 Get, 01 Get Version"; an unknown opcode appears as its two hex digits alone.
        commands += fmt::format("{}{:02X}{}", commands.empty() ? "" : ", ", opcode, name.empty() ? "" : " " + name);
    }
    line("Boot ROM commands", commands.empty() ? "none listed" : commands);
    line("Read protection", ProtectionText(report));
    if (report.readProtected)
        return text;
    line("Flash size", fmt::format("{} KB", report.flashSize / kKiB));
    line("SRAM size", fmt::format("{} KB", report.sramSize / kKiB));
    line("UID", UniqueIdHex(report.uid));
    return text + OptionBytesText(report.optionBytes, report.productId);
}

std::string ChipReportJson(const ChipReport& report)
{
    json commands = json::array();
    for (const std::uint8_t opcode : report.commands)
        commands.push_back({{"opcode", fmt::format("0x{:02X}", opcode)},
                            {"name", CommandName(opcode).empty() ? json(nullptr) : json(CommandName(opcode))}});
    json object = {
        {"event", "info"},
        {"port", report.port},
        {"model", report.model},
        {"chipId", report.chipId ? json(fmt::format("0x{:03X}", *report.chipId)) : json(nullptr)},
        {"bootRomVersion", report.bootRomVersion ? json(VersionText(*report.bootRomVersion)) : json(nullptr)},
        {"commands", commands},
        {"readProtected", report.readProtected},
        {"protectionRemoved", report.protectionRemoved},
    };
    if (report.readProtected) {
        // The keys stay present as null, so a reader finds the same set of keys whether or not the
        // chip was protected.
        for (const char* key : {"flashKiB", "sramKiB", "uid", "optionBytes", "fields"})
            object[key] = nullptr;
        return object.dump();
    }
    json fields = json::array();
    for (const auto& group : DecodeOptionFields(ImageOf(report.optionBytes, report.productId), report.productId))
        for (const auto& field : group.fields)
            fields.push_back({{"group", group.title}, {"field", field.name}, {"value", field.text}});
    // Sizes are held in bytes and divided here: 131072 becomes 128.
    object["flashKiB"] = report.flashSize / kKiB;
    object["sramKiB"] = report.sramSize / kKiB;
    object["uid"] = UniqueIdHex(report.uid);
    object["optionBytes"] = HexBytes(report.optionBytes);
    object["fields"] = fields;
    return object.dump();
}

} // namespace velm::host
