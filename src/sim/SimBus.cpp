// SPDX-License-Identifier: Apache-2.0
#include "sim/SimBus.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace velm::sim {
namespace {

// Simulates a USB bus whose devices are virtual chips. SimBus keeps chips, listeners, recorder and
// timing model in one Shared block; GetDeviceList turns the chips on the bus into references, and
// OpenDevice turns a reference into a SimHandle. The handle splits transfers into packets for the
// chip, records them and reports each BulkTransfer or Exchange to the model as one round trip.
// Handles own Shared, so it outlives the bus object while one is open, whereas the chips' presence
// callbacks hold it weakly.
constexpr std::uint8_t kEndpointOut = 0x02;
constexpr std::uint8_t kEndpointIn = 0x81;

} // namespace

// The mutex guards the chips, the listeners with their ids, and the two list fields. The atomics
// are used without it, and recorder and model do their own synchronising.
struct SimBus::Shared {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<VirtualChip>> chips;
    std::map<int, std::function<void()>> listeners;
    int nextListenerId = 1;
    bool listFails = false;
    int listsAsked = 0;
    std::atomic<std::uint64_t> nextHandleId{1};
    PacketRecorder recorder;
    BusModel model;
    // Set: every round trip lasts its modelled time for real (SetRealTime).
    std::atomic<bool> realTime{false};
    std::atomic<std::chrono::nanoseconds::rep> realRoundTrip{0};
    std::atomic<std::chrono::nanoseconds::rep> realPacket{0};

    void Notify()
    {
        // The callbacks are copied under the lock and called after it is released, so a listener
        // may add or remove listeners or list devices without deadlocking on this non-recursive
        // mutex. A listener removed in between can still get one last call.
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard lock(mutex);
            for (const auto& [id, listener] : listeners)
                calls.push_back(listener);
        }
        for (const auto& call : calls)
            call();
    }

    // Gives chips.size() for a chip that is not attached, which OpenDevice tests for.
    std::size_t PositionOf(const VirtualChip* chip) const
    {
        std::lock_guard lock(mutex);
        const auto it = std::find_if(chips.begin(), chips.end(), [&](const auto& c) { return c.get() == chip; });
        return static_cast<std::size_t>(it - chips.begin());
    }
};

namespace {

// What the bus knew of a chip when it was listed: product id and port path stay as they were then.
// The chip is held weakly, so a kept list does not keep it alive, and the enumeration number is
// handed back to the chip when the device is opened.
class SimDeviceRef : public UsbDeviceRef {
public:
    SimDeviceRef(std::weak_ptr<VirtualChip> chip, std::uint64_t enumeration, std::uint16_t productId,
                 std::string portPath)
        : chip_(std::move(chip)), enumeration_(enumeration), productId_(productId), portPath_(std::move(portPath))
    {
    }
    std::uint16_t VendorId() const override { return kBootRomVendorId; }
    std::uint16_t ProductId() const override { return productId_; }
    std::string PortPath() const override { return portPath_; }

    std::shared_ptr<VirtualChip> Chip() const { return chip_.lock(); }
    std::uint64_t Enumeration() const { return enumeration_; }

private:
    std::weak_ptr<VirtualChip> chip_;
    std::uint64_t enumeration_;
    std::uint16_t productId_;
    std::string portPath_;
};

// Bound to the enumeration its reference was listed with: once the chip no longer reports that one
// present, transfers end with NoDevice. The id comes from a bus-wide counter and tells this
// handle's claim from those of other handles.
class SimHandle : public UsbHandle {
public:
    SimHandle(std::shared_ptr<VirtualChip> chip, std::uint64_t enumeration, std::shared_ptr<SimBus::Shared> bus,
              std::size_t position)
        : chip_(std::move(chip)), enumeration_(enumeration), bus_(std::move(bus)), position_(position),
          id_(bus_->nextHandleId++)
    {
    }

    // Closing drops the claim, as the operating system does for a closed handle.
    ~SimHandle() override { chip_->ReleaseInterface(id_); }

    int ClaimInterface(int number) override
    {
        const int result = chip_->ClaimInterface(enumeration_, id_, number);
        // A failed claim leaves claimed_ as it was, so an earlier successful one still counts.
        if (result == 0)
            claimed_ = true;
        return result;
    }

