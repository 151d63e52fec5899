// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "EmulatedBus.h"

#include <deque>
#include <vector>

namespace velm::usbtest {

// Answers every OUT packet with the same bytes on IN; stays silent otherwise.
// Enough to tell emulated devices apart and to drive the raw channel.
class EchoResponder final : public Responder {
public:
    UsbTransferResult HostOut(const std::uint8_t* data, int length) override
    {
        queued_.emplace_back(data, data + length);
        return {UsbStatus::Ok, length};
    }

    UsbTransferResult HostIn(std::uint8_t* data, int length) override
    {
        if (queued_.empty())
            return {UsbStatus::Timeout, 0};
        const std::vector<std::uint8_t> packet = std::move(queued_.front());
        queued_.pop_front();
        const int count = std::min(length, static_cast<int>(packet.size()));
        std::copy_n(packet.begin(), count, data);
        return {UsbStatus::Ok, count};
    }

private:
    std::deque<std::vector<std::uint8_t>> queued_;
};

} // namespace velm::usbtest
