// SPDX-License-Identifier: Apache-2.0
// The option-byte step against a virtual chip: the chip acknowledges the write
// and restarts, the host reconnects, reads the area back and compares the configuration words.
#include "jobs/JobTestSupport.h"

#include "optionbytes/OptionByteStep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace velm::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the option-byte step at three levels: as part of a whole job on two chip models, called
// directly on a connected virtual chip, and on a scripted device whose read fails. The step writes
// the context's bytes, sleeps while the chip restarts, reconnects, reads the area back and
// compares. A refused write is only logged, turning on read protection ends the step right after
// the write, and a failed reconnect ends it with the connect code.
struct DefaultsCase {
    std::uint16_t chipId;
    Bytes written;
    std::string dump;
};

class OptionBytesDefaultsTest : public ::testing::TestWithParam<DefaultsCase> {};

// The test sets no option bytes of its own, so each model must end up with its own defaults. The
// exact list of sleeps also fails if the step waits twice or for another time.
TEST_P(OptionBytesDefaultsTest, WritesTheDefaultsByteForByteAndVerifiesThem)
{
    const DefaultsCase& c = GetParam();
    sim::SimBus bus;
    auto chip = bus.Attach(c.chipId);
    // Start from a different configuration so that the write shows.
    Bytes before = c.written;
    // Byte 3 is the complement of byte 1, so the same bit is flipped in both and the pair stays
    // consistent: D8 27 becomes C8 37.
    before[1] ^= 0x10;
    before[3] ^= 0x10;
    chip->SetOptionBytes(before);
    RecordingPlatform platform;
    ProgrammingContext context;
    context.SelectTargetProfile(c.chipId);
    context.optionBytesEnabled = true;
    context.eraseMode = EraseMode::DoNotErase;
    context.programEnabled = false; // no image: the option bytes alone
    context.verifyEnabled = false;
    context.jobKind = Operation::TargetDownload;
    JobRunner runner(context, platform, bus);

    ASSERT_EQ(runner.RunJob(), rc::Ok);

    EXPECT_EQ(chip->OptionBytes(), c.written);
    EXPECT_EQ(platform.sleeps, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)});
    // The four lines before the last one; the last is the job's own finish line.
    const std::vector<std::string> tail(platform.log.end() - 5, platform.log.end() - 1);
    EXPECT_EQ(tail, (std::vector<std::string>{"Program option bytes Done.",
                                              "Getting option bytes successfully!", c.dump,
                                              "Verify option bytes successfully."}));
}

