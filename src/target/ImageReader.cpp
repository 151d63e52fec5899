/*
 * Picks a reader by the path's extension and hands that reader's result back unchanged, errors
 * included.
 */
#include "target/ImageReader.h"

#include "target/BinReader.h"
#include "target/EndsWithNoCase.h"
#include "target/HexReader.h"
#include "target/InputFile.h"

#include <string>

namespace velm {

ImageReadResult ImageReader::Read(const std::filesystem::path& path, std::span<std::uint8_t> buffer)
{
    const std::string text = path.string();
    if (EndsWithNoCase(text, ".hex"))
        return HexReader::ReadFile(path, buffer);
    if (EndsWithNoCase(text, ".bin"))
        return BinReader::ReadFile(path, buffer);
    // Open runs only for its regular-file check and error text; no bytes reach buffer.
    ImageReadResult result;
    InputFile file;
    result.ok = file.Open(path, result.error);
    return result;
}

} // namespace velm
