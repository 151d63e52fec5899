// SPDX-License-Identifier: Apache-2.0
// Throughput of the image files: parsing a 1 MB Intel HEX file (a full
// 384 KiB image in 32-byte records) and exporting it again; the same image as
// S3 records and as an ELF file, read and loaded beside the HEX file so that
// their rates per image byte (image_rate) compare within one run.
#include "platform/Platform.h"
#include "image/ElfReader.h"
#include "image/HexReader.h"
#include "image/ImageWriter.h"
#include "context/LoadImageFile.h"
#include "context/ProgrammingContext.h"
#include "image/SrecReader.h"
#include "image/SrecWriter.h"

#include "QuietPlatform.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kFlash = 0x08000000;

// The fixed seed and the standard's exact definition of mt19937 give the same bytes in every run,
// so results stay comparable. The static is built on the first call, and the returned reference
// stays valid until the program ends.
const std::vector<std::uint8_t>& FullImage()
{
    static const std::vector<std::uint8_t> image = [] {
        std::vector<std::uint8_t> bytes(velm::kImageBufferSize);
        std::mt19937 rng(384);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(rng());
        return bytes;
    }();
    return image;
}

// Formatting is paid for once, by the first caller. Benchmarks that parse this text fetch it
// before their loop, so that cost is not timed.
const std::string& FullHex()
{
    static const std::string text = velm::ImageWriter::FormatHexImage(FullImage(), kFlash);
    return text;
}

// All scratch files of the process share one directory, created on first use. The same name gives
// the same path, so a later write replaces the earlier file.
std::filesystem::path ScratchFile(const std::string& name)
{
    static const std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "velm-bench-XXXXXX").string();
        // mkdtemp replaces the six trailing X characters in place, so it needs a writable string;
        // afterwards pattern holds the real directory name.
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return std::filesystem::path(pattern);
    }();
    return dir / name;
}

const std::filesystem::path& FullHexFile()
{
    static const std::filesystem::path path = [] {
        auto p = ScratchFile("full.hex");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is handed out. Binary mode keeps line ends as they are, so the file's
        // length equals FullHex().size().
        std::ofstream(p, std::ios::binary) << FullHex();
        return p;
    }();
    return path;
}

// The image as S3 records of 32 bytes with an S7 end.
const std::string& FullSrec()
{
    static const std::string text = velm::SrecWriter::FormatImage(FullImage(), kFlash);
    return text;
}

// The image as a linked ELF file: header, one program header, the bytes.
const std::string& FullElf()
{
    static const std::string file = [] {
        const auto& image = FullImage();
        // An ELF32 header takes 52 bytes and one program header 32. Starting from zeros leaves
        // every field not set below at 0, including the section header count.
        std::string out(52 + 32, '\0');
        // Writes the low byte first, as the little-endian mark in byte 5 demands: put(60,
        // 0x08000000, 4) stores 00 00 00 08.
        auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                out[at + i] = static_cast<char>(value >> (8 * i));
        };
        out[0] = 0x7F;
        out[1] = 'E';
        out[2] = 'L';
        out[3] = 'F';
        out[4] = 1; // 32-bit
        out[5] = 1; // little-endian
        out[6] = 1;
        put(16, 2, 2);  // executable
        put(18, 40, 2); // ARM
        // The program header table starts at 52, right behind the file header; the next two fields
        // give its entry size of 32 and its count of 1.
        put(28, 52, 4); // program headers
        put(42, 32, 2);
        put(44, 1, 2);
        put(52, 1, 4); // PT_LOAD
        // The segment's data begins at file offset 84, which is 52 + 32, exactly where the append
        // below puts the image. A change to the header sizes must change this value too.
        put(56, 84, 4);
        // The virtual and physical addresses are equal, so a reader finds the same load address
        // whichever of the two it uses.
        put(60, kFlash, 4);
        put(64, kFlash, 4);
        // File size and memory size are equal, so the segment has no zero-filled tail beyond the
        // image bytes.
        put(68, static_cast<std::uint32_t>(image.size()), 4);
        put(72, static_cast<std::uint32_t>(image.size()), 4);
        out.append(image.begin(), image.end());
        return out;
    }();
    return file;
}

