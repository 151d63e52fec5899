// SPDX-License-Identifier: Apache-2.0
// ELF files built by the ARM binutils and S-records written by objcopy and
// srec_cat load to the bytes those tools say the files hold; a Download of an
// ELF file leaves in flash exactly what `objcopy -O binary` extracts; our
// S-records read back through srec_cat.
#include "jobs/JobRunner.h"
#include "sim/SimBus.h"
#include "sim/VirtualChip.h"
#include "support/RecordingPlatform.h"
#include "image/ImageTestSupport.h"
#include "image/ImageWriter.h"
#include "context/LoadImageFile.h"
#include "context/ProgrammingContext.h"
#include "image/SrecReader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace velm {
namespace {

constexpr std::uint32_t kFlash = 0x08000000;
using Bytes = std::vector<std::uint8_t>;

std::string Quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

int Shell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Bytes RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(rng());
    return bytes;
}

// Vectors and code in flash, a blob of constants after them, .data run in
// SRAM but loaded after the constants (AT> FLASH), and .bss: the layout of a
// typical firmware image.
constexpr const char* kAssembly = R"(
    .syntax unified
    .cpu cortex-m3
    .thumb
    .section .vectors, "a"
    .word _estack
    .word reset + 1
    .text
    .thumb_func
reset:
    ldr r0, =counter
    ldr r1, [r0]
    adds r1, r1, #1
    str r1, [r0]
    b reset
    .section .rodata
    .incbin "blob.bin"
    .data
initial:
    .word 0x11223344, 0x55667788, 0xCAFEF00D
    .bss
counter:
    .space 1024
)";

constexpr const char* kLinkerScript = R"(
MEMORY {
    FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 128K
    RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 20K
}
SECTIONS {
    .vectors : { KEEP(*(.vectors)) } > FLASH
    .text : { *(.text*) *(.rodata*) . = ALIGN(4); } > FLASH
    .data : { *(.data*) . = ALIGN(4); } > RAM AT> FLASH
    .bss : { *(.bss*) *(COMMON) } > RAM
    _estack = ORIGIN(RAM) + LENGTH(RAM);
}
)";

class ElfAndSrec : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_STRNE(VELM_ARM_AS, "VELM_ARM_AS-NOTFOUND") << "arm-none-eabi-as is missing: run scripts/deps.sh";
        ASSERT_STRNE(VELM_ARM_LD, "VELM_ARM_LD-NOTFOUND") << "arm-none-eabi-ld is missing: run scripts/deps.sh";
        ASSERT_STRNE(VELM_ARM_OBJCOPY, "VELM_ARM_OBJCOPY-NOTFOUND") << "arm-none-eabi-objcopy is missing";
        ASSERT_STRNE(VELM_SREC_CAT, "VELM_SREC_CAT-NOTFOUND") << "srec_cat is missing: run scripts/deps.sh";
    }

    // Builds app.elf with a blob of `blobSize` random bytes; returns what
    // `objcopy -O binary` makes of it (the flash image from 0x08000000).
    Bytes BuildElf(std::size_t blobSize)
    {
        test::WriteFile(dir / "blob.bin", RandomBytes(blobSize, static_cast<unsigned>(blobSize)));
        test::WriteFile(dir / "app.s", std::string(kAssembly));
        test::WriteFile(dir / "app.ld", std::string(kLinkerScript));
        EXPECT_EQ(Shell(fmt::format("cd {} && {} -o app.o app.s && {} -T app.ld -o app.elf app.o", Quote(dir.path()),
                                    VELM_ARM_AS, VELM_ARM_LD)),
                  0);
        EXPECT_EQ(Shell(fmt::format("{} -O binary {} {}", VELM_ARM_OBJCOPY, Quote(dir / "app.elf"),
                                    Quote(dir / "objcopy.bin"))),
                  0);
        return test::ReadBytes(dir / "objcopy.bin");
    }

    // Loads a file as the window does, for the 384 KiB model.
    bool Load(ProgrammingContext& context, const std::filesystem::path& path)
    {
        context.SelectTargetProfile(0x413);
        test::RecordingPlatform platform;
        const bool ok = LoadImageFile(context, platform, path);
        EXPECT_TRUE(ok) << ::testing::PrintToString(platform.log);
        EXPECT_EQ(platform.dialogCalls, 0);
        return ok;
    }

    // The file loads to exactly `expected` from the flash base, nothing else defined.
    void ExpectLoadsAs(const std::filesystem::path& path, const Bytes& expected)
    {
        ProgrammingContext context;
        if (!Load(context, path))
            return;
        EXPECT_EQ(context.imageBase, kFlash);
        const ImageBuffer& buffer = *context.imageBuffer;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
        EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(expected.size()), buffer.end(),
                                [](auto b) { return b == 0xFF; }));
        ASSERT_FALSE(context.segments.Empty());
        EXPECT_EQ(context.segments.List().back().End(), expected.size());
    }

    test::TempDir dir;
};

