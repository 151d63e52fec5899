// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/Command.h"

#include <string>

namespace velm {
class Platform;
struct ProgrammingContext;
} // namespace velm

namespace velm::cli {

// The image formats a command reads, for the help of its IMAGE.
inline constexpr const char* kImageFormatsHelp =
    "Intel HEX (.hex), ELF (.elf, .axf, .out), S-records (.srec, .s19, .s28, .s37, .mot), or binary (.bin, placed "
    "by --address)";

// LoadImageFile for a command: the log goes to stdout as always, and a
// refusal's lines ("Open %s fail." and its cause) are repeated on stderr, so
// that a script that keeps only stderr still learns why. `path` is the
// user's UTF-8 text.
bool LoadCommandImage(ProgrammingContext& context, Platform& platform, std::ostream& err, const std::string& path);

} // namespace velm::cli
