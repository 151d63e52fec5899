// SPDX-License-Identifier: Apache-2.0
#include "WebUsbBackend.h"

#include <emscripten.h>

#include <cstdlib>
#include <string>

namespace {

// Status numbers shared with usb.js.
velm::UsbStatus StatusOf(int code)
{
    // A number outside 0 to 2 counts as a plain error.
    switch (code) {
    case 0:
        return velm::UsbStatus::Ok;
    case 1:
        return velm::UsbStatus::Timeout;
    case 2:
        return velm::UsbStatus::NoDevice;
    default:
        return velm::UsbStatus::Error;
    }
}

// Takes the cause as a positive number; OpenDevice() negates the failed result first, so -2 from
// the page arrives as 2 and becomes NoPermission.
velm::UsbOpenError OpenErrorOf(int code)
{
    switch (code) {
    case 1:
        return velm::UsbOpenError::Gone;
    case 2:
        return velm::UsbOpenError::NoPermission;
    case 3:
        return velm::UsbOpenError::Busy;
    default:
        return velm::UsbOpenError::Other;
    }
}

} // namespace

// clang-format off
EM_ASYNC_JS(int, velm_usb_list, (), { return await Module.velmUsb.list(); });
// Synchronous, like the vendor and product lookups: these read what the awaited velm_usb_list()
// call has gathered.
EM_JS(int, velm_usb_listed_id, (int position), { return Module.velmUsb.listedId(position); });
EM_JS(int, velm_usb_vendor, (int id), { return Module.velmUsb.device(id).vendorId; });
EM_JS(int, velm_usb_product, (int id), { return Module.velmUsb.device(id).productId; });
// A positive result is a handle; zero or below means failure, with the cause negated.
EM_ASYNC_JS(int, velm_usb_open, (int id), { return await Module.velmUsb.open(id); });
EM_ASYNC_JS(int, velm_usb_claim, (int handle, int number), { return await Module.velmUsb.claim(handle, number); });
EM_ASYNC_JS(void, velm_usb_release, (int handle, int number), { await Module.velmUsb.release(handle, number); });
EM_ASYNC_JS(void, velm_usb_close, (int handle), { await Module.velmUsb.close(handle); });
// The transfers suspend the core through ASYNCIFY directly (listed in
// ASYNCIFY_IMPORTS by the build): an async function's promises per transfer
// cost more than the transfer.
EM_JS(int, velm_usb_transfer, (int handle, int endpoint, std::uint8_t* data, int length, unsigned timeout, int* results), {
    return Asyncify.handleSleep((wakeUp) => Module.velmUsb.transfer(handle, endpoint, data, length, timeout, results, wakeUp));
});
// One suspension covers both the OUT and the IN transfer. The buffers and results are addresses in
// the module's memory, so they must stay valid until wakeUp resumes the core.
EM_JS(int, velm_usb_exchange, (int handle, int outEndpoint, const std::uint8_t* outData, int outLength,
                               int inEndpoint, std::uint8_t* inData, int inLength, unsigned timeout, int* results), {
    return Asyncify.handleSleep((wakeUp) => Module.velmUsb.exchange(handle, outEndpoint, outData, outLength, inEndpoint,
                                                                    inData, inLength, timeout, results, wakeUp));
});
// clang-format on

namespace velm::web {
namespace {

// A snapshot taken while listing: vendor and product are copied in, so asking for them needs no
// call into the page. It holds no open handle.
class WebDeviceRef : public UsbDeviceRef {
public:
    WebDeviceRef(int id, std::uint16_t vendor, std::uint16_t product)
        : id_(id), vendor_(vendor), product_(product)
    {
    }
    std::uint16_t VendorId() const override { return vendor_; }
    std::uint16_t ProductId() const override { return product_; }
    // WebUSB tells no port; the page's own number stands for it, so a board
    // that re-enumerates gets a new one, as a device unplugged would.
    std::string PortPath() const override { return "web-" + std::to_string(id_); }
    // The number velm_usb_open() expects; OpenDevice() reaches it by casting back to this type.
    int Id() const { return id_; }

private:
    int id_;
    std::uint16_t vendor_;
    std::uint16_t product_;
};

// Owns one open handle of the page and closes it on destruction, so a handle number must be given
// to a single WebHandle.
class WebHandle : public UsbHandle {
public:
    explicit WebHandle(int handle) : handle_(handle) {}
    // Closing awaits a promise, so destroying the object suspends the core until the page has
    // finished.
    ~WebHandle() override { velm_usb_close(handle_); }

