// SPDX-License-Identifier: Apache-2.0
// Host cost of one 256-byte page through BootRomDevice: against a bus that answers
// every IN at once with ACK (the channel and protocol code alone), and against
// the virtual chip (host plus simulated boot ROM).
#include "device/BootRomDevice.h"
#include "platform/Platform.h"
#include "sim/SimBus.h"

#include "QuietPlatform.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

namespace {


// Every IN is a full ACK packet; every OUT is taken.
class AckBus : public velm::UsbBackend {
    // The IDs are the same pair that the host-only benchmarks pass to Count, so the one listed
    // device is the one they look for.
    struct Ref : velm::UsbDeviceRef {
        std::uint16_t VendorId() const override { return 0xFFFF; }
        std::uint16_t ProductId() const override { return 0x448; }
        std::string PortPath() const override { return "1-1"; }
    };
    struct Handle : velm::UsbHandle {
        int ClaimInterface(int) override { return 0; }
        void ReleaseInterface(int) override {}
        velm::UsbTransferResult BulkTransfer(std::uint8_t endpoint, std::uint8_t* data, int length,
                                             unsigned) override
        {
            // Bit 7 of a USB endpoint address marks the IN direction. Only then may the buffer be
            // written, because on an OUT it holds the caller's own data. Just the first byte is
            // set.
            if (endpoint & 0x80)
                data[0] = 0x79;
            // The full requested length is reported each time, so the host code never sees a short
            // transfer, a timeout or an error.
            return {velm::UsbStatus::Ok, length};
        }
    };

public:
    bool GetDeviceList(velm::UsbDeviceList& out) override
    {
        out = {std::make_shared<Ref>()};
        return true;
    }
    int AddChangeListener(std::function<void()>) override { return 1; }
    void RemoveChangeListener(int) override {}

protected:
    std::unique_ptr<velm::UsbHandle> OpenDevice(const velm::UsbDeviceRef&, velm::UsbOpenError&) override
    {
        return std::make_unique<Handle>();
    }
};

// Since 7 is odd, i * 7 + 1 modulo 256 takes each byte value exactly once over the page: 1, 8, 15
// and so on, with index 36 giving 253 and index 37 wrapping from 260 to 4.
std::array<std::uint8_t, 256> Page()
{
    std::array<std::uint8_t, 256> page{};
    for (std::size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return page;
}

void BM_HostOnly_WriteMemory256(benchmark::State& state)
{
    AckBus bus;
    velm::bench::QuietPlatform platform;
    velm::BootRomDevice rom(bus, platform);
    // The channel is driven directly, without the Init call that SimSetup makes. All of this runs
    // before the loop and so stays out of the timing.
    rom.Channel().Count(0xFFFF, 0x448);
    rom.Channel().Open(0, 0);
    auto page = Page();
    for (auto _ : state)
        benchmark::DoNotOptimize(rom.WriteMemory(0x08000000, page.data(), 256));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 256);
}
BENCHMARK(BM_HostOnly_WriteMemory256);

void BM_HostOnly_ReadMemory256(benchmark::State& state)
{
    AckBus bus;
    velm::bench::QuietPlatform platform;
    velm::BootRomDevice rom(bus, platform);
    rom.Channel().Count(0xFFFF, 0x448);
    rom.Channel().Open(0, 0);
    // AckBus fills in no flash data, so what lands here has no meaning; only the cost of the call
    // counts.
    std::array<std::uint8_t, 256> page{};
    for (auto _ : state)
        benchmark::DoNotOptimize(rom.ReadMemory(0x08000000, page.data(), 256));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 256);
}
BENCHMARK(BM_HostOnly_ReadMemory256);

// The device is built on the bus and the platform, so it is declared last and destroyed first.
struct SimSetup {
    velm::sim::SimBus bus;
    velm::bench::QuietPlatform platform;
    std::unique_ptr<velm::BootRomDevice> rom;
    SimSetup()
    {
        // The chip must be on the bus before Init looks for index 0, which is why the device is
        // created in the body.
        bus.Attach(0x448);
        bus.Recorder().SetEnabled(false); // measure the link, not the test recorder
        rom = std::make_unique<velm::BootRomDevice>(bus, platform);
        rom->Init(0, 0x448);
    }
};

void BM_VirtualChip_WriteMemory256(benchmark::State& state)
{
    SimSetup sim;
    auto page = Page();
    for (auto _ : state)
        benchmark::DoNotOptimize(sim.rom->WriteMemory(0x08000000, page.data(), 256));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 256);
}
BENCHMARK(BM_VirtualChip_WriteMemory256);

void BM_VirtualChip_ReadMemory256(benchmark::State& state)
{
    SimSetup sim;
    std::array<std::uint8_t, 256> page{};
    for (auto _ : state)
        benchmark::DoNotOptimize(sim.rom->ReadMemory(0x08000000, page.data(), 256));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 256);
}
BENCHMARK(BM_VirtualChip_ReadMemory256);

} // namespace
