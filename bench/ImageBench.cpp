// Throughput of the image files: parsing a 1 MB Intel HEX file (a full
// 384 KiB image in 32-byte records) and exporting it again.
#include "platform/Platform.h"
#include "target/HexReader.h"
#include "target/ImageWriter.h"
#include "target/LoadImageFile.h"
#include "target/ProgrammingContext.h"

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

const std::string& FullHex()
{
    static const std::string text = velm::ImageWriter::FormatHexImage(FullImage(), kFlash);
    return text;
}

std::filesystem::path ScratchFile(const std::string& name)
{
    static const std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "velm-bench-XXXXXX").string();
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
        std::ofstream(p, std::ios::binary) << FullHex();
        return p;
    }();
    return path;
}


void BM_ParseHexText(benchmark::State& state)
{
    const std::string& text = FullHex();
    std::vector<std::uint8_t> buffer(velm::kImageBufferSize, 0xFF);
    for (auto _ : state) {
        const velm::ImageReadResult read = velm::HexReader::ReadText(text, buffer);
        if (!read.ok || read.size != velm::kImageBufferSize || read.segments.List().size() != 1)
            state.SkipWithError("parse failed");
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
        velm::ImageWriter writer;
        if (!writer.WriteHexTo(path, image, kFlash, static_cast<std::uint32_t>(image.size())))
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FullHex().size()));
}
BENCHMARK(BM_WriteHexFile)->Unit(benchmark::kMillisecond);

} // namespace
