// SPDX-License-Identifier: Apache-2.0
// The UsbBackend contract (tests/usb/BusContract.h) on the WebUSB backend,
// compiled with emscripten and run in Node (contract.mjs): WebUsbBackend and
// usb.js against the fake navigator.usb of the browser tests, whose devices
// are virtual chips compiled to WebAssembly.
//
// Node runs one thread. Where the desktop sides use a second one, this side
// acts at the seam instead: the chip leaves the bus from its own packet
// listener, and the bus's connect and disconnect events reach the backend at
// the next turn of the event loop, as the page's queue hands them on.
#include "BusContract.h"
#include "WebUsbBackend.h"

#include <emscripten.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

// clang-format off
EM_JS(void, contract_reset_bus, (), {
    Module.velmFake.reset();
    Module.velmChanges.pending = 0;
});
EM_JS(void, contract_attach, (int productId), { Module.velmFake.attach(productId); });
EM_JS(void, contract_unplug, (int position), { Module.velmFake.unplug(position); });
EM_JS(void, contract_leave_after_writes, (int position, int writes), {
    Module.velmFake.leaveAfterWrites(position, writes);
});
EM_JS(int, contract_take_change, (), {
    if (!Module.velmChanges.pending) return 0;
    Module.velmChanges.pending -= 1;
    return 1;
});
// clang-format on

namespace velm::usbtest {
namespace {

class WebSide {
public:
    using Fixture = ::testing::Test;
    static constexpr std::string_view kPortPrefix = "web-";
    explicit WebSide(Fixture&) { contract_reset_bus(); }

    UsbBackend& Backend()
    {
        if (!backend_)
            backend_ = std::make_unique<web::WebUsbBackend>();
        return *backend_;
    }
    void DropBackend() { backend_.reset(); }
    void Add(std::uint16_t productId) { contract_attach(productId); }
    void Unplug(std::size_t index)
    {
        contract_unplug(static_cast<int>(index));
        // The disconnect event comes at the event loop's next turn.
        emscripten_sleep(0);
        while (contract_take_change() != 0) {
            if (backend_)
                backend_->NotifyChange();
        }
    }
    void LeaveAfterWrites(std::size_t index, std::uint64_t writes)
    {
        contract_leave_after_writes(static_cast<int>(index), static_cast<int>(writes));
    }

private:
    std::unique_ptr<web::WebUsbBackend> backend_;
};

struct SideName {
    template <typename T>
    static std::string GetName(int)
    {
        return "WebUsb";
    }
};
INSTANTIATE_TYPED_TEST_SUITE_P(Web, BusContractTest, ::testing::Types<WebSide>, SideName);

} // namespace
} // namespace velm::usbtest

// Called by contract.mjs once the fake bus is up; resolves with the tests'
// exit status. `filter` is a gtest filter ("" runs all).
extern "C" EMSCRIPTEN_KEEPALIVE int run_contract(const char* filter)
{
    std::string filterArg = std::string("--gtest_filter=") + (*filter != '\0' ? filter : "*");
    int argc = 2;
    char program[] = "velm_web_contract";
    char* argv[] = {program, filterArg.data(), nullptr};
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
