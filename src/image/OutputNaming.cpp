// SPDX-License-Identifier: Apache-2.0
#include "image/OutputNaming.h"

#include "image/EndsWithNoCase.h"
#include "platform/PathText.h"

#include <string>
#include <string_view>

namespace velm {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Offset of the file name within a path string. On Windows a backslash
// separates folders too, and a drive may stand before the name ("C:app.hex").
std::size_t NameStart(const std::string& path)
{
#ifdef _WIN32
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos && path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return 2;
#else
    const std::size_t slash = path.rfind('/');
#endif
    return slash == std::string::npos ? 0 : slash + 1;
}

// True when the file name (not a folder) ends in lowerSuffix, in any case.
bool NameEndsWith(const std::string& path, std::string_view lowerSuffix)
{
    return EndsWithNoCase(std::string_view(path).substr(NameStart(path)), lowerSuffix);
}

void StripExtensions(std::string& path, std::string_view lowerSuffix)
{
    while (NameEndsWith(path, lowerSuffix))
        path.resize(path.size() - lowerSuffix.size());
}

} // namespace

std::filesystem::path OutputNaming::ChosenPath(const std::filesystem::path& typed, int filterIndex)
{
    std::string path = Utf8Of(typed);
    if (filterIndex == kBinFilter)
        path += ".bin";
    else if (filterIndex == kHexFilter)
        path += ".hex";
    else if (filterIndex == kSrecFilter && !IsSrecName(path))
        path += ".srec";
    return PathFromUtf8(path);
}

OutputNaming::Files OutputNaming::FilesFor(const std::filesystem::path& path)
{
    // Only the file name is lower-cased: on a case-sensitive file system the
    // folders must keep their own spelling.
    std::string lowered = Utf8Of(path);
    for (std::size_t i = NameStart(lowered); i < lowered.size(); ++i)
        lowered[i] = LowerAscii(lowered[i]);
    Files files;
    if (IsSrecName(lowered))
        files.srec = PathFromUtf8(lowered);
    if (NameEndsWith(lowered, ".bin")) {
        StripExtensions(lowered, ".bin");
        files.bin = PathFromUtf8(lowered + ".bin");
    }
    if (NameEndsWith(lowered, ".hex"))
        files.hex = HexFileFor(PathFromUtf8(lowered));
    return files;
}

std::filesystem::path OutputNaming::HexFileFor(const std::filesystem::path& path)
{
    std::string name = Utf8Of(path);
    StripExtensions(name, ".hex");
    return PathFromUtf8(name + ".hex");
}

bool OutputNaming::IsSrecName(const std::filesystem::path& path)
{
    const std::string name = Utf8Of(path);
    for (std::string_view extension : {".srec", ".s19", ".s28", ".s37", ".mot"})
        if (NameEndsWith(name, extension))
            return true;
    return false;
}

} // namespace velm
