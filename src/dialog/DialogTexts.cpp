// SPDX-License-Identifier: Apache-2.0
#include "dialog/DialogTexts.h"

namespace velm::dialog::texts {

// Builds the texts that have a variable part, turning each string_view into a std::string first
// because a literal cannot be added to a string_view.
std::string WindowTitle()
{
    return "Velm Dfu Tool V" + std::string(kVersion);
}

std::string AboutNameLine()
{
    return "VelmVovOvav, Version " + std::string(kVersion);
}

std::string OptionBytesNotApplied(std::string_view edited, std::string_view selected)
{
    return "The option bytes of " + std::string(edited) + " were not applied: " + std::string(selected)
        + " is selected now.";
}

} // namespace velm::dialog::texts