TEST_F(ElfAndSrec, DownloadOfAnElfFileProgramsWhatObjcopyExtracts)
{
    for (std::size_t blob : {std::size_t{0x100}, std::size_t{0x5A5A}}) {
        SCOPED_TRACE(blob);
        const Bytes binary = BuildElf(blob);
        ASSERT_GT(binary.size(), blob);
        // .data's initial values close the image, at their load address.
        const Bytes initial = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0x0D, 0xF0, 0xFE, 0xCA};
        ASSERT_TRUE(std::equal(initial.begin(), initial.end(), binary.end() - 12));

        sim::SimBus bus;
        const auto chip = bus.Attach(0x413);
        test::RecordingPlatform platform;
        ProgrammingContext context;
        ASSERT_TRUE(Load(context, dir / "app.elf"));
        JobRunner runner{context, platform, bus};
        context.jobKind = Operation::TargetDownload;
        ASSERT_EQ(runner.RunJob(), rc::Ok) << ::testing::PrintToString(platform.log);
        EXPECT_EQ(chip->Peek(kFlash, binary.size()), binary);
        // Nothing after the last file byte: the zero fill of .bss is not programmed.
        const Bytes after = chip->Peek(kFlash + static_cast<std::uint32_t>(binary.size()), 0x800);
        EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](auto b) { return b == 0xFF; }));
    }
}

