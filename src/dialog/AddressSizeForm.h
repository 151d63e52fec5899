// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>

namespace velm::dialog {

// What the "Set addr and size:" dialog shows and reads: two hexadecimal
// texts that come in as the proposal and go out as the user left them. A view
// shows the texts, lets the user edit them, and on OK writes them back here;
// on Cancel it leaves them alone.
class AddressSizeForm {
public:
    AddressSizeForm(std::uint32_t address, std::uint32_t size);

    std::string addressText;
    std::string sizeText;

    // The texts as OK reads them.
    std::uint32_t Address() const;
    std::uint32_t Size() const;
};

} // namespace velm::dialog