// Writes the file on each call, not only the first. The benchmark library may call a benchmark
// function several times while it settles on an iteration count; each call then overwrites the
// file with the same content, before the timed loop.
std::filesystem::path WrittenOnce(const std::string& name, const std::string& content)
{
    const auto path = ScratchFile(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Reads or loads one form of the image; bytes processed are the file's, and
// image_rate the image bytes per second, the figure to compare.
template <typename Run>
void ImageRun(benchmark::State& state, const std::string& file, Run run)
{
    for (auto _ : state) {
        if (!run())
            state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
    // This counter kind multiplies the value by the iterations and divides by the time. With
    // 393216 image bytes, 100 iterations in 0.2 s give 196608000 bytes per second, however long
    // the file's text is.
    state.counters["image_rate"] =
        benchmark::Counter(static_cast<double>(FullImage().size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ReadImage_Hex(benchmark::State& state)
{
    const auto path = WrittenOnce("image.hex", FullHex());
    // One buffer of the full image size serves all iterations, so its allocation is not timed.
    // From the second iteration on it already holds the image.
    std::vector<std::uint8_t> buffer(velm::kImageBufferSize, 0xFF);
    ImageRun(state, FullHex(), [&] { return velm::HexReader::ReadFile(path, buffer).ok; });
}
BENCHMARK(BM_ReadImage_Hex)->Unit(benchmark::kMillisecond);

void BM_ReadImage_Srec(benchmark::State& state)
{
    const auto path = WrittenOnce("image.srec", FullSrec());
    std::vector<std::uint8_t> buffer(velm::kImageBufferSize, 0xFF);
    ImageRun(state, FullSrec(), [&] {
        const velm::ImageReadResult read = velm::SrecReader::ReadFile(path, buffer);
        // A single segment of full size shows that the adjoining 32-byte records were merged and
        // none was lost.
        return read.ok && read.segments.List().size() == 1 && read.size == velm::kImageBufferSize;
    });
}
BENCHMARK(BM_ReadImage_Srec)->Unit(benchmark::kMillisecond);

// One-byte S3 records on every other byte of the buffer, ascending (arg 0)
// or descending (arg 1): the cost must not grow with the square of their
// count when they come in reverse order.
void BM_ReadSrec_OneByteRecords(benchmark::State& state)
{
    const bool descending = state.range(0) != 0;
    const std::uint32_t count = velm::kImageBufferSize / 2;
    const std::vector<std::uint8_t> bytes(1, 0x5A);
    std::string text;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Addresses go up in steps of 2, leaving a gap of one byte so that no two records can
        // merge. With 196608 records, the descending order starts at offset 393214 and ends at 0.
        const std::uint32_t at = 0x08000000 + 2 * (descending ? count - 1 - i : i);
        // A one-byte S3 record has 16 characters: 2 for the type, 2 for the count, 8 for the
        // address, 2 for the data and 2 for the checksum. The cut drops the end record that
        // FormatImage adds each time.
        text += velm::SrecWriter::FormatImage(bytes, at).substr(0, 16) + "\n"; // the data record alone
    }
    // One end record closes the whole text. Its checksum FA is the complement of the count byte
    // 05, as the address bytes are all zero.
    text += "S70500000000FA\n";
    std::vector<std::uint8_t> buffer(velm::kImageBufferSize, 0xFF);
    for (auto _ : state) {
        const velm::ImageReadResult read = velm::SrecReader::ReadText(text, buffer);
        // A read that succeeds with the wrong number of segments may carry no error text, so a
        // fixed message stands in for it.
        if (!read.ok || read.segments.List().size() != count)
            state.SkipWithError(read.error.empty() ? "wrong segments" : read.error.c_str());
    }
    state.counters["records"] = count;
}
BENCHMARK(BM_ReadSrec_OneByteRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReadImage_Elf(benchmark::State& state)
{
    const auto path = WrittenOnce("image.elf", FullElf());
    std::vector<std::uint8_t> buffer(velm::kImageBufferSize, 0xFF);
    ImageRun(state, FullElf(), [&] {
        const velm::ImageReadResult read = velm::ElfReader::ReadFile(path, buffer);
        return read.ok && read.segments.List().size() == 1 && read.size == velm::kImageBufferSize;
    });
}
BENCHMARK(BM_ReadImage_Elf)->Unit(benchmark::kMillisecond);

// The whole load as the window does it, for each format.
void LoadRun(benchmark::State& state, const std::string& name, const std::string& content)
{
    const auto path = WrittenOnce(name, content);
    velm::ProgrammingContext context;
    // The context is set up once and reused, so each load after the first goes into a context that
    // already holds an image.
    context.SelectTargetProfile(0x413);
    velm::bench::QuietPlatform platform;
    ImageRun(state, content, [&] { return velm::LoadImageFile(context, platform, path); });
}
void BM_LoadImage_Hex(benchmark::State& state) { LoadRun(state, "load.hex", FullHex()); }
void BM_LoadImage_Srec(benchmark::State& state) { LoadRun(state, "load.s37", FullSrec()); }
void BM_LoadImage_Elf(benchmark::State& state) { LoadRun(state, "load.elf", FullElf()); }
BENCHMARK(BM_LoadImage_Hex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadImage_Srec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadImage_Elf)->Unit(benchmark::kMillisecond);

// Parses from memory, so the difference from BM_ReadHexFile is the cost of getting the text from
// the file.
void BM_ParseHexText(benchmark::State& state)
{
    const std::string& text = FullHex();
    std::vector<std::uint8_t> buffer(velm::kImageBufferSize, 0xFF);
    for (auto _ : state) {
        const velm::ImageReadResult read = velm::HexReader::ReadText(text, buffer);
        if (!read.ok || read.size != velm::kImageBufferSize || read.segments.List().size() != 1)
            state.SkipWithError("parse failed");
        // Letting the buffer's address escape keeps the compiler from dropping the parsed bytes as
        // unused.
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["hex_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseHexText)->Unit(benchmark::kMillisecond);

void BM_ReadHexFile(benchmark::State& state)
{
    const auto& path = FullHexFile();
    std::vector<std::uint8_t> buffer(velm::kImageBufferSize, 0xFF);
    for (auto _ : state) {
        if (!velm::HexReader::ReadFile(path, buffer).ok)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FullHex().size()));
}
BENCHMARK(BM_ReadHexFile)->Unit(benchmark::kMillisecond);

void BM_LoadImageFile(benchmark::State& state)
{
    const auto& path = FullHexFile();
    velm::ProgrammingContext context;
    context.SelectTargetProfile(0x413);
    velm::bench::QuietPlatform platform;
    for (auto _ : state) {
        if (!velm::LoadImageFile(context, platform, path))
            state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FullHex().size()));
}
BENCHMARK(BM_LoadImageFile)->Unit(benchmark::kMillisecond);

void BM_FormatHexImage(benchmark::State& state)
{
    const auto& image = FullImage();
    std::size_t out = 0;
    for (auto _ : state) {
        // The string is created and destroyed within the iteration, so its allocation is part of
        // the measured cost. Its size is kept in out because the text is gone once the loop ends.
        std::string text = velm::ImageWriter::FormatHexImage(image, kFlash);
        out = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    // Rate of HEX text produced; image_rate counts the image bytes behind it.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out));
    state.counters["image_rate"] =
        benchmark::Counter(static_cast<double>(image.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FormatHexImage)->Unit(benchmark::kMillisecond);

void BM_WriteHexFile(benchmark::State& state)
{
    const auto& image = FullImage();
    const auto path = ScratchFile("out.hex");
    for (auto _ : state) {
        // A new writer for each iteration keeps state from carrying over, while the path stays the
        // same, so the file is replaced each time.
        velm::ImageWriter writer;
        if (!writer.WriteHexTo(path, image, kFlash, static_cast<std::uint32_t>(image.size())))
            state.SkipWithError("write failed");
    }
    // The rate is based on the cached HEX text, not on the size of the file written. If this is
    // the first use of FullHex, its formatting falls after the timed loop.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FullHex().size()));
}
BENCHMARK(BM_WriteHexFile)->Unit(benchmark::kMillisecond);

// Uses the same image and base address as BM_FormatHexImage, so the two image_rate values compare
// directly although the texts differ in length.
void BM_FormatSrecImage(benchmark::State& state)
{
    const auto& image = FullImage();
    std::size_t out = 0;
    for (auto _ : state) {
        std::string text = velm::SrecWriter::FormatImage(image, kFlash);
        out = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out));
    state.counters["image_rate"] =
        benchmark::Counter(static_cast<double>(image.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FormatSrecImage)->Unit(benchmark::kMillisecond);

} // namespace
