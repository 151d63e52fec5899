// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/UsbBackend.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace velm::test {

// A bus with one device whose answers are scripted packet by packet. For
// host-side behaviour that no well-behaved chip shows (a fourth packet after
// three misses, for one).
//
// An IN transfer takes scripted answers as packets, as the bus does: until
// its buffer is full or a short packet ends it; an answer with another status
// ends it with that status, and an empty script with Timeout. An exchange is
// the seam's default, the OUT then the IN.
class ScriptedUsb : public UsbBackend {
public:
    struct Answer {
        std::array<std::uint8_t, 64> bytes{};
        int length = 64;
        UsbStatus status = UsbStatus::Ok;
    };
    struct Sent {
        std::uint8_t endpoint;
        std::vector<std::uint8_t> bytes;
    };

    std::uint16_t productId = 0x448;
    std::deque<Answer> answers; // an IN with none left times out
    std::vector<Sent> sent;     // OUT transfers, in order
    int inRequests = 0;         // IN transfers
    std::vector<int> claims;    // interface numbers asked for, in order

    void QueueByte(std::uint8_t first, int length = 64)
    {
        Answer a;
        a.bytes[0] = first;
        a.length = length;
        answers.push_back(a);
    }

    bool GetDeviceList(UsbDeviceList& out) override
    {
        out.clear();
        out.push_back(std::make_shared<Ref>(productId));
        return true;
    }
    int AddChangeListener(std::function<void()>) override { return 1; }
    void RemoveChangeListener(int) override {}

protected:
    std::unique_ptr<UsbHandle> OpenDevice(const UsbDeviceRef&, UsbOpenError&) override
    {
        return std::make_unique<Handle>(*this);
    }

private:
    struct Ref : UsbDeviceRef {
        explicit Ref(std::uint16_t pid) : pid_(pid) {}
        std::uint16_t VendorId() const override { return 0xFFFF; }
        std::uint16_t ProductId() const override { return pid_; }
        std::string PortPath() const override { return "1-1"; }
        std::uint16_t pid_;
    };
    struct Handle : UsbHandle {
        explicit Handle(ScriptedUsb& bus) : bus_(bus) {}
        int ClaimInterface(int number) override
        {
            bus_.claims.push_back(number);
            return number == 0 ? 0 : kUsbClaimNoInterface;
        }
        void ReleaseInterface(int) override {}
        UsbTransferResult BulkTransfer(std::uint8_t endpoint, std::uint8_t* data, int length, unsigned) override
        {
            if ((endpoint & 0x80) == 0) {
                bus_.sent.push_back({endpoint, std::vector<std::uint8_t>(data, data + length)});
                return {UsbStatus::Ok, length};
            }
            ++bus_.inRequests;
            int total = 0;
            while (total < length) {
                if (bus_.answers.empty())
                    return {UsbStatus::Timeout, total};
                const Answer a = bus_.answers.front();
                bus_.answers.pop_front();
                if (a.length > length - total)
                    return {UsbStatus::Error, total}; // overflow: the packet does not fit
                for (int i = 0; i < a.length; ++i)
                    data[total + i] = a.bytes[static_cast<std::size_t>(i)];
                total += a.length;
                if (a.status != UsbStatus::Ok || a.length < 64)
                    return {a.status, total};
            }
            return {UsbStatus::Ok, total};
        }
        ScriptedUsb& bus_;
    };
};

} // namespace velm::test
