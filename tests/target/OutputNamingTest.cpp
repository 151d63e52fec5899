/*
 * Checks how the path typed in a save dialog becomes output file names. ChosenPath adds the
 * extension of the selected filter, FilesFor derives which BIN and HEX files a path stands for,
 * and HexFileFor gives the HEX name for a path. Extensions are recognised in upper and lower case,
 * and repeated ones collapse.
 */
#include "target/OutputNaming.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velm {
namespace {

using Path = std::filesystem::path;

// The extension is added even when it is already there, giving out.bin.bin; FilesFor is what
// reduces such a run to one.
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
    }
}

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
