// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <optional>

namespace velm {

// The names under which exported images are written.
class OutputNaming {
public:
    // Save-dialog filters, in the dialog's order.
    static constexpr int kBinFilter = 0;
    static constexpr int kHexFilter = 1;
    static constexpr int kSrecFilter = 2;

    // The path a save-dialog answer stands for: the chosen filter's extension
    // is appended whatever was typed, so "image.bin" with the BIN filter is
    // "image.bin.bin" here (the doubling collapses in FilesFor). The S-record
    // filter keeps a typed S-record extension (.srec, .s19, .s28, .s37,
    // .mot) and appends ".srec" to any other name.
    static std::filesystem::path ChosenPath(const std::filesystem::path& typed, int filterIndex);

    // The files written for a path. Its file name is lower-cased (folders keep
    // their case); a name ending in ".bin" gives a raw file with its ".bin"
    // extensions collapsed to one; a name that, without them, ends in ".hex"
    // gives a HEX file too (so "image.hex.bin" gives both). No file for any
    // other name. A name ending in an S-record extension gives an S-record
    // file under that name.
    struct Files {
        std::optional<std::filesystem::path> bin;
        std::optional<std::filesystem::path> hex;
        std::optional<std::filesystem::path> srec = {};
    };
    static Files FilesFor(const std::filesystem::path& path);

    // The HEX file written for path: its ".hex" extensions, in any case,
    // replaced by one ".hex". The name keeps its case.
    static std::filesystem::path HexFileFor(const std::filesystem::path& path);

    // True when the file name ends in an S-record extension, in any case.
    static bool IsSrecName(const std::filesystem::path& path);
};

} // namespace velm