    int ClaimInterface(int number) override { return velm_usb_claim(handle_, number); }
    void ReleaseInterface(int number) override { velm_usb_release(handle_, number); }

    UsbTransferResult BulkTransfer(std::uint8_t endpoint, std::uint8_t* data, int length,
                                   unsigned timeoutMs) override
    {
        // Checked here: usb.js would read or write the module's memory at
        // whatever the pointer says.
        if (data == nullptr || length < 0)
            return {UsbStatus::Error, 0};
        int results[2] = {}; // status, count moved
        velm_usb_transfer(handle_, endpoint, data, length, timeoutMs, results);
        // The count is passed on whatever the status: {1, 12} becomes Timeout with 12 bytes moved.
        return {StatusOf(results[0]), results[1]};
    }

    UsbExchangeResult Exchange(std::uint8_t outEndpoint, const std::uint8_t* outData, int outLength,
                               std::uint8_t inEndpoint, std::uint8_t* inData, int inLength,
                               unsigned timeoutMs) override
    {
        // Null buffers or negative lengths must not reach the page, so the base class handles
        // them. A length of zero with a valid pointer still goes through.
        if (outData == nullptr || outLength < 0 || inData == nullptr || inLength < 0)
            return UsbHandle::Exchange(outEndpoint, outData, outLength, inEndpoint, inData, inLength, timeoutMs);
        // Two pairs of status and count, OUT first and then IN: {0, 64, 1, 0} means 64 bytes sent
        // and a timeout while reading.
        int results[4] = {};
        velm_usb_exchange(handle_, outEndpoint, outData, outLength, inEndpoint, inData, inLength, timeoutMs,
                          results);
        return {{StatusOf(results[0]), results[1]}, {StatusOf(results[2]), results[3]}};
    }

private:
    int handle_;
};

} // namespace

// A negative count reports failure and leaves out empty; a count of zero is success with no
// devices.
bool WebUsbBackend::GetDeviceList(UsbDeviceList& out)
{
    out.clear();
    const int count = velm_usb_list();
    if (count < 0)
        return false;
    // Nothing in this loop suspends, so no other page event can run between reading an id and its
    // vendor and product.
    for (int position = 0; position < count; ++position) {
        const int id = velm_usb_listed_id(position);
        out.push_back(std::make_shared<WebDeviceRef>(id, static_cast<std::uint16_t>(velm_usb_vendor(id)),
                                                     static_cast<std::uint16_t>(velm_usb_product(id))));
    }
    return true;
}

std::unique_ptr<UsbHandle> WebUsbBackend::OpenDevice(const UsbDeviceRef& device, UsbOpenError& cause)
{
    // Only a reference created by this backend carries a page id; another kind is refused before
    // the page is asked.
    const auto* ref = dynamic_cast<const WebDeviceRef*>(&device);
    if (ref == nullptr) {
        cause = UsbOpenError::Other;
        return nullptr;
    }
    const int handle = velm_usb_open(ref->Id());
    // Zero is no handle either and maps to Other, while -3 maps to Busy.
    if (handle <= 0) {
        cause = OpenErrorOf(-handle);
        return nullptr;
    }
    cause = UsbOpenError::None;
    return std::make_unique<WebHandle>(handle);
}

int WebUsbBackend::AddChangeListener(std::function<void()> listener)
{
    // Ids come from a counter rather than the container's size, so removing a listener does not
    // free its id for the next one.
    const int id = nextListener_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void WebUsbBackend::RemoveChangeListener(int id)
{
    listeners_.erase(id);
}

void WebUsbBackend::NotifyChange()
{
    // Iterates over a copy, because a listener may add or remove listeners and that would disturb
    // a loop over listeners_ itself. One removed during the round is therefore still called if its
    // turn has yet to come, and one added waits for the next change.
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners)
        listener();
}

} // namespace velm::web