// An application linked behind a bootloader: GNU ld puts the ELF header and
// program headers into the first PT_LOAD segment whenever the flash origin is
// not on a segment-alignment boundary. Only the sections are the firmware.
TEST_F(ElfAndSrec, AnApplicationBehindABootloaderProgramsOnlyItsSections)
{
    const struct {
        std::uint32_t origin;
        const char* linkOptions;
        bool stripped;    // section headers removed: the segments, less the headers and padding
        bool ownSectors;  // the application starts a sector (2 KiB here): the bootloader's stay untouched
    } cases[] = {
        {0x08004000, "-z max-page-size=0x10000", false, true},
        {0x08000200, "", false, false},
        {0x08000800, "", false, true},
        {0x08004000, "-z max-page-size=0x10000", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("origin 0x{:08X} {}{}", c.origin, c.linkOptions, c.stripped ? " stripped" : ""));
        std::string script = kLinkerScript;
        script.replace(script.find("ORIGIN = 0x08000000"), 19, fmt::format("ORIGIN = 0x{:08X}", c.origin));
        test::WriteFile(dir / "blob.bin", RandomBytes(0x321, c.origin));
        test::WriteFile(dir / "app.s", std::string(kAssembly));
        test::WriteFile(dir / "app.ld", script);
        ASSERT_EQ(Shell(fmt::format("cd {} && {} -o app.o app.s && {} {} -T app.ld -o app.elf app.o",
                                    Quote(dir.path()), VELM_ARM_AS, VELM_ARM_LD, c.linkOptions)),
                  0);
        // objcopy's bytes start at its lowest load address: the origin.
        ASSERT_EQ(Shell(fmt::format("{} -O binary {} {}", VELM_ARM_OBJCOPY, Quote(dir / "app.elf"),
                                    Quote(dir / "objcopy.bin"))),
                  0);
        const Bytes binary = test::ReadBytes(dir / "objcopy.bin");
        Bytes elf = test::ReadBytes(dir / "app.elf");
        ASSERT_GT(elf.size(), 52u);
        // The layout that overwrote bootloaders: the ELF magic in the first segment's bytes.
        ASSERT_EQ(Shell(fmt::format("{}/arm-none-eabi-readelf -lW {} | grep -q 'LOAD  *0x000000 0x08000000'",
                                    std::filesystem::path(VELM_ARM_OBJCOPY).parent_path().string(),
                                    Quote(dir / "app.elf"))),
                  0);
        if (c.stripped) {
            std::fill(elf.begin() + 32, elf.begin() + 36, 0); // e_shoff
            std::fill(elf.begin() + 46, elf.begin() + 52, 0); // e_shentsize, e_shnum, e_shstrndx
            test::WriteFile(dir / "app.elf", elf);
        }

        ProgrammingContext context;
        ASSERT_TRUE(Load(context, dir / "app.elf"));
        const std::uint32_t index = c.origin - kFlash;
        EXPECT_EQ(context.imageBase + context.imageOffset, c.origin);
        ASSERT_FALSE(context.segments.Empty());
        EXPECT_EQ(context.segments.List().front().offset, index);
        EXPECT_EQ(context.segments.List().back().End(), index + binary.size());
        const ImageBuffer& buffer = *context.imageBuffer;
        EXPECT_TRUE(std::equal(binary.begin(), binary.end(), buffer.begin() + index));

        // Into a chip whose first sectors hold a bootloader.
        sim::SimBus bus;
        const auto chip = bus.Attach(0x413);
        const Bytes bootloader = RandomBytes(index, 99);
        ASSERT_TRUE(chip->Poke(kFlash, bootloader));
        test::RecordingPlatform platform;
        JobRunner runner{context, platform, bus};
        context.jobKind = Operation::TargetDownload;
        ASSERT_EQ(runner.RunJob(), rc::Ok) << ::testing::PrintToString(platform.log);
        // Sharing a sector, the bootloader is erased with it, but never overwritten by the headers.
        EXPECT_EQ(chip->Peek(kFlash, index), c.ownSectors ? bootloader : Bytes(index, 0xFF));
        EXPECT_EQ(chip->Peek(c.origin, binary.size()), binary);
    }
}

TEST_F(ElfAndSrec, ConvertOfAnElfFileWritesHexAndSrecordsOfTheSameBytes)
{
    if (std::string(VELM_CLI).empty())
        GTEST_SKIP() << "velm is not built in this configuration";
    const Bytes binary = BuildElf(0x1234);
    for (const char* out : {"app.hex", "app.s37"}) {
        SCOPED_TRACE(out);
        ASSERT_EQ(Shell(fmt::format("{} convert --model VelmB200 {} {} >/dev/null", VELM_CLI, Quote(dir / "app.elf"),
                                    Quote(dir / out))),
                  0);
        const std::string format = std::string(out).ends_with(".hex") ? "-intel" : "-motorola";
        ASSERT_EQ(Shell(fmt::format("{} {} {} -offset -0x{:08X} -o {} -binary", VELM_SREC_CAT, Quote(dir / out), format,
                                    kFlash, Quote(dir / "back.bin"))),
                  0);
        // The conversion writes whole sectors: the image, then 0xFF.
        const Bytes back = test::ReadBytes(dir / "back.bin");
        ASSERT_GE(back.size(), binary.size());
        EXPECT_TRUE(std::equal(binary.begin(), binary.end(), back.begin()));
        EXPECT_TRUE(std::all_of(back.begin() + static_cast<std::ptrdiff_t>(binary.size()), back.end(),
                                [](auto b) { return b == 0xFF; }));
    }
}

TEST_F(ElfAndSrec, ObjcopySrecordsLoadAsTheElfFile)
{
    const Bytes binary = BuildElf(0x3000);
    for (const char* options : {"", "--srec-forceS3 --srec-len=250"}) {
        SCOPED_TRACE(options);
        ASSERT_EQ(Shell(fmt::format("{} -O srec {} {} {}", VELM_ARM_OBJCOPY, options, Quote(dir / "app.elf"),
                                    Quote(dir / "app.srec"))),
                  0);
        ExpectLoadsAs(dir / "app.srec", binary);
    }
    ExpectLoadsAs(dir / "app.elf", binary);
}

