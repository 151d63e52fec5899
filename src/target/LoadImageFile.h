#pragma once

#include <filesystem>

namespace velm {

class Platform;
struct ProgrammingContext;

// Loads an image file into the context's image buffer and places it: a raw
// file, or a HEX file without an address, is offered in the address-and-size
// dialog; the size is rounded up to whole sectors; imageOffset moves to the
// first programmed word; the checksum is taken; the result is logged and the
// path stored as the "FileName" setting. On failure it logs
// "Open %s fail." (plus a line naming the cause where there is one), leaves
// an empty image and returns false; the setting keeps the previous path.
bool LoadImageFile(ProgrammingContext& context, Platform& platform, const std::filesystem::path& path);

} // namespace velm
