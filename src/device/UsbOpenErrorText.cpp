// SPDX-License-Identifier: Apache-2.0
#include "device/UsbOpenErrorText.h"

namespace velm {

// Words the outcome of an attempt to open a device for three uses: a short state, an instruction
// for the user and a full log line. Each function is a separate switch over the same causes and
// returns a view of a string literal, so nothing is allocated and the result never expires. The
// switches have no default, which lets a compiler that checks enum switches point out a newly
// added cause.
std::string_view UsbOpenStateName(UsbOpenError cause)
{
    switch (cause) {
    case UsbOpenError::None:
        return "ready";
    case UsbOpenError::Gone:
        return "gone";
    case UsbOpenError::NoPermission:
        return "no permission";
    case UsbOpenError::Busy:
        return "busy";
    case UsbOpenError::NoDriver:
        return "no driver";
    case UsbOpenError::Other:
        break;
    }
    // Reached by Other and by a value outside the enumerators, so a caller has a state to show in
    // every case.
    return "cannot open";
}

// The wording is repeated inside UsbOpenCauseLine's sentences, so a changed path, command or ID
// has to be edited in both.
std::string_view UsbOpenFix(UsbOpenError cause)
{
    switch (cause) {
    case UsbOpenError::NoPermission:
        return "install the udev rule 60-velm.rules (the Debian package puts it in /usr/lib/udev/rules.d/; "
               "by hand: copy packaging/60-velm.rules to /etc/udev/rules.d/, run "
               "\"udevadm control --reload-rules\" and plug the board in again)";
    case UsbOpenError::Busy:
        return "close the program that holds it";
    case UsbOpenError::NoDriver:
        return "bind the WinUSB driver to the device with vendor ID 0xFFFF";
    case UsbOpenError::Gone:
        return "plug the board in again";
    case UsbOpenError::None:
    case UsbOpenError::Other:
        break;
    }
    // An empty view means there is no advice; callers can test for it before printing.
    return {};
}

std::string_view UsbOpenCauseLine(UsbOpenError cause)
{
    switch (cause) {
    case UsbOpenError::NoPermission:
        return "No permission to open the device: install the udev rule 60-velm.rules (the Debian package puts "
               "it in /usr/lib/udev/rules.d/; by hand: copy packaging/60-velm.rules to /etc/udev/rules.d/, run "
               "\"udevadm control --reload-rules\" and plug the board in again).";
    case UsbOpenError::Busy:
        return "The device is busy: another program holds it. Close that program and try again.";
    case UsbOpenError::NoDriver:
        return "The device has no usable driver: bind the WinUSB driver to the device with vendor ID 0xFFFF.";
    case UsbOpenError::Gone:
        return "The device left the bus before it could be opened: plug the board in again.";
    case UsbOpenError::None:
    case UsbOpenError::Other:
        break;
    }
    return {};
}

} // namespace velm
