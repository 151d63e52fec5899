// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velm {

class Platform;
struct ProgrammingContext;

// Loads an image file into the context's image buffer and places it: a raw
// file, or a HEX file without an address, is offered in the address-and-size
// dialog; the size is rounded up to whole sectors; imageOffset moves to the
// first programmed word; the checksum is taken; the result is logged and the
// path stored as the "FileName" setting. context.segments receives the buffer
// indexes the file defines, moved and clipped with the data by the dialog.
//
// A file is refused when it cannot be read, when it holds no data (an empty
// file, HEX without data records, an unknown extension), or when the dialog's
// address is not on a 256-byte page or the data does not fit the buffer. A
// refusal logs "Open %s fail." and one line naming the cause, leaves an empty
// image with no segments and returns false; the setting keeps the previous
// path. When refusal is given it receives those two lines as well.
bool LoadImageFile(ProgrammingContext& context, Platform& platform, const std::filesystem::path& path,
                   std::vector<std::string>* refusal = nullptr);

} // namespace velm