// The lengths differ by model, 32 bytes and 16. A dump has 16 bytes to a row, a space after each
// byte and a line break between rows but not after the last.
INSTANTIATE_TEST_SUITE_P(
    Models, OptionBytesDefaultsTest,
    ::testing::Values(
        DefaultsCase{0x448,
                     {0xAA, 0xD8, 0x55, 0x27, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
                     "AA D8 55 27 FF FF FF FF 1F 00 E0 FF FF FF FF FF \r\n"
                     "FF FF FF FF FF FF FF FF FF FF 00 00 FF FF FF FF "},
        DefaultsCase{0x413,
                     {0xAA, 0x70, 0x55, 0x8F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0xF0},
                     "AA 70 55 8F FF FF FF FF FF FF FF FF FF 0F 00 F0 "}));

// Connects in the constructor, so that a test calls the step on an open device and command counts
// start at the step's first command.
class OptionByteStepTest : public JobFixture {
protected:
    OptionByteStepTest()
    {
        EXPECT_EQ(runner.TargetConnect(), rc::Ok);
        ExpectLog(DeviceInfoLines(*chip, context));
        // ExpectLog has already accounted for the connect lines; clearing the log leaves just the
        // step's lines in it.
        platform.log.clear();
    }

    // What a read-back logs: the bytes the chip now holds.
    std::vector<std::string> ReadBackLines(const char* verdict) const
    {
        // Reads the chip at the time of the call, so call it after the step, when the chip holds
        // its final bytes.
        const Bytes held = chip->OptionBytes();
        return {"Getting option bytes successfully!", FormatOptionByteDump(held), verdict};
    }
    ~OptionByteStepTest() override
    {
        // The step replaces the device when it reconnects and may leave none, hence the test for
        // null.
        if (context.device)
            context.device->Uninit();
    }
};

TEST_F(OptionByteStepTest, ReadBackDecidesWhichBytesCount)
{
    // What the chip holds after its restart: bytes 4..7 do not count, a
    // complement half does.
    struct Case {
        std::size_t index;
        std::uint8_t value;
        ResultCode result;
        const char* last;
    };
    // Byte 4 has no part in the comparison, so 00 in place of FF passes. Byte 2 is the complement
    // of byte 0, and 54 in place of 55 fails even though byte 0 is right. Byte 25 belongs to the
    // write-protection word.
    for (const Case& c : {Case{4, 0x00, rc::Ok, "Verify option bytes successfully."},
                          Case{2, 0x54, rc::GetOptionBytesFailed, "Verify option bytes Error."},
                          Case{25, 0xFE, rc::GetOptionBytesFailed, "Verify option bytes Error."}}) {
        SCOPED_TRACE(c.index);
        // The step sleeps between the write and the read-back, so bytes changed here look like
        // what the chip holds after its restart.
        platform.onSleep = [&] {
            Bytes altered(context.optionBytes.bytes.begin(), context.optionBytes.bytes.begin() + 32);
            altered[c.index] = c.value;
            chip->SetOptionBytes(altered);
        };
        platform.log.clear();
        EXPECT_EQ(TargetProgramOptionBytes(context, platform), c.result);
        EXPECT_EQ(platform.log.back(), c.last);
        std::vector<std::string> expected = {"Program option bytes Done."};
        for (const std::string& line : ReadBackLines(c.last))
            expected.push_back(line);
        ExpectLog(expected);
    }
}

// The step goes on after the refusal. The chip holds the wanted bytes already, so the comparison
// passes and the result is Ok despite the "Fail" line.
TEST_F(OptionByteStepTest, RefusedWriteIsOnlyLoggedAndTheReadBackDecides)
{
    chip->NackCommandAt(1); // the Write Memory command; the chip already holds the image
    EXPECT_EQ(TargetProgramOptionBytes(context, platform), rc::Ok);
    std::vector<std::string> expected = {"Program option bytes Fail."};
    for (const std::string& line : ReadBackLines("Verify option bytes successfully."))
        expected.push_back(line);
    ExpectLog(expected);
    // An accepted write would have restarted the chip, so zero restarts show that nothing was
    // written.
    EXPECT_EQ(chip->Counters().restarts, 0u);
}

// Bytes 0 and 2 are a value and its complement, so both change together. With protection requested
// the step stops after the write: no sleep, no read-back and no verify line.
TEST_F(OptionByteStepTest, ReadProtectionReturnsRightAfterTheWrite)
{
    context.optionBytes.bytes[0] = 0x55;
    context.optionBytes.bytes[2] = 0xAA;

    EXPECT_EQ(TargetProgramOptionBytes(context, platform), rc::Ok);
    ExpectLog({"Program option bytes Done."});
    EXPECT_TRUE(platform.sleeps.empty()) << "no reconnect";
    EXPECT_EQ(chip->OptionBytes()[0], 0x55);
    // The new byte can be seen at once, but protection is checked only after two device-list
    // ticks.
    chip->DeviceListTick();
    chip->DeviceListTick();
    EXPECT_TRUE(chip->ReadProtected());
}

// The chip stays off the device list too long. The connect code is passed on unchanged, not turned
// into the read-back's code, and no read-back line is logged.
TEST_F(OptionByteStepTest, ReconnectFailureReturnsTheConnectCode)
{
    chip->SetLateReturn(10);
    EXPECT_EQ(TargetProgramOptionBytes(context, platform), rc::DeviceListFailed);
    ExpectLog({"Program option bytes Done."});
}

TEST(OptionByteStepScripted, FailedReadBackIsLoggedAs53)
{
    ProgrammingContext context;
    RecordingPlatform platform;
    auto device = std::make_unique<ScriptedDevice>();
    // The first read is the read-back. Its ReadFailed is replaced by GetOptionBytesFailed, and no
    // verify line follows because there is nothing to compare.
    device->FailAt(ScriptedDevice::Op::Read, 1, rc::ReadFailed);
    context.device = std::move(device);

    EXPECT_EQ(TargetProgramOptionBytes(context, platform), rc::GetOptionBytesFailed);
    EXPECT_EQ(platform.log, (std::vector<std::string>{"Program option bytes Done.", "Read option bytes Error."}));
}

} // namespace
} // namespace velm::test
