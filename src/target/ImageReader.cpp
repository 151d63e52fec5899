#include "target/ImageReader.h"

#include "target/BinReader.h"
#include "target/HexReader.h"
#include "target/InputFile.h"

#include <string>
#include <string_view>

namespace velm {
namespace {

bool EndsWithNoCase(std::string_view text, std::string_view lowerSuffix)
{
    if (text.size() < lowerSuffix.size())
        return false;
    const std::string_view tail = text.substr(text.size() - lowerSuffix.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const char c = tail[i];
        if (((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c) != lowerSuffix[i])
            return false;
    }
    return true;
}

} // namespace

ImageReadResult ImageReader::Read(const std::filesystem::path& path, std::span<std::uint8_t> buffer)
{
    const std::string text = path.string();
    if (EndsWithNoCase(text, ".hex"))
        return HexReader::ReadFile(path, buffer);
    if (EndsWithNoCase(text, ".bin"))
        return BinReader::ReadFile(path, buffer);
    ImageReadResult result;
    InputFile file;
    result.ok = file.Open(path, result.error);
    return result;
}

} // namespace velm
