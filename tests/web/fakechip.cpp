// SPDX-License-Identifier: Apache-2.0
// The virtual chip for the web page's tests, as a small WebAssembly module:
// fake-usb.js builds a navigator.usb on it, so the page talks to the same
// strict chip as the desktop tests. Devices are listed and opened through the
// simulator's own UsbBackend, packets move through its handles.
#include "sim/SimBus.h"
#include "sim/VirtualChip.h"

#include <emscripten.h>

#include <map>
#include <memory>
#include <vector>

namespace {

auto bus = std::make_unique<velm::sim::SimBus>();
velm::UsbDeviceList listed;
std::map<int, std::unique_ptr<velm::UsbHandle>> handles;
int nextHandle = 1;

velm::sim::VirtualChip* ChipAt(int position)
{
    auto chip = bus->Chip(static_cast<std::size_t>(position));
    return chip.get();
}

int StatusNumber(velm::UsbStatus status)
{
    switch (status) {
    case velm::UsbStatus::Ok:
        return 0;
    case velm::UsbStatus::Timeout:
        return 1;
    case velm::UsbStatus::NoDevice:
        return 2;
    default:
        return 3;
    }
}

} // namespace

extern "C" {

// A fresh bus with no chip on it (the contract tests start each case so).
EMSCRIPTEN_KEEPALIVE void fake_reset()
{
    handles.clear();
    listed.clear();
    bus = std::make_unique<velm::sim::SimBus>();
}

EMSCRIPTEN_KEEPALIVE int fake_attach(int chipId)
{
    bus->Attach(static_cast<std::uint16_t>(chipId));
    return static_cast<int>(bus->Chips().size()) - 1;
}

// Lists the chips on the bus (a device-list call, as the bus sees it: a
// restarting chip leaves or comes back here). Then fake_listed_* describe them.
EMSCRIPTEN_KEEPALIVE int fake_list()
{
    if (!bus->GetDeviceList(listed))
        return -1;
    return static_cast<int>(listed.size());
}

EMSCRIPTEN_KEEPALIVE int fake_listed_product(int i) { return listed.at(static_cast<std::size_t>(i))->ProductId(); }

// The listed device's identity: its chip's position and its enumeration.
EMSCRIPTEN_KEEPALIVE int fake_listed_key(int i)
{
    const auto& ref = listed.at(static_cast<std::size_t>(i));
    const auto chips = bus->Chips();
    for (std::size_t position = 0; position < chips.size(); ++position) {
        if (bus->DefaultPortPath(position) == ref->PortPath())
            return static_cast<int>(position * 1000000 + chips[position]->Enumeration());
    }
    return -1;
}

// Opens listed device `i`: a handle, or minus the open error's number.
EMSCRIPTEN_KEEPALIVE int fake_open(int i)
{
    if (i < 0 || i >= static_cast<int>(listed.size()))
        return -1;
    velm::UsbOpenError cause = velm::UsbOpenError::None;
    auto handle = bus->Open(*listed[static_cast<std::size_t>(i)], &cause);
    if (!handle)
        return -static_cast<int>(cause);
    const int id = nextHandle++;
    handles[id] = std::move(handle);
    return id;
}

EMSCRIPTEN_KEEPALIVE int fake_claim(int h, int number) { return handles.at(h)->ClaimInterface(number); }
EMSCRIPTEN_KEEPALIVE void fake_release(int h, int number) { handles.at(h)->ReleaseInterface(number); }
EMSCRIPTEN_KEEPALIVE void fake_close(int h) { handles.erase(h); }

// One transfer of at most `length` bytes; `waitMs` of modelled time may pass
// while the chip has nothing to say. The bytes moved go to *moved.
EMSCRIPTEN_KEEPALIVE int fake_transfer(int h, int endpoint, std::uint8_t* data, int length, int waitMs, int* moved)
{
    const auto result = handles.at(h)->BulkTransfer(static_cast<std::uint8_t>(endpoint), data, length,
                                                    static_cast<unsigned>(waitMs));
    *moved = result.transferred;
    return StatusNumber(result.status);
}

EMSCRIPTEN_KEEPALIVE void fake_peek(int position, std::uint32_t address, int length, std::uint8_t* out)
{
    const auto bytes = ChipAt(position)->Peek(address, static_cast<std::size_t>(length));
    std::copy(bytes.begin(), bytes.end(), out);
}

EMSCRIPTEN_KEEPALIVE int fake_option_bytes(int position, std::uint8_t* out, int room)
{
    const auto bytes = ChipAt(position)->OptionBytes();
    const int count = std::min(room, static_cast<int>(bytes.size()));
    std::copy(bytes.begin(), bytes.begin() + count, out);
    return count;
}

EMSCRIPTEN_KEEPALIVE void fake_unplug(int position) { ChipAt(position)->Unplug(); }
EMSCRIPTEN_KEEPALIVE void fake_plug(int position) { ChipAt(position)->Plug(); }
EMSCRIPTEN_KEEPALIVE void fake_set_read_protected(int position, int on) { ChipAt(position)->SetReadProtected(on != 0); }
EMSCRIPTEN_KEEPALIVE int fake_read_protected(int position) { return ChipAt(position)->ReadProtected() ? 1 : 0; }
// The chip leaves the bus right after it carried out its `writes`-th Write
// Memory: from its own packet listener, as a board pulled mid-job.
EMSCRIPTEN_KEEPALIVE void fake_leave_after_writes(int position, int writes)
{
    velm::sim::VirtualChip* chip = ChipAt(position);
    chip->SetOutPacketListener([chip, writes](std::uint64_t) {
        if (chip->Counters().writes == static_cast<std::uint64_t>(writes) && chip->OnBus())
            chip->Unplug();
    });
}
EMSCRIPTEN_KEEPALIVE void fake_set_silent(int position, int on) { ChipAt(position)->SetSilent(on != 0); }
EMSCRIPTEN_KEEPALIVE double fake_last_go(int position)
{
    const auto address = ChipAt(position)->LastGoAddress();
    return address ? static_cast<double>(*address) : -1.0;
}
EMSCRIPTEN_KEEPALIVE double fake_flash_size(int position)
{
    return static_cast<double>(ChipAt(position)->Profile().flashSize);
}

} // extern "C"
