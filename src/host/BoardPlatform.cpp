// SPDX-License-Identifier: Apache-2.0
#include "host/BoardPlatform.h"

#include <ctime>
#include <thread>

namespace velm::host {

// Turns a job's platform calls into sink events under one port, and answers its questions from
// values fixed at construction. The progress setters each store their part and go through one
// throttle, which sends position, range and caption together, so the next event to go out carries
// the latest of each. No timer sends a held state: the job's owner has to call FlushProgress at
// the end.
BoardPlatform::BoardPlatform(std::string port, JobEventSink& sink, BoardAnswers answers, int selectionIndex,
                             Clock clock, std::chrono::milliseconds interval)
    : port_(std::move(port)), sink_(sink), answers_(std::move(answers)), selectionIndex_(selectionIndex),
      clock_(std::move(clock)), interval_(interval)
{
}

void BoardPlatform::AppendLog(const std::string& text)
{
    // The log pane's CR LF breaks become plain LF, as on the console.
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            line += text[i];
    sink_.Log(port_, line);
}

// Only the read-protection question is asked, and only --yes answers it Yes.
bool BoardPlatform::AskYesNo(const std::string&) { return answers_.yes; }

// An unset answer leaves the caller's value in place, so both arguments must come in holding the
// proposal.
bool BoardPlatform::AskAddressAndSize(std::uint32_t& address, std::uint32_t& size)
{
    if (answers_.address)
        address = *answers_.address;
    if (answers_.size)
        size = *answers_.size;
    return true;
}

void BoardPlatform::Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void BoardPlatform::SetProgressRange(std::uint16_t upper)
{
    range_ = upper;
    ProgressChanged();
}

void BoardPlatform::SetProgressPos(int position)
{
    position_ = position;
    ProgressChanged();
}

void BoardPlatform::SetProgressCaption(const std::string& caption)
{
    caption_ = caption;
    ProgressChanged();
}

void BoardPlatform::ProgressChanged()
{
    // With 250 ms, changes at 0, 100 and 260 ms send the first, mark the second pending and send
    // the third, which covers the second too.
    const auto now = clock_();
    if (lastSent_ && now - *lastSent_ < interval_) {
        pending_ = true;
        return;
    }
    lastSent_ = now;
    pending_ = false;
    sink_.Progress(port_, position_, range_, caption_);
}

void BoardPlatform::FlushProgress()
{
    // Nothing pending means the sink already has the latest state, so a second flush sends no
    // duplicate.
    if (!pending_)
        return;
    pending_ = false;
    lastSent_ = clock_();
    sink_.Progress(port_, position_, range_, caption_);
}

std::string BoardPlatform::LocalTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &now) != 0)
        return {};
#else
    if (localtime_r(&now, &local) == nullptr)
        return {};
#endif
    char text[32] = {};
    if (std::strftime(text, sizeof text, "%H:%M:%S", &local) == 0)
        return {};
    return text;
}

} // namespace velm::host