    void ReleaseInterface(int number) override
    {
        if (number == 0 && claimed_) {
            chip_->ReleaseInterface(id_);
            claimed_ = false;
        }
    }

    UsbTransferResult BulkTransfer(std::uint8_t endpoint, std::uint8_t* data, int length, unsigned timeoutMs) override
    {
        // Stays open until the result has been computed; its destructor then books the trip.
        RoundTrip trip(*this);
        return Transfer(endpoint, data, length, std::chrono::milliseconds(timeoutMs));
    }

    // The chip takes the OUT before the IN asks for its answer, as on the wire;
    // the IN may wait what is left of the timeout after the OUT.
    UsbExchangeResult Exchange(std::uint8_t outEndpoint, const std::uint8_t* outData, int outLength,
                               std::uint8_t inEndpoint, std::uint8_t* inData, int inLength,
                               unsigned timeoutMs) override
    {
        RoundTrip trip(*this);
        const std::chrono::milliseconds timeout(timeoutMs);
        const std::chrono::milliseconds start = chip_->ModelledTime();
        UsbExchangeResult result;
        // Sending never writes to the buffer; the one signature serves both directions.
        result.out = Transfer(outEndpoint, const_cast<std::uint8_t*>(outData), outLength, timeout);
        const auto spent = chip_->ModelledTime() - start;
        // With a 500 ms timeout and an OUT that moved the chip's clock by 120 ms, the IN may wait
        // 380 ms; an overrun is held at 0. The IN is submitted even when the OUT failed.
        result.in = Transfer(inEndpoint, inData, inLength, std::max(timeout - spent, std::chrono::milliseconds{0}));
        return result;
    }

private:
    // Everything submitted while one is open rides in the same round trip.
    class RoundTrip {
    public:
        // Zeroes the handle's counters and notes the chip's clock. Transfer, Send and Receive then
        // count into the handle, and the destructor reports the sums, so refused and failed
        // transfers are booked on every return path too.
        explicit RoundTrip(SimHandle& handle) : handle_(handle), chipStart_(handle.chip_->ModelledTime())
        {
            handle_.tripTransfers_ = 0;
            handle_.tripPackets_ = 0;
        }
        ~RoundTrip()
        {
            const auto chipTime = handle_.chip_->ModelledTime() - chipStart_;
            handle_.bus_->model.AddRoundTrip(handle_.tripTransfers_, handle_.tripPackets_, chipTime);
            const SimBus::Shared& bus = *handle_.bus_;
            if (bus.realTime.load()) {
                // The same sum as BusModel::ModelledTime, for this one trip.
                const std::chrono::nanoseconds wire(bus.realPacket.load() * handle_.tripPackets_);
                const std::chrono::nanoseconds latency(bus.realRoundTrip.load());
                // The chip's work is added on top of the longer of the two. With 1 ms latency, 30
                // packets of 42,667 ns and 5 ms of chip work, the sleep is 6,280,010 ns.
                std::this_thread::sleep_for(std::max(latency, wire) + chipTime);
            }
        }
        RoundTrip(const RoundTrip&) = delete;
        RoundTrip& operator=(const RoundTrip&) = delete;

    private:
        SimHandle& handle_;
        std::chrono::milliseconds chipStart_;
    };

    UsbTransferResult Transfer(std::uint8_t endpoint, std::uint8_t* data, int length,
                               std::chrono::milliseconds timeout)
    {
        // Counted before the checks, so a refused transfer shows up in its round trip, with no
        // packets.
        ++tripTransfers_;
        // Bit 7 of a USB endpoint address gives the direction: set means towards the host.
        const PacketDirection direction = (endpoint & 0x80) != 0 ? PacketDirection::In : PacketDirection::Out;
        if (data == nullptr || length < 0 || (endpoint != kEndpointOut && endpoint != kEndpointIn))
            return Refuse(direction, endpoint, data, length, UsbStatus::Error);
        // Asked before the claim, so a chip that has gone gives NoDevice even on a handle that
        // never claimed it.
        if (!chip_->Present(enumeration_))
            return Refuse(direction, endpoint, data, length, UsbStatus::NoDevice);
        if (!claimed_)
            return Refuse(direction, endpoint, data, length, UsbStatus::Error);
        return endpoint == kEndpointOut ? Send(data, length) : Receive(data, length, timeout);
    }

