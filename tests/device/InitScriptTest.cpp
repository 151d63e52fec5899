// SPDX-License-Identifier: Apache-2.0
// Init against scripted answers: each failure code of the connect sequence and
// the exact number of packets sent before it stops.
#include "device/BootRomDevice.h"
#include "support/RecordingPlatform.h"
#include "support/ScriptedUsb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velm {
namespace {

constexpr std::uint8_t A = 0x79; // ACK
constexpr std::uint8_t N = 0x1F; // NACK
// Negative, so it cannot be mistaken for a real first byte between 0 and 255.
constexpr int kShort = -1;       // a 10-byte packet starting with ACK

// One scripted connect. When `answers` runs out the device is silent, so a row can end its list
// early to stand for a ROM that stops replying.
struct InitCase {
    const char* name;
    int deviceIndex;
    std::uint16_t attachedProduct;
    std::vector<int> answers; // first bytes of the IN packets, in order
    std::vector<bool> userAnswers;
    ResultCode expected;
    std::vector<std::uint8_t> sentFirstBytes; // first byte of every OUT packet
    int questions;
};

// The IN packets of a clean run up to the probe's data.
std::vector<int> Clean(std::uint8_t syncReply)
{
    // Sync reply, Get's ACK and reply, Get ID's ACK and reply, then the ACKs for the probe's
    // command, address and length, and last its data. The zeros stand for replies whose content
    // does not decide the outcome.
    return {syncReply, A, 0, A, 0, A, A, A, 0};
}

// 0x20 is the first byte of the probe's address 0x20000800, and 0x03 is its length of four minus
// one. Neither is a command.
const std::vector<std::uint8_t> kCleanOut = {0x7F, 0x00, 0x02, 0x11, 0x20, 0x03};

std::vector<InitCase> Cases()
{
    // A missing ACK is written as three N, since one wait reads up to three packets before it
    // gives up. Silence or a short packet at sync gets a second attempt, while a full packet with
    // a wrong byte ends the connect after one. The last row offers two user answers but expects
    // one question.
    return {
        {"clean_after_ack", 0, 0x448, Clean(A), {}, rc::Ok, kCleanOut, 0},
        {"nack_on_sync_is_accepted", 0, 0x448, Clean(N), {}, rc::Ok, kCleanOut, 0},
        {"no_device_of_that_product", 0, 0x413, {}, {}, rc::DeviceListFailed, {}, 0},
        {"index_beyond_the_list", 1, 0x448, {}, {}, rc::OpenUsbFailed, {}, 0},
        {"silent_rom_two_attempts", 0, 0x448, {}, {}, rc::SyncFailed, {0x7F, 0x7F}, 0},
        {"short_then_silent", 0, 0x448, {kShort}, {}, rc::SyncFailed, {0x7F, 0x7F}, 0},
        {"wrong_sync_byte_at_once", 0, 0x448, {0x00, A}, {}, rc::SyncFailed, {0x7F}, 0},
        {"get_not_acknowledged", 0, 0x448, {A, N, N, N}, {}, rc::GetFailed, {0x7F, 0x00}, 0},
        {"get_id_not_acknowledged", 0, 0x448, {A, A, 0, N, N, N}, {}, rc::GetIdFailed, {0x7F, 0x00, 0x02}, 0},
        {"short_get_replies_do_not_stop", 0, 0x448, {A, A, kShort, A, kShort, A, A, A, 0}, {}, rc::Ok, kCleanOut, 0},
        {"protected_user_says_no", 0, 0x448, {A, A, 0, A, 0, N, N, N}, {false}, rc::ReadFailed,
         {0x7F, 0x00, 0x02, 0x11}, 1},
        {"unprotect_second_ack_missing", 0, 0x448, {A, A, 0, A, 0, N, N, N, A}, {true},
         rc::ReadoutUnprotectFailed, {0x7F, 0x00, 0x02, 0x11, 0x92}, 1},
        {"unprotect_first_ack_missing", 0, 0x448, {A, A, 0, A, 0, N, N, N, N, N, N}, {true},
         rc::ReadoutUnprotectFailed, {0x7F, 0x00, 0x02, 0x11, 0x92}, 1},
        // Still unreadable after the protection was removed: no second mass
        // erase, whatever the user would answer.
        {"still_protected_after_unprotect", 0, 0x448,
         {A, A, 0, A, 0, N, N, N, A, A, /* reconnect */ N, A, 0, A, 0, N, N, N}, {true, true},
         rc::ReadoutUnprotectFailed, {0x7F, 0x00, 0x02, 0x11, 0x92, 0x7F, 0x00, 0x02, 0x11}, 1},
    };
}

class InitScript : public ::testing::TestWithParam<InitCase> {};

TEST_P(InitScript, EndsWithItsCodeAfterExactlyTheseSends)
{
    const InitCase& c = GetParam();
    test::ScriptedUsb usb;
    // Must be set before Init, which looks for product 0x448. A row with 0x413 ends there with
    // nothing sent.
    usb.productId = c.attachedProduct;
    for (int a : c.answers) {
        // Tested before the cast, which would turn -1 into an ordinary 0xFF byte.
        if (a == kShort)
            usb.QueueByte(A, 10);
        else
            usb.QueueByte(static_cast<std::uint8_t>(a));
    }
    test::RecordingPlatform platform;
    platform.answers = c.userAnswers;
    {
        // The inner scope destroys the device before the checks below, so `usb.sent` also covers
        // anything sent by Uninit or the destructor.
        BootRomDevice rom(usb, platform);
        EXPECT_EQ(rom.Init(c.deviceIndex, 0x448), c.expected);
        rom.Uninit();
        EXPECT_FALSE(rom.IsOpen());
    }
    std::vector<std::uint8_t> firstBytes;
    // Compares only first bytes, which is enough to show where the sequence stopped. at(0) throws
    // on an empty packet instead of reading outside it.
    for (const auto& s : usb.sent)
        firstBytes.push_back(s.bytes.at(0));
    EXPECT_EQ(firstBytes, c.sentFirstBytes);
    EXPECT_EQ(static_cast<int>(platform.questions.size()), c.questions);
    if (c.questions > 0) {
        EXPECT_EQ(platform.questions[0], "MCU read protection active, do you want to remove read protection?");
    }
    // Three rows end with ReadoutUnprotectFailed. This log line separates a chip that is still
    // protected after the removal from one that did not acknowledge the command.
    const bool gaveUp = std::find(platform.log.begin(), platform.log.end(),
                                  "The chip is still read-protected after Readout Unprotect.") != platform.log.end();
    EXPECT_EQ(gaveUp, std::string(c.name) == "still_protected_after_unprotect");
    // Leftover answers mean that Init read fewer packets than scripted. Only sync failures may
    // leave some: the wrong-byte row keeps an unread ACK to show that no second attempt was made.
    EXPECT_TRUE(usb.answers.empty() || c.expected == rc::SyncFailed) << usb.answers.size() << " answers left";
}

// The name becomes part of the test's name, so each row needs a unique one made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Codes, InitScript, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velm
