// SPDX-License-Identifier: Apache-2.0
#include "cli/ConsolePlatform.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace velm::cli {
namespace {

constexpr int kBarCells = 30;

// Clears the terminal line the bar is on.
constexpr const char* kClearLine = "\r\x1b[K";

#ifdef _WIN32
constexpr int kStdin = 0;
constexpr int kStderr = 2;
bool IsTerminal(int fd) { return ::_isatty(fd) != 0; }

std::size_t TerminalWidth()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 1)
            return static_cast<std::size_t>(columns - 1); // the last column would wrap
    }
    return 79;
}

// The bar moves with terminal escapes, which a Windows console understands
// only once asked to (Windows 10 and later); an older one gets no bar.
bool ConsoleTakesEscapes()
{
    const HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!::GetConsoleMode(console, &mode))
        return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool LocalTime(std::time_t now, std::tm& local) { return ::localtime_s(&local, &now) == 0; }
#else
constexpr int kStdin = STDIN_FILENO;
constexpr int kStderr = STDERR_FILENO;
bool IsTerminal(int fd) { return ::isatty(fd) != 0; }

std::size_t TerminalWidth()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
        return size.ws_col - 1u; // the last column would wrap on some terminals
    return 79;
}

bool ConsoleTakesEscapes() { return true; }

bool LocalTime(std::time_t now, std::tm& local) { return ::localtime_r(&now, &local) != nullptr; }
#endif

int Percent(int position, std::uint16_t upper)
{
    if (upper == 0)
        return 0;
    const int clamped = std::clamp(position, 0, static_cast<int>(upper));
    return clamped * 100 / upper;
}

} // namespace

std::ostream* ConsolePlatform::TerminalProgressStream()
{
    return IsTerminal(kStderr) && ConsoleTakesEscapes() ? &std::cerr : nullptr;
}

void ConsolePlatform::AppendLog(const std::string& text)
{
    // The log pane shows CR LF line breaks; a terminal wants plain LF.
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        line += text[i];
    }
    // The bar steps aside so that the log line is not written into it.
    const bool hadBar = barShown_;
    HideBar();
    log_ << line << '\n';
    log_.flush();
    if (hadBar)
        Redraw();
}

bool ConsolePlatform::AskYesNo(const std::string& question)
{
    if (answerYes)
        return *answerYes;
    if (!IsTerminal(kStdin))
        return false;
    HideBar();
    std::cerr << question << " [y/N] " << std::flush;
    std::string reply;
    if (!std::getline(std::cin, reply))
        return false;
    return !reply.empty() && (reply[0] == 'y' || reply[0] == 'Y');
}

bool ConsolePlatform::AskAddressAndSize(std::uint32_t& addressInOut, std::uint32_t& sizeInOut)
{
    // Without options the proposal stands, as if OK had been pressed.
    if (address)
        addressInOut = *address;
    if (size)
        sizeInOut = *size;
    return true;
}

std::optional<Platform::SaveChoice> ConsolePlatform::AskSaveFile() { return saveTo; }

int ConsolePlatform::ReadSettingInt(const std::string& name, int fallback)
{
    auto it = ints_.find(name);
    return it == ints_.end() ? fallback : it->second;
}

void ConsolePlatform::WriteSettingInt(const std::string& name, int value) { ints_[name] = value; }

void ConsolePlatform::WriteSettingString(const std::string& name, const std::string& value)
{
    strings_[name] = value;
}

void ConsolePlatform::Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void ConsolePlatform::SetProgressRange(std::uint16_t upper)
{
    progressUpper_ = upper;
    Redraw();
}

void ConsolePlatform::SetProgressPos(int position)
{
    progressPos_ = position;
    Redraw();
}

void ConsolePlatform::SetProgressCaption(const std::string& caption)
{
    caption_ = caption;
    Redraw();
}

std::string ConsolePlatform::FormatProgressLine(int position, std::uint16_t upper, const std::string& caption,
                                                std::size_t width)
{
    const int percent = Percent(position, upper);
    const int filled = percent * kBarCells / 100;
    std::string line = fmt::format("[{}{}] {:3}%  {}", std::string(static_cast<std::size_t>(filled), '#'),
                                   std::string(static_cast<std::size_t>(kBarCells - filled), '.'), percent, caption);
    if (line.size() > width)
        line.resize(width);
    return line;
}

void ConsolePlatform::Redraw()
{
    if (progress_ == nullptr)
        return;
    const int percent = Percent(progressPos_, progressUpper_);
    // Nothing to show yet: the job has only reset the bar.
    if (!barShown_ && percent == 0 && caption_.empty())
        return;
    // A terminal write per page would cost more than the page; draw only what
    // the eye can see change.
    if (barShown_ && percent == shownPercent_ && caption_ == shownCaption_)
        return;
    *progress_ << '\r' << FormatProgressLine(progressPos_, progressUpper_, caption_, TerminalWidth()) << "\x1b[K"
               << std::flush;
    barShown_ = true;
    shownPercent_ = percent;
    shownCaption_ = caption_;
}

void ConsolePlatform::HideBar()
{
    if (progress_ == nullptr || !barShown_)
        return;
    *progress_ << kClearLine << std::flush;
    barShown_ = false;
    shownPercent_ = -1;
    shownCaption_.clear();
}

void ConsolePlatform::EndProgress() { HideBar(); }

std::string ConsolePlatform::LocalTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[128] = {};
    if (!LocalTime(now, local) || std::strftime(text, sizeof text, "%H:%M:%S", &local) == 0)
        return {};
    return text;
}

} // namespace velm::cli
