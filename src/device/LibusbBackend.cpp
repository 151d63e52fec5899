// SPDX-License-Identifier: Apache-2.0
#include "device/LibusbBackend.h"

#include "device/LibusbTransfers.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <thread>

namespace velm {

namespace {

// One reference on libusb's default context. Shared by the backend, its device
// references and its open handles, so that whichever goes last ends the context
// and no device is unreferenced after libusb_exit.
class DefaultContext {
public:
    DefaultContext() : started_(libusb_init(nullptr) == LIBUSB_SUCCESS) {}
    ~DefaultContext()
    {
        if (started_)
            libusb_exit(nullptr);
    }
    DefaultContext(const DefaultContext&) = delete;
    DefaultContext& operator=(const DefaultContext&) = delete;

    bool Started() const { return started_; }

private:
    bool started_;
};

class LibusbDeviceRef final : public UsbDeviceRef {
public:
    LibusbDeviceRef(std::shared_ptr<DefaultContext> context, libusb_device* device, std::uint16_t vendorId,
                    std::uint16_t productId)
        : context_(std::move(context)), device_(libusb_ref_device(device)), vendorId_(vendorId),
          productId_(productId), portPath_(PortPathOf(device))
    {
    }
    ~LibusbDeviceRef() override { libusb_unref_device(device_); }
    LibusbDeviceRef(const LibusbDeviceRef&) = delete;
    LibusbDeviceRef& operator=(const LibusbDeviceRef&) = delete;

    std::uint16_t VendorId() const override { return vendorId_; }
    std::uint16_t ProductId() const override { return productId_; }
    std::string PortPath() const override { return portPath_; }
    libusb_device* Device() const { return device_; }

private:
    // "bus-port.port…"; only the bus number when the ports are unknown.
    static std::string PortPathOf(libusb_device* device)
    {
        std::string path = std::to_string(libusb_get_bus_number(device));
        std::uint8_t ports[8] = {}; // USB allows at most 7 tiers of hubs
        const int depth = libusb_get_port_numbers(device, ports, static_cast<int>(sizeof ports));
        for (int i = 0; i < depth; ++i) {
            path += i == 0 ? '-' : '.';
            path += std::to_string(ports[i]);
        }
        return path;
    }

    std::shared_ptr<DefaultContext> context_; // declared first: released last
    libusb_device* device_;
    std::uint16_t vendorId_;
    std::uint16_t productId_;
    std::string portPath_;
};

// ClaimInterface hands libusb's codes through: the seam's names must be them.
static_assert(kUsbClaimGone == LIBUSB_ERROR_NO_DEVICE && kUsbClaimNoInterface == LIBUSB_ERROR_NOT_FOUND &&
              kUsbClaimBusy == LIBUSB_ERROR_BUSY);

UsbOpenError OpenErrorOf(int libusbError)
{
    switch (libusbError) {
    case LIBUSB_ERROR_NO_DEVICE:
        return UsbOpenError::Gone;
    case LIBUSB_ERROR_ACCESS:
        return UsbOpenError::NoPermission;
    case LIBUSB_ERROR_BUSY:
        return UsbOpenError::Busy;
#ifdef _WIN32
    case LIBUSB_ERROR_NOT_FOUND: // what some Windows builds say for a device with no driver at all
#endif
    case LIBUSB_ERROR_NOT_SUPPORTED: // Windows: no WinUSB (or other usable) driver bound
        return UsbOpenError::NoDriver;
    default:
        return UsbOpenError::Other;
    }
}

class LibusbHandle final : public UsbHandle {
public:
    LibusbHandle(std::shared_ptr<DefaultContext> context, libusb_device_handle* handle)
        : context_(std::move(context)), handle_(handle)
    {
    }
    ~LibusbHandle() override { libusb_close(handle_); }
    LibusbHandle(const LibusbHandle&) = delete;
    LibusbHandle& operator=(const LibusbHandle&) = delete;

