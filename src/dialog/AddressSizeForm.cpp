// SPDX-License-Identifier: Apache-2.0
#include "dialog/AddressSizeForm.h"

#include "image/AddressSizeText.h"

namespace velm::dialog {

// Converts between numbers and the editable texts; Address and Size parse the current text on each
// call, so they follow whatever the view last wrote back.
AddressSizeForm::AddressSizeForm(std::uint32_t address, std::uint32_t size)
    : addressText(AddressSizeText(address))
    , sizeText(AddressSizeText(size))
{
}

std::uint32_t AddressSizeForm::Address() const
{
    return AddressSizeTextToNumber(addressText);
}

std::uint32_t AddressSizeForm::Size() const
{
    return AddressSizeTextToNumber(sizeText);
}

} // namespace velm::dialog
