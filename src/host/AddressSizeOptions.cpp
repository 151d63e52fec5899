// SPDX-License-Identifier: Apache-2.0
#include "host/AddressSizeOptions.h"

#include "image/NumberText.h"

#include <tuple>

namespace velm::host {

// Turns two optional texts into optional numbers, address before size. The first text that does
// not parse ends the call, so with two bad texts the error names --address.
std::optional<AddressSizeAnswers> ParseAddressSizeOptions(const std::optional<std::string>& address,
                                                          const std::optional<std::string>& size,
                                                          std::string& error)
{
    AddressSizeAnswers answers;
    // Pointers in the tuples let one loop body read either text and write to its own answer.
    for (const auto& [text, name, into] :
         {std::tuple{&address, "--address", &answers.address}, std::tuple{&size, "--size", &answers.size}}) {
        // This skips unset texts only; a set but empty one still reaches the parser.
        if (!*text)
            continue;
        const auto value = ParseNumberText(**text);
        if (!value) {
            error = std::string(name) + " needs a 32-bit number (0x hex or decimal): " + **text;
            return std::nullopt;
        }
        *into = *value;
    }
    return answers;
}

} // namespace velm::host