    int ClaimInterface(int number) override
    {
        if (gone_)
            return LIBUSB_ERROR_NO_DEVICE;
        const int result = libusb_claim_interface(handle_, number);
        if (result == LIBUSB_ERROR_NO_DEVICE)
            gone_ = true;
        return result;
    }

    void ReleaseInterface(int number) override
    {
        // Also after an unplug, so that libusb's own record of claims stays right;
        // its error is of no interest then.
        libusb_release_interface(handle_, number);
    }

    UsbTransferResult BulkTransfer(std::uint8_t endpoint, std::uint8_t* data, int length,
                                   unsigned timeoutMs) override
    {
        if (length < 0 || (data == nullptr && length > 0))
            return {UsbStatus::Error, 0};
        // A device that left the bus never comes back on this handle, whatever
        // the library would say about a later submit.
        if (gone_)
            return {UsbStatus::NoDevice, 0};
        LibusbBulk bulk[1] = {{endpoint, data, length, {}}};
        Run(bulk, timeoutMs);
        return bulk[0].result;
    }

    UsbExchangeResult Exchange(std::uint8_t outEndpoint, const std::uint8_t* outData, int outLength,
                               std::uint8_t inEndpoint, std::uint8_t* inData, int inLength,
                               unsigned timeoutMs) override
    {
        if (outLength < 0 || (outData == nullptr && outLength > 0) || inLength < 0 ||
            (inData == nullptr && inLength > 0))
            return {{UsbStatus::Error, 0}, {UsbStatus::Error, 0}};
        if (gone_)
            return {{UsbStatus::NoDevice, 0}, {UsbStatus::NoDevice, 0}};
        // libusb never writes to an OUT buffer; its fill call takes one pointer type for both.
        LibusbBulk pair[2] = {{outEndpoint, const_cast<std::uint8_t*>(outData), outLength, {}},
                              {inEndpoint, inData, inLength, {}}};
        Run(pair, timeoutMs);
        return {pair[0].result, pair[1].result};
    }

private:
    void Run(std::span<LibusbBulk> batch, unsigned timeoutMs)
    {
        // libusb reads a timeout of 0 as "wait for ever"; the seam promises a bound.
        RunLibusbBulkBatch(handle_, batch, std::max(timeoutMs, 1u));
        for (const LibusbBulk& bulk : batch)
            if (bulk.result.status == UsbStatus::NoDevice)
                gone_ = true;
    }

    std::shared_ptr<DefaultContext> context_; // declared first: released last
    libusb_device_handle* handle_;
    bool gone_ = false; // a handle is used by one thread at a time
};

} // namespace

struct LibusbBackend::Impl {
    std::shared_ptr<DefaultContext> context = std::make_shared<DefaultContext>();
    bool hotplug = context->Started() && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0;

    std::mutex listenersMutex; // listeners, nextId
    std::map<int, std::function<void()>> listeners;
    int nextId = 1;

    // Held while listeners run, so that a removed listener is never called
    // after RemoveChangeListener returned.
    std::mutex dispatchMutex;

    // Starting and stopping the event thread; never taken on that thread.
    std::mutex pumpMutex;
    std::thread pump;
    std::atomic<std::thread::id> pumpId{};
    std::atomic<bool> stopPump{false};
    bool registered = false;
    libusb_hotplug_callback_handle callback = 0;

    bool OnPumpThread() const { return pumpId.load() == std::this_thread::get_id(); }

    static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device*, libusb_hotplug_event, void* user)
    {
        // Runs inside libusb's event handling: no I/O here, only the notice.
        static_cast<Impl*>(user)->Notify();
        return 0; // stay registered
    }

    void Notify()
    {
        std::lock_guard dispatch(dispatchMutex);
        std::vector<std::function<void()>> copy;
        {
            std::lock_guard lock(listenersMutex);
            for (const auto& [id, listener] : listeners)
                copy.push_back(listener);
        }
        for (const auto& listener : copy)
            listener();
    }