TEST_F(ElfAndSrec, SrecCatRecordsOfEveryWidthWithCountsAndLongRecords)
{
    const Bytes image = RandomBytes(0x18000, 7);
    test::WriteFile(dir / "in.bin", image);
    // Three parts, each with its own address width, joined into one file:
    // S1 below 64 KiB, S2 above, S3 for the last part; S5 counts in each.
    const struct {
        std::uint32_t from, to;
        int width;
        int block;
    } parts[] = {{0, 0x8000, 2, 250}, {0x8000, 0x10000, 3, 16}, {0x10000, 0x18000, 4, 250}};
    std::string joined;
    for (const auto& p : parts) {
        const auto out = dir / fmt::format("part{}.srec", p.width);
        ASSERT_EQ(Shell(fmt::format("{} {} -binary -crop 0x{:X} 0x{:X} -execution-start-address 0 -o {} -motorola "
                                    "-address-length={} -obs={}",
                                    VELM_SREC_CAT, Quote(dir / "in.bin"), p.from, p.to, Quote(out), p.width, p.block)),
                  0);
        const std::string text = test::ReadText(out);
        ASSERT_NE(text.find(fmt::format("\nS{}", p.width - 1)), std::string::npos) << "no S" << p.width - 1 << " record";
        ASSERT_NE(text.find("\nS5"), std::string::npos) << "no count record";
        joined += text;
    }
    std::vector<std::uint8_t> buffer(kImageBufferSize, 0xFF);
    test::WriteFile(dir / "joined.srec", joined);
    const ImageReadResult read = SrecReader::ReadFile(dir / "joined.srec", buffer);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.base, 0u);
    EXPECT_EQ(read.segments.List(), (std::vector<ImageSegment>{{0, 0x18000}}));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), buffer.begin()));

    // In flash, from srec_cat's usual S3 output with the longest records.
    ASSERT_EQ(Shell(fmt::format("{} {} -binary -offset 0x{:08X} -execution-start-address 0x{:08X} -o {} -motorola "
                                "-obs=250",
                                VELM_SREC_CAT, Quote(dir / "in.bin"), kFlash, kFlash, Quote(dir / "flash.s37"))),
              0);
    ExpectLoadsAs(dir / "flash.s37", image);

    // With no start address srec_cat ends the file with its S5 count and no
    // termination record: the count shows it is whole. Without the count too,
    // it was cut short.
    ASSERT_EQ(Shell(fmt::format("{} {} -binary -offset 0x{:08X} -o {} -motorola", VELM_SREC_CAT, Quote(dir / "in.bin"),
                                kFlash, Quote(dir / "counted.s19"))),
              0);
    ExpectLoadsAs(dir / "counted.s19", image);
    ASSERT_EQ(Shell(fmt::format("head -n -1 {} > {}", Quote(dir / "counted.s19"), Quote(dir / "cut.s19"))), 0);
    const std::string error = SrecReader::ReadFile(dir / "cut.s19", buffer).error;
    EXPECT_TRUE(error.ends_with(": the file ends without a termination record (S7, S8 or S9) or a record count (S5 or S6); it may have been cut short.")) << error;
}

TEST_F(ElfAndSrec, OurSrecordsReadBackThroughSrecCat)
{
    const std::uint32_t starts[] = {kFlash, kFlash + 0x10, kFlash + 0xFFF1};
    const std::size_t sizes[] = {1, 0x1001, 0x23457};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Bytes image = RandomBytes(sizes[i], static_cast<unsigned>(i));
        ImageWriter writer;
        ASSERT_TRUE(writer.WriteSrecTo(dir / "ours.srec", image, starts[i], static_cast<std::uint32_t>(image.size())))
            << writer.Error();
        ASSERT_EQ(Shell(fmt::format("{} {} -motorola -offset -0x{:08X} -o {} -binary", VELM_SREC_CAT,
                                    Quote(dir / "ours.srec"), starts[i], Quote(dir / "back.bin"))),
                  0);
        EXPECT_TRUE(test::ReadBytes(dir / "back.bin") == image);
    }
}

} // namespace
} // namespace velm
