// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velm {

// Paths the user gives arrive as UTF-8 text, and log lines are UTF-8. On
// Windows a std::filesystem::path built from a plain std::string, and its
// string(), go through the ANSI code page instead: a name outside that code
// page would open the wrong file or throw while being logged. These two
// conversions are the crossing between text and path. Neither throws: a
// malformed sequence becomes U+FFFD, so a bad name still shows in the log.

#ifdef _WIN32

namespace path_text {

constexpr char32_t kReplacement = 0xFFFD;

// The code point starting at text[at]; `at` moves past it.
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

inline void AppendUtf8(std::string& out, char32_t point)
{
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

} // namespace path_text

// Windows paths are UTF-16: converted here by hand, so that no locale or
// code page takes part.
inline std::filesystem::path PathFromUtf8(std::string_view utf8)
{
    std::wstring wide;
    wide.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const char32_t point = path_text::DecodeUtf8(utf8, at);
        if (point >= 0x10000) {
            wide += static_cast<wchar_t>(0xD800 + ((point - 0x10000) >> 10));
            wide += static_cast<wchar_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(point);
        }
    }
    return std::filesystem::path(std::move(wide));
}

inline std::string Utf8Of(const std::filesystem::path& path)
{
    const std::wstring& wide = path.native();
    std::string utf8;
    utf8.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t point = static_cast<char16_t>(wide[i]);
        if (point >= 0xD800 && point <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            point = 0x10000 + ((point - 0xD800) << 10) + (static_cast<char16_t>(wide[++i]) - 0xDC00);
        } else if (point >= 0xD800 && point <= 0xDFFF) {
            point = path_text::kReplacement;
        }
        path_text::AppendUtf8(utf8, point);
    }
    return utf8;
}

#else

// Linux paths are bytes, and ours are UTF-8 already.
inline std::filesystem::path PathFromUtf8(std::string_view utf8) { return std::filesystem::path(utf8); }
inline std::string Utf8Of(const std::filesystem::path& path) { return path.string(); }

#endif

} // namespace velm
