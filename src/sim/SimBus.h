// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/UsbBackend.h"
#include "sim/BusModel.h"
#include "sim/PacketRecorder.h"
#include "sim/VirtualChip.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velm::sim {

// A USB bus of virtual chips, in the order they were attached.
//
// - GetDeviceList lists the chips that are on the bus: vendor 0xFFFF, product
//   = chip ID, port path the chip's own or else "1-<position + 1>". Each call is also a tick of the chips' restart clock: a chip that
//   restarted on its own comes back at the next call (or later, with its
//   late-return fault), freshly booted.
// - Open gives a handle tied to the chip's current enumeration; it is null when
//   the chip is gone, re-enumerated since it was listed (cause Gone), or
//   refuses opening (the cause it was given, VirtualChip::SetOpenRefusal).
//   A handle must claim interface 0 before it transfers; other numbers, a chip
//   held by another program, or a claim held by another handle fail.
// - BulkTransfer: endpoint 0x02 sends (longer buffers go out as several
//   64-byte packets), endpoint 0x81 receives (packets until the buffer is full
//   or a short packet ends it; a buffer shorter than the packet is an
//   overflow, Error). The timeout is handed to the chip as the modelled time
//   the host is willing to wait; nothing sleeps (see SetRealTime). Any other endpoint, or an unclaimed interface: Error. Once
//   the chip left the bus: NoDevice on this handle for good.
// - Exchange sends the OUT and then takes the IN within the same round trip,
//   the IN's timeout counted from the submission of the pair.
// - Model() counts round trips and their packets per handle, as an observer on
//   the wire would: each BulkTransfer is one, an Exchange is one.
// - Every packet is recorded in Recorder(), tagged with the chip's bus position.
// - Change listeners fire on attach, unplug, plug, and when a chip leaves or
//   comes back on its own. They are called outside every lock of the bus.
//
// Thread-safe: one mutex for the bus; each chip guards itself. Handles and
// device references keep what they need alive, so they may outlive the bus.
class SimBus : public UsbBackend {
public:
    SimBus();
    ~SimBus() override;
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

    // Appends the chip to the bus order. A chip belongs to one bus; attaching it
    // twice does nothing.
    void Attach(std::shared_ptr<VirtualChip> chip);
    // Makes a chip of that ID, seeded with its position so that UIDs differ.
    std::shared_ptr<VirtualChip> Attach(std::uint16_t chipId);
    void Unplug(VirtualChip& chip) { chip.Unplug(); }
    void Plug(VirtualChip& chip) { chip.Plug(); }

    std::vector<std::shared_ptr<VirtualChip>> Chips() const;
    // Null past the end.
    std::shared_ptr<VirtualChip> Chip(std::size_t position) const;
    PacketRecorder& Recorder();
    BusModel& Model();
    // GetDeviceList then reports failure, as when the USB library cannot start.
    void SetListFails(bool fails);
    // How often the device list has been asked for: a view that refreshes
    // once per burst of device changes asks once.
    int DeviceListsAsked() const;
    // With charges, every round trip then also lasts its modelled time for
    // real (latency or wire time, plus the chip's work), on the thread that
    // made it, as a real bus would make it wait; for benchmarks of wall time.
    // Nothing: the default, nothing sleeps.
    void SetRealTime(std::optional<BusCharges> charges);

    bool GetDeviceList(UsbDeviceList& out) override;
    int AddChangeListener(std::function<void()> listener) override;
    void RemoveChangeListener(int id) override;

    // The port path of a chip that has none of its own: "1-1" for the first
    // attached, "1-2" for the second, and so on.
    static std::string DefaultPortPath(std::size_t position);

    struct Shared;

protected:
    std::unique_ptr<UsbHandle> OpenDevice(const UsbDeviceRef& device, UsbOpenError& cause) override;

private:
    std::shared_ptr<Shared> shared_;
};

} // namespace velm::sim
