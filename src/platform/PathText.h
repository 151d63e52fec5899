// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velm {

// Paths the user gives arrive as UTF-8 text, and log lines are UTF-8. On
// Windows a std::filesystem::path built from a plain std::string, and its
// string(), go through the ANSI code page instead: a name outside that code
// page would open the wrong file or throw while being logged. PathFromUtf8
// and Utf8Of are the crossing between text and path. Neither throws: on
// Windows a malformed sequence becomes U+FFFD, so a bad name still shows in
// the log; on Linux a name is bytes and stays as it is.

// Windows' names are UTF-16, converted by hand so that no locale or code page
// takes part. Compiled everywhere, so that the tests on Linux check it too.
namespace path_text {

constexpr char32_t kReplacement = 0xFFFD;

// The code point starting at text[at]; `at` moves past it, or past the bytes
// that form no code point.
inline char32_t DecodeUtf8(std::string_view text, std::size_t& at)
{
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80)
        return lead;
    int more = 0;
    char32_t point = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1, point = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2, point = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3, point = lead & 0x07u, least = 0x10000;
    } else {
        return kReplacement;
    }
    for (int i = 0; i < more; ++i) {
        if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0u) != 0x80)
            return kReplacement;
        point = (point << 6) | (static_cast<unsigned char>(text[at++]) & 0x3Fu);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return kReplacement;
    return point;
}

inline std::u16string Utf16FromUtf8(std::string_view utf8)
{
    std::u16string utf16;
    utf16.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const char32_t point = DecodeUtf8(utf8, at);
        if (point >= 0x10000) {
            utf16 += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
            utf16 += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            utf16 += static_cast<char16_t>(point);
        }
    }
    return utf16;
}

inline std::string Utf8FromUtf16(std::u16string_view utf16)
{
    std::string utf8;
    utf8.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t point = utf16[i];
        if (point >= 0xD800 && point <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            point = 0x10000 + ((point - 0xD800) << 10) + (utf16[++i] - 0xDC00u);
        } else if (point >= 0xD800 && point <= 0xDFFF) {
            point = kReplacement; // a lone half of a pair
        }
        if (point < 0x80) {
            utf8 += static_cast<char>(point);
        } else if (point < 0x800) {
            utf8 += static_cast<char>(0xC0 | (point >> 6));
            utf8 += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (point >> 12));
            utf8 += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (point >> 18));
            utf8 += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    return utf8;
}

} // namespace path_text

#ifdef _WIN32

inline std::filesystem::path PathFromUtf8(std::string_view utf8)
{
    const std::u16string utf16 = path_text::Utf16FromUtf8(utf8);
    return std::filesystem::path(std::wstring(utf16.begin(), utf16.end()));
}

inline std::string Utf8Of(const std::filesystem::path& path)
{
    const std::wstring& wide = path.native();
    return path_text::Utf8FromUtf16(std::u16string(wide.begin(), wide.end()));
}

#else

inline std::filesystem::path PathFromUtf8(std::string_view utf8) { return std::filesystem::path(utf8); }
inline std::string Utf8Of(const std::filesystem::path& path) { return path.string(); }

#endif

} // namespace velm
