// SPDX-License-Identifier: Apache-2.0
// The UsbBackend contract (BusContract.h) on the desktop's two backends: the
// simulated bus and libusb talking to devices that umockdev emulates.

#include "BusContract.h"
#include "UsbTestSupport.h"
#include "sim/SimBus.h"
#include "sim/VirtualChip.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velm::usbtest {
namespace {

// Both desktop sides run inside the umockdev testbed (libusb must start in it).
class DesktopFixture : public UsbPathTest {
public:
    EmulatedBus& Testbed() { return bus_; }
};

// Virtual chips on the simulated bus.
class SimSide {
public:
    using Fixture = DesktopFixture;
    static constexpr std::string_view kPortPrefix = "1-";
    explicit SimSide(DesktopFixture&) {}

    UsbBackend& Backend() { return *bus_; }
    void DropBackend() { bus_.reset(); }
    void Add(std::uint16_t productId) { chips_.push_back(bus_->Attach(productId)); }
    void Unplug(std::size_t index) { chips_.at(index)->Unplug(); }
    // The chip leaves the bus right after it carried out its `writes`-th Write Memory.
    void LeaveAfterWrites(std::size_t index, std::uint64_t writes)
    {
        sim::VirtualChip* chip = chips_.at(index).get();
        chip->SetOutPacketListener([chip, writes](std::uint64_t) {
            if (chip->Counters().writes == writes && chip->OnBus())
                chip->Unplug();
        });
    }

private:
    std::unique_ptr<sim::SimBus> bus_ = std::make_unique<sim::SimBus>();
    std::vector<std::shared_ptr<sim::VirtualChip>> chips_;
};

// Virtual chips behind emulated devices, reached through libusb. The backend
// starts on first use, inside the testbed.
class LibusbSide {
public:
    using Fixture = DesktopFixture;
    static constexpr std::string_view kPortPrefix = "1-";
    explicit LibusbSide(DesktopFixture& fixture) : testbed_(fixture.Testbed()) {}
    ~LibusbSide()
    {
        if (leaver_.joinable())
            leaver_.join();
        backend_.reset();
    }

    UsbBackend& Backend()
    {
        if (!backend_)
            backend_ = std::make_unique<LibusbBackend>();
        return *backend_;
    }
    void DropBackend() { backend_.reset(); }
    void Add(std::uint16_t productId)
    {
        plugged_.emplace_back(testbed_, productId, static_cast<std::uint32_t>(plugged_.size() + 1));
    }
    void Unplug(std::size_t index) { plugged_.at(index).device.Unplug(); }
    // The chip falls silent after its `writes`-th Write Memory and its device
    // leaves the bus while the host waits for the answer. (The testbed must
    // not be called from inside its own request handler.)
    void LeaveAfterWrites(std::size_t index, std::uint64_t writes)
    {
        Plugged& plugged = plugged_.at(index);
        plugged.chip.SetOutPacketListener([this, &plugged, writes](std::uint64_t) {
            if (plugged.chip.Counters().writes == writes && !silenced_.exchange(true))
                plugged.chip.SetSilent(true);
        });
        leaver_ = std::thread([this, &plugged] {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!silenced_ && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (silenced_)
                plugged.device.Unplug();
        });
    }

private:
    struct Plugged {
        Plugged(EmulatedBus& bus, std::uint16_t productId, std::uint32_t serial)
            : chip(productId, serial), responder(chip), device(bus.Add(productId, responder))
        {
        }
        sim::VirtualChip chip;
        ChipResponder<sim::VirtualChip> responder;
        EmulatedDevice& device;
    };

    EmulatedBus& testbed_;
    std::deque<Plugged> plugged_; // stable addresses: the testbed holds the responders
    std::unique_ptr<LibusbBackend> backend_;
    std::atomic<bool> silenced_{false};
    std::thread leaver_;
};

struct SideNames {
    template <typename T>
    static std::string GetName(int)
    {
        return std::is_same_v<T, SimSide> ? "SimBus" : "Libusb";
    }
};
using Sides = ::testing::Types<SimSide, LibusbSide>;
INSTANTIATE_TYPED_TEST_SUITE_P(Desktop, BusContractTest, Sides, SideNames);

} // namespace
} // namespace velm::usbtest
