// SPDX-License-Identifier: Apache-2.0
#include "image/OutputNaming.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velm {
namespace {

using Path = std::filesystem::path;

// ChosenPath is the first of two steps between a dialog and the disk: it only adds the filter's
// extension and keeps the case. It adds .bin even to out.bin, and FilesFor, tested below,
// collapses the repeat and settles which files are written. S-record names are the exception,
// since several extensions mean the same format and the typed one must survive.
TEST(OutputNaming, TheChosenFilterAddsItsExtensionWhateverWasTyped)
{
    struct Case {
        Path typed;
        int filter;
        Path chosen;
    };
    const Case cases[] = {
        {"out", OutputNaming::kBinFilter, "out.bin"},
        {"out", OutputNaming::kHexFilter, "out.hex"},
        {"out.bin", OutputNaming::kBinFilter, "out.bin.bin"},
        {"out.hex", OutputNaming::kBinFilter, "out.hex.bin"},
        {"/Work/Out", OutputNaming::kHexFilter, "/Work/Out.hex"},
        {"out", OutputNaming::kSrecFilter, "out.srec"},
        {"out.s19", OutputNaming::kSrecFilter, "out.s19"}, // a typed S-record extension stays
        {"Out.MOT", OutputNaming::kSrecFilter, "Out.MOT"},
        {"out.hex", OutputNaming::kSrecFilter, "out.hex.srec"},
        {"out", -1, "out"}, // no filter chosen: nothing added
    };
    for (const auto& c : cases)
        EXPECT_EQ(OutputNaming::ChosenPath(c.typed, c.filter), c.chosen) << c.typed << " filter " << c.filter;
}

TEST(OutputNaming, FilesForAPath)
{
    struct Case {
        Path path;
        std::optional<Path> bin;
        std::optional<Path> hex;
    };
    // Only the last path component is lower-cased and searched for extensions. For
    // image.HEX.hex.Bin.bin the doubled .bin collapses first, giving image.hex.hex.bin for the
    // binary file; what remains without .bin is image.hex.hex, which collapses to image.hex for
    // the HEX file. Without a known extension no file results, and a name that is nothing but .bin
    // still counts as having one.
    const Case cases[] = {
        {"image.bin", "image.bin", {}},
        {"image.bin.bin", "image.bin", {}},
        {"IMAGE.Bin.BIN", "image.bin", {}},
        {"image.hex", {}, "image.hex"},
        {"image.hex.hex", {}, "image.hex"},
        {"Image.HEX", {}, "image.hex"},
        {"image.hex.bin", "image.hex.bin", "image.hex"},
        {"image.HEX.hex.Bin.bin", "image.hex.hex.bin", "image.hex"},
        {"image.bin.hex", {}, "image.bin.hex"},
        {"image", {}, {}},
        {"image.txt", {}, {}},
        {"My Dir/Sub.Dir/App.BIN", "My Dir/Sub.Dir/app.bin", {}},
        {"/Data.HEX/out.hex", {}, "/Data.HEX/out.hex"}, // a folder's extension is no file's
        {"/Data.BIN/", {}, {}},
        {"dir/.bin", "dir/.bin", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const OutputNaming::Files files = OutputNaming::FilesFor(c.path);
        EXPECT_EQ(files.bin, c.bin);
        EXPECT_EQ(files.hex, c.hex);
        EXPECT_EQ(files.srec, std::nullopt);
    }
}

TEST(OutputNaming, SrecordNamesGiveOneSrecordFile)
{
    // The extension is lower-cased but not turned into .srec, so the user finds the file under the
    // name typed. A .hex in front of it is part of the name here and asks for no second file.
    const std::pair<Path, Path> cases[] = {
        {"image.srec", "image.srec"}, {"Image.S19", "image.s19"}, {"image.s28", "image.s28"},
        {"image.S37", "image.s37"},   {"dir/App.Mot", "dir/app.mot"}, {"image.hex.srec", "image.hex.srec"},
    };
    for (const auto& [path, srec] : cases) {
        SCOPED_TRACE(path.string());
        const OutputNaming::Files files = OutputNaming::FilesFor(path);
        EXPECT_EQ(files.srec, srec);
        EXPECT_EQ(files.bin, std::nullopt);
        EXPECT_EQ(files.hex, std::nullopt);
    }
    // The extension must be the last one of the file name itself: neither one further in nor one
    // on a folder counts.
    EXPECT_FALSE(OutputNaming::FilesFor("image.srec.bin").srec);
    EXPECT_FALSE(OutputNaming::FilesFor("/data.srec/image").srec);
}

// Windows paths: a backslash or a drive's colon ends a folder there, while on
// POSIX both are ordinary characters of a file name, so the whole text is the
// name and is lower-cased.
TEST(OutputNaming, WindowsPathsKeepTheirFoldersOnWindowsOnly)
{
    // A null pointer means that no file of that kind is expected.
    struct Case {
        const char* path;
        const char* windowsBin;
        const char* windowsHex;
        const char* posixBin;
        const char* posixHex;
    };
    // In D:/Mixed\Dir.X/IMG.bin the forward slash ends a folder on both systems, so only the part
    // after it is lower-cased on either. With a backslash at the end there is no file name on
    // Windows, while on POSIX the name ends in a backslash and not in .hex, so both give nothing.
    const Case cases[] = {
        {R"(C:\Work\App.HEX)", nullptr, R"(C:\Work\app.hex)", nullptr, R"(c:\work\app.hex)"},
        {R"(C:\Data.HEX\Out.Bin.BIN)", R"(C:\Data.HEX\out.bin)", nullptr, R"(c:\data.hex\out.bin)", nullptr},
        {R"(C:\Data.BIN\Out)", nullptr, nullptr, nullptr, nullptr}, // a folder's extension is no file's
        {R"(C:App.Hex.BIN)", R"(C:app.hex.bin)", R"(C:app.hex)", R"(c:app.hex.bin)", R"(c:app.hex)"},
        {R"(\\Server\Share\Dump.HEX)", nullptr, R"(\\Server\Share\dump.hex)", nullptr,
         R"(\\server\share\dump.hex)"},
        {R"(D:/Mixed\Dir.X/IMG.bin)", R"(D:/Mixed\Dir.X/img.bin)", nullptr, R"(D:/Mixed\Dir.X/img.bin)", nullptr},
        {R"(C:\Out.hex\)", nullptr, nullptr, nullptr, nullptr},
    };
#ifdef _WIN32
    constexpr bool kWindows = true;
#else
    constexpr bool kWindows = false;
#endif
    // Turns a null pointer into an empty optional first, since a path must not be built from one.
    const auto expected = [](const char* text) { return text ? std::optional<Path>(text) : std::nullopt; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const OutputNaming::Files files = OutputNaming::FilesFor(c.path);
        // Compared as text: a path compares by its parts, and on POSIX the
        // whole text is one part.
        const auto text = [](const std::optional<Path>& p) {
            return p ? std::optional<std::string>(p->string()) : std::nullopt;
        };
        EXPECT_EQ(text(files.bin), text(expected(kWindows ? c.windowsBin : c.posixBin)));
        EXPECT_EQ(text(files.hex), text(expected(kWindows ? c.windowsHex : c.posixHex)));
    }
    // The HEX name keeps the case of the file name and of the folders alike.
    EXPECT_EQ(OutputNaming::HexFileFor(R"(C:\Out.HEX.hex)").string(), R"(C:\Out.hex)");
    // The result is the same on both systems: the text does not end in .hex however it is split,
    // so the extension is added and the one on A.hex stays.
    EXPECT_EQ(OutputNaming::HexFileFor(R"(C:\A.hex\b)").string(), R"(C:\A.hex\b.hex)");
    EXPECT_EQ(OutputNaming::HexFileFor(R"(C:Out.Hex)").string(), R"(C:Out.hex)");
}

// HexFileFor always gives a name, unlike FilesFor, which gives none for an unknown extension.
// Trailing .hex extensions in any case are replaced by a single lower-case one, while .bin is kept
// as part of the name.
TEST(OutputNaming, HexFileNameCollapsesItsExtensionAndKeepsItsCase)
{
    EXPECT_EQ(OutputNaming::HexFileFor("Out"), Path("Out.hex"));
    EXPECT_EQ(OutputNaming::HexFileFor("Out.HEX"), Path("Out.hex"));
    EXPECT_EQ(OutputNaming::HexFileFor("Out.Hex.hex"), Path("Out.hex"));
    EXPECT_EQ(OutputNaming::HexFileFor("Out.bin"), Path("Out.bin.hex"));
    EXPECT_EQ(OutputNaming::HexFileFor("A.hex/b"), Path("A.hex/b.hex"));
}

} // namespace
} // namespace velm
