#include "cli/ConsolePlatform.h"

#include <ctime>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>

namespace velm::cli {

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
    log_ << line << '\n';
    log_.flush();
}

bool ConsolePlatform::AskYesNo(const std::string& question)
{
    if (answerYes)
        return *answerYes;
    if (!isatty(STDIN_FILENO))
        return false;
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

} // namespace velm::cli

namespace velm::cli {

void ConsolePlatform::SetProgressRange(std::uint16_t upper) { progressUpper_ = upper; }

void ConsolePlatform::SetProgressPos(int position) { progressPos_ = position; }

void ConsolePlatform::SetProgressCaption(const std::string& caption) { caption_ = caption; }

std::string ConsolePlatform::LocalTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[128] = {};
    if (localtime_r(&now, &local) == nullptr || std::strftime(text, sizeof text, "%H:%M:%S", &local) == 0)
        return {};
    return text;
}

} // namespace velm::cli
