// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "EmulatedBus.h"
#include "UsbContract.h"
#include "device/LibusbBackend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace velm::usbtest {

// The emulated bus first, the backend on first use: libusb must start inside
// the testbed and end before it.
class UsbPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!UnderUmockdev()) {
            // CTest sets this: there a missing testbed is a failure, never a quiet skip.
            if (std::getenv("VELM_REQUIRE_UMOCKDEV") != nullptr)
                FAIL() << "not running under umockdev-wrapper";
            GTEST_SKIP() << "run under umockdev-wrapper";
        }
    }

    LibusbBackend& Backend()
    {
        if (!backend_)
            backend_ = std::make_unique<LibusbBackend>();
        return *backend_;
    }

    UsbDeviceList List() { return ListOf(Backend()); }

    // Opens the one listed device; claims interface 0 unless told not to.
    std::unique_ptr<UsbHandle> OpenOnly(bool claim = true) { return OpenOnlyOf(Backend(), claim); }

    EmulatedBus bus_;
    std::unique_ptr<LibusbBackend> backend_;
};

} // namespace velm::usbtest
