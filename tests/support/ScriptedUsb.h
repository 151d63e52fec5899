#pragma once

#include "device/UsbBackend.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace velm::test {

// A bus with one device whose answers are scripted packet by packet. For
// host-side behaviour that no well-behaved chip shows (a fourth packet after
// three misses, for one).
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
    std::vector<Sent> sent;     // OUT packets and IN requests, in order
    int inRequests = 0;
    std::vector<int> claims;   // interface numbers asked for, in order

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
    std::unique_ptr<UsbHandle> Open(const UsbDeviceRef&) override { return std::make_unique<Handle>(*this); }
    int AddChangeListener(std::function<void()>) override { return 1; }
    void RemoveChangeListener(int) override {}

private:
    struct Ref : UsbDeviceRef {
        explicit Ref(std::uint16_t pid) : pid_(pid) {}
        std::uint16_t VendorId() const override { return 0xFFFF; }
        std::uint16_t ProductId() const override { return pid_; }
        std::uint16_t pid_;
    };
    struct Handle : UsbHandle {
        explicit Handle(ScriptedUsb& bus) : bus_(bus) {}
        int ClaimInterface(int number) override
        {
            bus_.claims.push_back(number);
            return number == 0 ? 0 : -1;
        }
        void ReleaseInterface(int) override {}
        UsbTransferResult BulkTransfer(std::uint8_t endpoint, std::uint8_t* data, int length, unsigned) override
        {
            if ((endpoint & 0x80) == 0) {
                bus_.sent.push_back({endpoint, std::vector<std::uint8_t>(data, data + length)});
                return {UsbStatus::Ok, length};
            }
            ++bus_.inRequests;
            if (bus_.answers.empty())
                return {UsbStatus::Timeout, 0};
            Answer a = bus_.answers.front();
            bus_.answers.pop_front();
            const int n = a.length < length ? a.length : length;
            for (int i = 0; i < n; ++i)
                data[i] = a.bytes[static_cast<std::size_t>(i)];
            return {a.status, n};
        }
        ScriptedUsb& bus_;
    };
};

} // namespace velm::test