    UsbTransferResult Send(const std::uint8_t* data, int length)
    {
        int total = 0;
        // The body runs once even for length 0, which sends a single empty packet. With 64-byte
        // packets, 150 bytes go out as 64, 64 and 22.
        do {
            const int n = std::min(kPacketSize, length - total);
            const UsbTransferResult r = chip_->HostOut(enumeration_, data + total, n);
            Record(PacketDirection::Out, kEndpointOut, n, r, data + total, n);
            // A failed packet is recorded but not counted as traffic on the wire.
            if (r.status == UsbStatus::Ok)
                ++tripPackets_;
            // Added before the status is tested, so the caller also learns how much was taken when
            // a later packet fails.
            total += r.transferred;
            if (r.status != UsbStatus::Ok)
                return {r.status, total};
        } while (total < length);
        return {UsbStatus::Ok, total};
    }

    // The timeout is the chip's modelled time that the whole transfer may take.
    UsbTransferResult Receive(std::uint8_t* data, int length, std::chrono::milliseconds timeout)
    {
        const std::chrono::milliseconds start = chip_->ModelledTime();
        int total = 0;
        do {
            const int room = length - total;
            const auto waited = chip_->ModelledTime() - start;
            // Each packet may wait only for what the earlier ones left of the timeout, not for the
            // full timeout again.
            const UsbTransferResult r =
                chip_->HostIn(enumeration_, data + total, room, std::max(timeout - waited, std::chrono::milliseconds{0}));
            Record(PacketDirection::In, kEndpointIn, room, r, data + total, r.transferred);
            if (r.status == UsbStatus::Ok)
                ++tripPackets_;
            total += r.transferred;
            if (r.status != UsbStatus::Ok)
                return {r.status, total};
            if (r.transferred < kPacketSize)
                break; // a short packet ends the transfer
        } while (total < length);
        return {UsbStatus::Ok, total};
    }

    UsbTransferResult Refuse(PacketDirection direction, std::uint8_t endpoint, const std::uint8_t* data, int length,
                             UsbStatus status)
    {
        // For a refused OUT the record shows what the host offered. An IN buffer holds nothing
        // received, so its contents are left out.
        const int shown = direction == PacketDirection::Out && data != nullptr ? std::max(length, 0) : 0;
        Record(direction, endpoint, std::max(length, 0), {status, 0}, data, shown);
        return {status, 0};
    }

    void Record(PacketDirection direction, std::uint8_t endpoint, int length, UsbTransferResult result,
                const std::uint8_t* bytes, int byteCount)
    {
        RecordedPacket packet;
        packet.direction = direction;
        packet.endpoint = endpoint;
        packet.productId = chip_->ChipId();
        packet.busPosition = position_;
        packet.length = length;
        packet.transferred = result.transferred;
        packet.status = result.status;
        if (bytes != nullptr && byteCount > 0)
            packet.bytes.assign(bytes, bytes + byteCount);
        bus_->recorder.Record(std::move(packet));
    }

    std::shared_ptr<VirtualChip> chip_;
    std::uint64_t enumeration_;
    std::shared_ptr<SimBus::Shared> bus_;
    std::size_t position_;
    std::uint64_t id_;
    bool claimed_ = false;
    // The round trip under way; a handle is used by one thread at a time.
    int tripTransfers_ = 0;
    int tripPackets_ = 0;
};

} // namespace

SimBus::SimBus() : shared_(std::make_shared<Shared>()) {}

SimBus::~SimBus() = default;

void SimBus::Attach(std::shared_ptr<VirtualChip> chip)
{
    if (!chip)
        return;
    {
        std::lock_guard lock(shared_->mutex);
        // Attaching a chip again changes nothing: it keeps its position and no listener is called.
        if (std::find(shared_->chips.begin(), shared_->chips.end(), chip) != shared_->chips.end())
            return;
        // Chips are appended and never removed, so a position stays valid for the life of the bus.
        shared_->chips.push_back(chip);
    }
    // The bus owns the chip, so a strong pointer in the chip's callback would keep both alive for
    // good. With a weak one, a chip that outlives the bus finds nobody to notify.
    std::weak_ptr<Shared> weak = shared_;
    chip->SetPresenceListener([weak] {
        if (auto bus = weak.lock())
            bus->Notify();
    });
    // Must come after the scope above, since Notify locks the same mutex.
    shared_->Notify();
}

