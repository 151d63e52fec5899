// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velm::host {

// The answers to the address dialog as a front end takes them from its
// options (`--address`, `--size`): unset means "keep the proposal".
struct AddressSizeAnswers {
    std::optional<std::uint32_t> address;
    std::optional<std::uint32_t> size;
};

// Reads both texts as 32-bit numbers ("0x" and hex digits, or decimal). An
// unset text leaves its answer unset. A text that does not parse gives
// nullopt and one line in `error` that names the option and repeats the text,
// e.g. "--size needs a 32-bit number (0x hex or decimal): 12k".
std::optional<AddressSizeAnswers> ParseAddressSizeOptions(const std::optional<std::string>& address,
                                                          const std::optional<std::string>& size,
                                                          std::string& error);

} // namespace velm::host
