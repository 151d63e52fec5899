// Feeds arbitrary text to the HEX reader. Beyond the sanitizers' checks it
// asserts the reader's promises: a loaded image fits the buffer, a refusal
// names its cause in one line, and what the writer exports from a loaded
// image reads back to the same bytes.
#include "target/ImageFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kBufferSize = 0x60000;

[[noreturn]] void Broken(const char* what)
{
    std::fprintf(stderr, "HEX reader broke its promise: %s\n", what);
    std::abort();
}

// Indexes of the first programmed byte and one past the last; equal when all
// is 0xFF. Whole blocks are compared with memcmp: a plain loop here would be
// instrumented for coverage and cost more than the reader itself.
std::pair<std::size_t, std::size_t> ProgrammedRange(const std::vector<std::uint8_t>& buffer)
{
    constexpr std::size_t kBlock = 4096;
    static const std::vector<std::uint8_t> blank(kBlock, 0xFF);
    auto blankBlock = [&](std::size_t at) { return std::memcmp(buffer.data() + at, blank.data(), kBlock) == 0; };
    std::size_t first = 0;
    while (first < buffer.size() && blankBlock(first))
        first += kBlock;
    if (first == buffer.size())
        return {first, first};
    std::size_t end = buffer.size();
    while (blankBlock(end - kBlock))
        end -= kBlock;
    while (buffer[first] == 0xFF)
        ++first;
    while (buffer[end - 1] == 0xFF)
        --end;
    return {first, end};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::vector<std::uint8_t>& buffer = *new std::vector<std::uint8_t>(kBufferSize);
    static std::vector<std::uint8_t>& again = *new std::vector<std::uint8_t>(kBufferSize);
    std::memset(buffer.data(), 0xFF, kBufferSize); // memset: a fill loop would be instrumented

    velm::ImageFile file;
    std::uint32_t base = 0;
    std::uint32_t imageSize = 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!file.ReadHexText(text, buffer, base, imageSize)) {
        if (file.error.find('\n') != std::string::npos)
            Broken("cause spans lines");
        return 0;
    }
    if (imageSize > kBufferSize)
        Broken("size beyond the buffer");

    // Round trip through the writer for images in a 16 MiB region: the
    // bytes from the first to the last programmed one, exported at their
    // addresses, read back into the same buffer contents.
    if ((base & 0x00FFFFFF) != 0)
        return 0;
    const auto [first, end] = ProgrammedRange(buffer);
    if (first == end)
        return 0;
    const std::string hex =
        velm::ImageFile::FormatHexImage(std::span(buffer).subspan(first, end - first), base + static_cast<std::uint32_t>(first));
    std::memset(again.data(), 0xFF, kBufferSize);
    velm::ImageFile reader;
    std::uint32_t base2 = 0;
    std::uint32_t size2 = 0;
    if (!reader.ReadHexText(hex, again, base2, size2))
        Broken("exported image does not read back");
    if (base2 != base || std::memcmp(again.data(), buffer.data(), kBufferSize) != 0)
        Broken("exported image reads back differently");
    if (size2 > kBufferSize)
        Broken("read-back size beyond the buffer");
    return 0;
}
