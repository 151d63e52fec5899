// SPDX-License-Identifier: Apache-2.0
#include "win32/FileDialogs.h"

#include "dialog/DialogTexts.h"
#include "win32/WideText.h"

#include <commdlg.h>

#include <vector>

namespace velm::win32 {
namespace texts = dialog::texts;
namespace {

// Room for a long path (\\?\ names reach 32767 characters).
constexpr DWORD kPathBuffer = 32768;

// Appends one label and pattern pair, each closed by its own NUL as OPENFILENAMEW expects. The
// NULs are added as single characters, because an appended string literal would stop at its first
// NUL.
void AddFilter(std::wstring& filter, std::string_view label, std::wstring patterns)
{
    filter += Wide(label);
    filter += L'\0';
    filter += patterns;
    filter += L'\0';
}

// The patterns in the label's last parenthesis: "Bin File(*.bin)" gives "*.bin".
std::wstring PatternsOfLabel(std::string_view label)
{
    const auto open = label.rfind('(');
    const auto close = label.rfind(')');
    // A label without a usable pair of parentheses shows every file.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return L"*.*";
    return Wide(label.substr(open + 1, close - open - 1));
}

struct FileChoice {
    std::wstring path;
    DWORD filterIndex = 0; // 1-based, as the dialog reports it
};

// One common file dialog (open or save, by `run`) over the double-NUL
// `filter`, starting at its first entry; nothing on Cancel.
std::optional<FileChoice> RunFileDialog(HWND owner, const std::wstring& filter, DWORD flags,
                                        BOOL(WINAPI* run)(LPOPENFILENAMEW))
{
    // Starts out zeroed because the dialog takes the buffer's content as the initial file name.
    std::vector<wchar_t> path(kPathBuffer, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = kPathBuffer;
    dialog.Flags = OFN_EXPLORER | flags;
    // The call returns FALSE for Cancel and for a failure alike, so both give nothing.
    if (!run(&dialog))
        return std::nullopt;
    return FileChoice{path.data(), dialog.nFilterIndex};
}

} // namespace

std::wstring OpenFilterText()
{
    std::wstring filter;
    for (const texts::OpenFilter& entry : texts::kOpenFilters) {
        // Windows matches names without regard to case: one pattern each
        // suffices, and "*" (every name) reads "*.*" here.
        std::wstring patterns;
        // Turns blank-separated patterns into Windows' semicolon form without repeats: "*.hex
        // *.HEX *" becomes "*.hex;*.*".
        std::string_view rest = entry.patterns;
        while (!rest.empty()) {
            const auto space = rest.find(' ');
            const std::string_view word = rest.substr(0, space);
            rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
            // Two blanks in a row give an empty word, which would otherwise add an empty pattern.
            if (word.empty())
                continue;
            std::wstring pattern = word == "*" ? L"*.*" : Wide(word);
            bool seen = false;
            // Compares the new pattern with each one already kept, piece by piece between
            // semicolons. Whole pieces are compared, so "*.h" is not taken for a repeat of
            // "*.hex".
            for (std::size_t start = 0; start < patterns.size();) {
                auto end = patterns.find(L';', start);
                if (end == std::wstring::npos)
                    end = patterns.size();
                if (::CompareStringOrdinal(patterns.c_str() + start, static_cast<int>(end - start), pattern.c_str(),
                                           static_cast<int>(pattern.size()), TRUE)
                    == CSTR_EQUAL)
                    seen = true;
                // After the last piece this lands beyond the end, which stops the loop.
                start = end + 1;
            }
            if (seen)
                continue;
            if (!patterns.empty())
                patterns += L';';
            patterns += pattern;
        }
        AddFilter(filter, entry.label, patterns);
    }
    // Each pair already ends in a NUL, and this second one marks the end of the list. Without it
    // the dialog would read on past the text.
    filter += L'\0';
    return filter;
}

std::wstring SaveFilterText()
{
    std::wstring filter;
    // The labels keep their order in the table, so the index ChooseSaveFile returns is a position
    // in kSaveFilters.
    for (std::string_view label : texts::kSaveFilters)
        AddFilter(filter, label, PatternsOfLabel(label));
    filter += L'\0';
    return filter;
}

std::optional<std::string> ChooseOpenFile(HWND owner)
{
    const auto chosen =
        RunFileDialog(owner, OpenFilterText(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, &::GetOpenFileNameW);
    if (!chosen)
        return std::nullopt;
    return Utf8(chosen->path);
}

std::optional<Platform::SaveChoice> ChooseSaveFile(HWND owner)
{
    const auto chosen = RunFileDialog(owner, SaveFilterText(), OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR,
                                      &::GetSaveFileNameW);
    if (!chosen)
        return std::nullopt;
    Platform::SaveChoice choice;
    choice.path = std::filesystem::path(chosen->path);
    // The dialog counts filters from 1 and SaveChoice from 0: the second entry, 2, becomes 1. A
    // reported 0 stays 0, so the index is never negative.
    choice.filterIndex = chosen->filterIndex > 0 ? static_cast<int>(chosen->filterIndex) - 1 : 0;
    return choice;
}

} // namespace velm::win32