    void PumpEvents()
    {
        while (!stopPump.load()) {
            // Deregistering the callback wakes this call, so stopping never
            // waits for the whole interval.
            timeval interval{0, 500000};
            const int result = libusb_handle_events_timeout_completed(nullptr, &interval, nullptr);
            if (result != LIBUSB_SUCCESS && result != LIBUSB_ERROR_INTERRUPTED)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Caller holds pumpMutex.
    void StartPump()
    {
        if (registered || !hotplug)
            return;
        const int result = libusb_hotplug_register_callback(
            nullptr, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, 0,
            LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &Impl::OnHotplug,
            this, &callback);
        if (result != LIBUSB_SUCCESS)
            return;
        stopPump.store(false);
        try {
            pump = std::thread([this] {
                // Known before the first callback can run on this thread.
                pumpId.store(std::this_thread::get_id());
                PumpEvents();
            });
        } catch (const std::system_error&) {
            // No thread, no notices: the caller sees the same as without hot-plug.
            libusb_hotplug_deregister_callback(nullptr, callback);
            return;
        }
        registered = true;
    }

    // Caller holds pumpMutex.
    void StopPump()
    {
        if (!registered)
            return;
        stopPump.store(true);
        libusb_hotplug_deregister_callback(nullptr, callback);
        pump.join();
        pumpId.store(std::thread::id{});
        registered = false;
    }
};

LibusbBackend::LibusbBackend() : impl_(std::make_unique<Impl>()) {}

LibusbBackend::~LibusbBackend()
{
    std::lock_guard pump(impl_->pumpMutex);
    impl_->StopPump();
}

bool LibusbBackend::GetDeviceList(UsbDeviceList& out)
{
    out.clear();
    if (!impl_->context->Started())
        return false;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(nullptr, &list);
    if (count < 0)
        return false;
    out.reserve(static_cast<std::size_t>(count));
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS)
            continue;
        out.push_back(std::make_shared<LibusbDeviceRef>(impl_->context, list[i], descriptor.idVendor,
                                                        descriptor.idProduct));
    }
    libusb_free_device_list(list, 1);
    return true;
}

std::unique_ptr<UsbHandle> LibusbBackend::OpenDevice(const UsbDeviceRef& device, UsbOpenError& cause)
{
    cause = UsbOpenError::Other;
    const auto* ours = dynamic_cast<const LibusbDeviceRef*>(&device);
    if (ours == nullptr || !impl_->context->Started())
        return nullptr;
    libusb_device_handle* handle = nullptr;
    const int result = libusb_open(ours->Device(), &handle);
    if (result != LIBUSB_SUCCESS || handle == nullptr) {
        cause = OpenErrorOf(result);
        return nullptr;
    }
    cause = UsbOpenError::None;
    return std::make_unique<LibusbHandle>(impl_->context, handle);
}

int LibusbBackend::AddChangeListener(std::function<void()> listener)
{
    int id = 0;
    {
        std::lock_guard lock(impl_->listenersMutex);
        id = impl_->nextId++;
        impl_->listeners.emplace(id, std::move(listener));
    }
    // From inside a listener the pump is running already.
    if (!impl_->OnPumpThread()) {
        std::lock_guard pump(impl_->pumpMutex);
        impl_->StartPump();
    }
    return id;
}

void LibusbBackend::RemoveChangeListener(int id)
{
    if (impl_->OnPumpThread()) {
        // Called by a listener: the dispatch lock is ours already, and the
        // thread cannot stop itself; the next removal or the destructor does.
        std::lock_guard lock(impl_->listenersMutex);
        impl_->listeners.erase(id);
        return;
    }
    std::lock_guard pump(impl_->pumpMutex);
    bool none = false;
    {
        std::lock_guard dispatch(impl_->dispatchMutex);
        std::lock_guard lock(impl_->listenersMutex);
        impl_->listeners.erase(id);
        none = impl_->listeners.empty();
    }
    if (none)
        impl_->StopPump();
}

bool LibusbBackend::HasChangeNotices() const { return impl_->hotplug; }

} // namespace velm
