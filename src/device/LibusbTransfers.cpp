// SPDX-License-Identifier: Apache-2.0
#include "device/LibusbTransfers.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace velm {
namespace {

using Clock = std::chrono::steady_clock;

// libusb ends a transfer at its own timeout; past this much more, the call
// takes it back itself rather than trust that.
constexpr auto kCancelGrace = std::chrono::milliseconds(500);
// The longest single wait inside the event loop, so that the deadline is looked at.
constexpr auto kEventSlice = std::chrono::milliseconds(250);

struct Batch;

struct Flight {
    Batch* batch = nullptr;
    libusb_transfer* transfer = nullptr;
    bool submitted = false;
    std::atomic<bool> ended{false};
};

struct Batch {
    std::atomic<int> pending{0};
    // The completion flag libusb waits on. libusb reads it under its
    // event-waiter lock and completions run under its event lock, so no
    // wake-up is lost between threads; this side reads and writes it atomically.
    int completed = 0;

    void EndOne()
    {
        if (pending.fetch_sub(1, std::memory_order_acq_rel) == 1)
            std::atomic_ref<int>(completed).store(1, std::memory_order_release);
    }
    bool Done() { return std::atomic_ref<int>(completed).load(std::memory_order_acquire) != 0; }
};

// Runs inside whichever thread handles events: this one, another device's
// worker or the hot-plug pump.
void LIBUSB_CALL OnTransferEnded(libusb_transfer* transfer)
{
    auto* flight = static_cast<Flight*>(transfer->user_data);
    flight->ended.store(true, std::memory_order_release);
    flight->batch->EndOne();
}

UsbStatus StatusOfTransfer(libusb_transfer_status status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return UsbStatus::Ok;
    case LIBUSB_TRANSFER_TIMED_OUT:
    case LIBUSB_TRANSFER_CANCELLED: // only ever cancelled here, at the deadline
        return UsbStatus::Timeout;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return UsbStatus::NoDevice;
    case LIBUSB_TRANSFER_ERROR:
    case LIBUSB_TRANSFER_STALL:
    case LIBUSB_TRANSFER_OVERFLOW:
        break;
    }
    return UsbStatus::Error;
}

UsbStatus StatusOfSubmit(int result)
{
    return result == LIBUSB_ERROR_NO_DEVICE ? UsbStatus::NoDevice : UsbStatus::Error;
}

struct TransferFree {
    void operator()(libusb_transfer* transfer) const { libusb_free_transfer(transfer); }
};

} // namespace

void RunLibusbBulkBatch(libusb_device_handle* handle, std::span<LibusbBulk> batch, unsigned timeoutMs)
{
    Batch state;
    std::vector<Flight> flights(batch.size());
    std::vector<std::unique_ptr<libusb_transfer, TransferFree>> owned;
    owned.reserve(batch.size());

    for (std::size_t i = 0; i < batch.size(); ++i) {
        LibusbBulk& bulk = batch[i];
        Flight& flight = flights[i];
        flight.batch = &state;
        bulk.result = {UsbStatus::Error, 0};
        owned.emplace_back(libusb_alloc_transfer(0));
        flight.transfer = owned.back().get();
        if (flight.transfer != nullptr) {
            libusb_fill_bulk_transfer(flight.transfer, handle, bulk.endpoint, bulk.data, bulk.length,
                                      &OnTransferEnded, &flight, timeoutMs);
            state.pending.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // All counted before the first submit: a completion may run on another
    // thread before the next submit returns, and must not find the batch done.
    if (state.pending.load(std::memory_order_relaxed) == 0)
        state.completed = 1;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        Flight& flight = flights[i];
        if (flight.transfer == nullptr)
            continue;
        const int submitted = libusb_submit_transfer(flight.transfer);
        if (submitted == LIBUSB_SUCCESS) {
            flight.submitted = true;
        } else {
            batch[i].result = {StatusOfSubmit(submitted), 0};
            state.EndOne();
        }
    }

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs) + kCancelGrace;
    bool cancelled = false;
    while (!state.Done()) {
        const auto left = std::clamp(std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()),
                                     std::chrono::microseconds{1000}, std::chrono::microseconds(kEventSlice));
        timeval slice{0, static_cast<decltype(timeval::tv_usec)>(left.count())};
        const int handled = libusb_handle_events_timeout_completed(nullptr, &slice, &state.completed);
        if (state.Done())
            break;
        const bool failed = handled != LIBUSB_SUCCESS && handled != LIBUSB_ERROR_INTERRUPTED;
        if (!cancelled && (failed || Clock::now() >= deadline)) {
            // Take them back; their ends still come through event handling,
            // and only then may the buffers go.
            for (const Flight& flight : flights)
                if (flight.submitted && !flight.ended.load(std::memory_order_acquire))
                    libusb_cancel_transfer(flight.transfer);
            cancelled = true;
        }
        if (failed)
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // do not spin on a broken event source
    }

    for (std::size_t i = 0; i < batch.size(); ++i) {
        const Flight& flight = flights[i];
        if (flight.submitted)
            batch[i].result = {StatusOfTransfer(flight.transfer->status), flight.transfer->actual_length};
    }
}

} // namespace velm
