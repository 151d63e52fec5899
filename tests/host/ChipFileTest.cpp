// SPDX-License-Identifier: Apache-2.0
#include "host/BackendFactory.h"
#include "host/ChipFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace velm::test {
namespace {

namespace fs = std::filesystem;
using host::MakeSimBus;

// Checks simulated chips that are kept in a file: what a new file contains, that flash, protection
// and UID survive into the next bus, that a file has one holder at a time, and that a damaged or
// foreign file is refused untouched. Each test works in its own folder, creates a bus from a text
// that names model and file, and inspects the raw bytes beside the chip's own view. A bus has to
// be gone before the same file can be opened again.
class ChipFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("velm-chipfile-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an earlier run left behind if it ended before its teardown; an old chip file
        // would otherwise be loaded instead of made afresh.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::vector<std::uint8_t> ReadAll(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void WriteAll(const fs::path& path, const std::vector<std::uint8_t>& bytes)
    {
        // The contents are replaced whole, so a shortened file keeps no tail from the case before
        // it.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    fs::path dir_;
};

// A session as a host has one: open, claim, release, close. Its end writes the file.
void EndSession(UsbBackend& bus)
{
    UsbDeviceList list;
    ASSERT_TRUE(bus.GetDeviceList(list));
    ASSERT_FALSE(list.empty());
    auto handle = bus.Open(*list.front());
    ASSERT_TRUE(handle);
    // A failed assertion leaves only this helper, not the calling test. The handle closes when it
    // goes out of scope at the end.
    ASSERT_EQ(handle->ClaimInterface(0), 0);
    handle->ReleaseInterface(0);
}

TEST_F(ChipFileTest, AChipKeptInAFileComesBackInTheNextBus)
{
    const fs::path file = dir_ / "a.chip";
    const std::string item = "velma100#7@" + file.string(); // any case, a seed, a file
    // Declared outside the block so that the UID can be compared after the first bus is gone.
    sim::VirtualChip::Uid uid{};
    {
        std::string error;
        auto bus = MakeSimBus(item, error);
        ASSERT_TRUE(bus) << error;
        // Made on first use: a fresh chip, erased, with the factory option bytes.
        const auto made = ReadAll(file);
        // The header is followed by 0x20000 = 131072 bytes of flash.
        ASSERT_EQ(made.size(), host::kChipFileHeaderSize + 0x20000);
        EXPECT_EQ(std::string(made.begin(), made.begin() + 8), "VELMCHIP");
        EXPECT_EQ(made[8], 1);
        // The chip id is stored low byte first: 0x48 and 0x04 make 0x448.
        EXPECT_EQ(made[10] | (made[11] << 8), 0x448);
        EXPECT_EQ(made[host::kChipFileHeaderSize], 0xFF);

        auto chip = bus->Chip(0);
        uid = chip->UniqueId();
        const std::uint8_t data[4] = {0x12, 0x34, 0x56, 0x78};
        ASSERT_TRUE(chip->Poke(0x08001000, data));
        chip->SetReadProtected(true);
        EndSession(*bus);
        const auto kept = ReadAll(file);
        // A flash address maps to the header size plus its distance from 0x08000000, so 0x08001000
        // is found 0x1000 bytes after the header. The bus still exists at this point, which shows
        // that the end of the session wrote the file.
        EXPECT_EQ(kept[host::kChipFileHeaderSize + 0x1000], 0x12);
        EXPECT_EQ(kept[32], 0x55); // option byte 0: read protection on
    }
    std::string error;
    // The first bus ended with the block above and gave the file up, so the same text now loads
    // the stored chip instead of making one.
    auto bus = MakeSimBus(item, error);
    ASSERT_TRUE(bus) << error;
    auto chip = bus->Chip(0);
    EXPECT_EQ(chip->Peek(0x08001000, 4), (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0x78}));
    EXPECT_TRUE(chip->ReadProtected());
    EXPECT_EQ(chip->UniqueId(), uid);
}

TEST_F(ChipFileTest, OneFileHasOneHolderAtATime)
{
    const std::string item = "VelmB200@" + (dir_ / "b.chip").string();
    std::string error;
    auto first = MakeSimBus(item, error);
    ASSERT_TRUE(first) << error;
    EXPECT_EQ(MakeSimBus(item, error), nullptr);
    EXPECT_NE(error.find("is in use by another program"), std::string::npos) << error;
    // Destroying the first bus frees the file, and the same text works again.
    first.reset();
    error.clear();
    EXPECT_TRUE(MakeSimBus(item, error)) << error;
}

TEST_F(ChipFileTest, AFileThatIsNoSuchChipIsRefusedInOneLine)
{
    const fs::path file = dir_ / "x.chip";
    std::vector<std::uint8_t> good;
    {
        std::string error;
        auto bus = MakeSimBus("VelmA100@" + file.string(), error);
        ASSERT_TRUE(bus) << error;
        // An intact file made by the bus itself is the starting point for every case below; the
        // bus ends with this block, so the file can be overwritten.
        good = ReadAll(file);
    }
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
        const char* cause;
    };
    // The numbers in the causes follow from the layout. An intact file has 131136 bytes, so
    // dropping one leaves 131135. Bytes 10 and 11 become the id 0x413 of a VelmB200. Setting byte
    // 14 to 3 turns the stored flash size from 0x20000 into 0x30000, which is 196608.
    const Case cases[] = {
        {"empty", [](auto& b) { b.clear(); }, "is not a virtual chip file"},
        {"wrong mark", [](auto& b) { b[0] = 'X'; }, "is not a virtual chip file"},
        {"header cut", [](auto& b) { b.resize(40); }, "is cut short: 40 bytes"},
        {"newer version", [](auto& b) { b[8] = 2; }, "has format version 2"},
        {"other model", [](auto& b) { b[10] = 0x13; b[11] = 0x04; }, "holds a VelmB200, not a VelmA100"},
        {"flash cut", [](auto& b) { b.resize(b.size() - 1); }, "is cut short: 131135 bytes where a VelmA100 file has 131136"},
        {"too long", [](auto& b) { b.push_back(0); }, "is too long"},
        {"flash size", [](auto& b) { b[14] = 0x03; }, "has 196608 bytes of flash"},
    };
    for (const Case& c : cases) {
        // Each case spoils a fresh copy, so the damage doesn't add up from one to the next.
        std::vector<std::uint8_t> bytes = good;
        c.spoil(bytes);
        WriteAll(file, bytes);
        std::string error;
        EXPECT_EQ(MakeSimBus("VelmA100@" + file.string(), error), nullptr) << c.name;
        // The cause is searched for as part of the message, so a case needs to give only its
        // beginning, but it must follow the file name directly.
        EXPECT_NE(error.find("virtual chip file " + file.string() + " " + c.cause), std::string::npos)
            << c.name << " gave: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(ReadAll(file), bytes) << c.name << ": a refused file is left as it was";
    }
}

} // namespace
} // namespace velm::test