std::shared_ptr<VirtualChip> SimBus::Attach(std::uint16_t chipId)
{
    std::size_t position = 0;
    {
        // Locked in a scope of its own because Attach below takes the mutex again.
        std::lock_guard lock(shared_->mutex);
        position = shared_->chips.size();
    }
    auto chip = std::make_shared<VirtualChip>(chipId, static_cast<std::uint32_t>(position));
    Attach(chip);
    return chip;
}

std::vector<std::shared_ptr<VirtualChip>> SimBus::Chips() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->chips;
}

std::shared_ptr<VirtualChip> SimBus::Chip(std::size_t position) const
{
    std::lock_guard lock(shared_->mutex);
    return position < shared_->chips.size() ? shared_->chips[position] : nullptr;
}

PacketRecorder& SimBus::Recorder()
{
    return shared_->recorder;
}

BusModel& SimBus::Model()
{
    return shared_->model;
}

void SimBus::SetRealTime(std::optional<BusCharges> charges)
{
    if (charges) {
        // The charges are stored before the flag, so a trip that sees real time newly switched on
        // does not read the initial zeros. Without charges only the flag changes.
        shared_->realRoundTrip = charges->roundTrip.count();
        shared_->realPacket = charges->packet.count();
    }
    shared_->realTime = charges.has_value();
}

void SimBus::SetListFails(bool fails)
{
    std::lock_guard lock(shared_->mutex);
    shared_->listFails = fails;
}

int SimBus::DeviceListsAsked() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->listsAsked;
}

bool SimBus::GetDeviceList(UsbDeviceList& out)
{
    out.clear();
    std::vector<std::shared_ptr<VirtualChip>> chips;
    {
        std::lock_guard lock(shared_->mutex);
        // Counted before the failure test, so lists that fail are included. The caller's list is
        // already empty by then.
        ++shared_->listsAsked;
        if (shared_->listFails)
            return false;
        // Works on a copy so that no chip is called with the bus locked: a presence change
        // reported from such a call runs Notify, which needs this mutex.
        chips = shared_->chips;
    }
    for (std::size_t position = 0; position < chips.size(); ++position) {
        const auto& chip = chips[position];
        // The tick precedes the OnBus test, so a change it makes already shows in this list.
        chip->DeviceListTick();
        if (!chip->OnBus())
            continue;
        std::string port = chip->PortPath();
        if (port.empty())
            port = DefaultPortPath(position);
        // The default port is built from the position among all chips, including those off the
        // bus, so a chip's port does not shift when another one disappears.
        out.push_back(std::make_shared<SimDeviceRef>(chip, chip->Enumeration(), chip->ChipId(), std::move(port)));
    }
    return true;
}

std::string SimBus::DefaultPortPath(std::size_t position)
{
    return "1-" + std::to_string(position + 1);
}

std::unique_ptr<UsbHandle> SimBus::OpenDevice(const UsbDeviceRef& device, UsbOpenError& cause)
{
    // The cause is set ahead of each step, so every early return carries the right one: Other for
    // a reference that is not a SimDeviceRef, Gone for a chip that no longer exists or is not on
    // this bus, then the chip's own refusal.
    cause = UsbOpenError::Other;
    const auto* ref = dynamic_cast<const SimDeviceRef*>(&device);
    if (ref == nullptr)
        return nullptr;
    cause = UsbOpenError::Gone;
    auto chip = ref->Chip();
    if (!chip)
        return nullptr;
    const std::size_t position = shared_->PositionOf(chip.get());
    if (position == Chips().size())
        return nullptr;
    cause = chip->OpenRefusal(ref->Enumeration());
    if (cause != UsbOpenError::None)
        return nullptr;
    return std::make_unique<SimHandle>(chip, ref->Enumeration(), shared_, position);
}

int SimBus::AddChangeListener(std::function<void()> listener)
{
    std::lock_guard lock(shared_->mutex);
    // Ids count up from 1 and are not handed out again, so removing an old id cannot hit a newer
    // listener.
    const int id = shared_->nextListenerId++;
    shared_->listeners.emplace(id, std::move(listener));
    return id;
}

void SimBus::RemoveChangeListener(int id)
{
    std::lock_guard lock(shared_->mutex);
    // An unknown id is ignored. This does not wait for a Notify under way on another thread, so
    // what the listener captures must stay valid until that has finished.
    shared_->listeners.erase(id);
}

} // namespace velm::sim
