// SPDX-License-Identifier: Apache-2.0
// What `velm list` prints for virtual boards: an aligned table and the same as
// JSON, each board probed for its state.
#include "host/BoardListing.h"
#include "sim/SimBus.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace velm::test {
namespace {

// Compares the table and the JSON built from host::ListBoards with exact expected output, then
// checks that listing does not disturb the boards. The fixture's bus holds a ready board and three
// that refuse to open, each for another reason, and the state and advice of every row follow from
// that reason. Rows are grouped by model, not by order of attachment, which the expected positions
// rely on. A separate test covers a bus with no boards and one that cannot be listed.
constexpr const char* kPermissionFix =
    "install the udev rule 60-velm.rules (the Debian package puts it in /usr/lib/udev/rules.d/; by hand: copy "
    "packaging/60-velm.rules to /etc/udev/rules.d/, run \"udevadm control --reload-rules\" and plug the board in "
    "again)";

// Four boards on chosen ports, one in each state a list can show.
class BoardListingTest : public ::testing::Test {
protected:
    BoardListingTest()
    {
        // Attached first yet listed last, because the VelmA100 boards come before it. The others
        // keep the ports the bus gives by order of attachment, so the second board is at 1-2.
        bus.Attach(0x413)->SetPortPath("1-4.2");                           // ready
        bus.Attach(0x448)->SetOpenRefusal(UsbOpenError::NoPermission);     // 1-2
        bus.Attach(0x448)->SetHeldByAnotherProgram(true);                  // 1-3
        bus.Attach(0x448)->SetOpenRefusal(UsbOpenError::NoDriver);         // 1-4
    }
    sim::SimBus bus;
};

TEST_F(BoardListingTest, TextIsOneAlignedRowPerBoardAndEachFixOnce)
{
    // Fifth to be attached, so it gets port 1-5, but it is listed as number 3, after the other
    // VelmA100 boards. Its advice must not appear a second time under the table.
    bus.Attach(0x448)->SetOpenRefusal(UsbOpenError::NoPermission); // a second board that needs the same fix
    const std::string expected =
        "#  Model     Chip ID  Port   State          Window entry\n"
        "0  VelmA100  0x448    1-2    no permission  VelmA100 - ARM Device in DFU Mode(USB0)\n"
        "1  VelmA100  0x448    1-3    busy           VelmA100 - ARM Device in DFU Mode(USB1)\n"
        "2  VelmA100  0x448    1-4    no driver      VelmA100 - ARM Device in DFU Mode(USB2)\n"
        "3  VelmA100  0x448    1-5    no permission  VelmA100 - ARM Device in DFU Mode(USB3)\n"
        "4  VelmB200  0x413    1-4.2  ready          VelmB200 - ARM Device in DFU Mode(USB0)\n"
        "\n"
        "no permission: " + std::string(kPermissionFix) + "\n"
        "busy: close the program that holds it\n"
        "no driver: bind the WinUSB driver to the device with vendor ID 0xFFFF\n";
    EXPECT_EQ(host::BoardListText(host::ListBoards(bus)), expected);
}

TEST_F(BoardListingTest, JsonHoldsTheSameFieldByField)
{
    const auto parsed = nlohmann::json::parse(host::BoardListJson(host::ListBoards(bus)));
    ASSERT_TRUE(parsed.is_array());
    // Fatal, because the loop below indexes want by the parsed size and would run past its end if
    // there were more boards.
    ASSERT_EQ(parsed.size(), 4u);

    struct Want {
        int position;
        const char* model;
        const char* chipId;
        int index;
        const char* port;
        const char* state;
        const char* fix; // null: none
        const char* entry;
    };
    // The position runs through the whole list while the index starts again for each model: the
    // VelmB200 has position 3 but index 0, the number its entry shows as USB0.
    const Want want[] = {
        {0, "VelmA100", "0x448", 0, "1-2", "no permission", kPermissionFix, "VelmA100 - ARM Device in DFU Mode(USB0)"},
        {1, "VelmA100", "0x448", 1, "1-3", "busy", "close the program that holds it",
         "VelmA100 - ARM Device in DFU Mode(USB1)"},
        {2, "VelmA100", "0x448", 2, "1-4", "no driver", "bind the WinUSB driver to the device with vendor ID 0xFFFF",
         "VelmA100 - ARM Device in DFU Mode(USB2)"},
        {3, "VelmB200", "0x413", 0, "1-4.2", "ready", nullptr, "VelmB200 - ARM Device in DFU Mode(USB0)"},
    };
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& board = parsed[i];
        // Together with the eight keys read below, this makes an added key fail as well as a
        // missing one.
        EXPECT_EQ(board.size(), 8u) << board.dump();
        EXPECT_EQ(board.at("position").get<int>(), want[i].position);
        EXPECT_EQ(board.at("model").get<std::string>(), want[i].model);
        EXPECT_EQ(board.at("chipId").get<std::string>(), want[i].chipId);
        EXPECT_EQ(board.at("index").get<int>(), want[i].index);
        EXPECT_EQ(board.at("port").get<std::string>(), want[i].port);
        EXPECT_EQ(board.at("state").get<std::string>(), want[i].state);
        // The key is present even when nothing needs mending, with null as its value.
        if (want[i].fix == nullptr)
            EXPECT_TRUE(board.at("fix").is_null());
        else
            EXPECT_EQ(board.at("fix").get<std::string>(), want[i].fix);
        EXPECT_EQ(board.at("entry").get<std::string>(), want[i].entry);
    }
}

TEST_F(BoardListingTest, ProbingLeavesEveryBoardAsItWas)
{
    const auto boards = host::ListBoards(bus);
    ASSERT_EQ(boards.size(), 4u);
    // Entry 3 is the VelmB200, the only board here set up without a refusal.
    EXPECT_EQ(boards[3].state, UsbOpenError::None);
    // Listing again finds the ready board ready: the probe released it.
    EXPECT_EQ(host::ListBoards(bus)[3].state, UsbOpenError::None);
    for (const auto& chip : bus.Chips())
        EXPECT_EQ(chip->Counters().outPackets, 0u) << "a probe sends nothing";
}

TEST(BoardListingEmptyTest, NoBoardsGiveNoRowsAndAnEmptyArray)
{
    // A bus of its own, since the fixture's already has boards attached.
    sim::SimBus bus;
    EXPECT_TRUE(host::ListBoards(bus).empty());
    // Without boards even the header line is left out, while the JSON stays a valid array.
    EXPECT_EQ(host::BoardListText({}), "");
    EXPECT_EQ(host::BoardListJson({}), "[]");
    // With a board attached, the empty result below can only come from the failed listing.
    bus.Attach(0x448);
    bus.SetListFails(true);
    EXPECT_TRUE(host::ListBoards(bus).empty()) << "an unlistable bus lists nothing";
}

} // namespace
} // namespace velm::test
