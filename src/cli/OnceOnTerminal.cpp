// SPDX-License-Identifier: Apache-2.0
#include "cli/OnceOnTerminal.h"

#include <algorithm>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velm::cli {
namespace {

// Lines of stdout kept for comparison: a failure's lines follow at once.
constexpr std::size_t kRecentLines = 64;

} // namespace

struct OnceOnTerminal::Shared {
    std::mutex mutex;
    std::deque<std::string> recent; // stdout's last whole lines, oldest first
};

class OnceOnTerminal::OutBuffer : public std::streambuf {
public:
    OutBuffer(std::streambuf& target, std::shared_ptr<Shared> shared) : target_(target), shared_(std::move(shared))
    {
    }

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        if (traits_type::eq_int_type(target_.sputc(ch), traits_type::eof()))
            return traits_type::eof();
        Note(&ch, 1);
        return c;
    }

    std::streamsize xsputn(const char* data, std::streamsize count) override
    {
        const std::streamsize written = target_.sputn(data, count);
        if (written > 0)
            Note(data, written);
        return written;
    }

    int sync() override { return target_.pubsync(); }

private:
    void Note(const char* data, std::streamsize count)
    {
        const std::lock_guard lock(shared_->mutex);
        for (std::streamsize i = 0; i < count; ++i) {
            if (data[i] != '\n') {
                line_ += data[i];
                continue;
            }
            // A board's line under --all carries its port first: "[1-2] ".
            const auto close = line_.find("] ");
            if (line_.starts_with('[') && close != std::string::npos)
                line_.erase(0, close + 2);
            shared_->recent.push_back(std::move(line_));
            line_.clear();
            if (shared_->recent.size() > kRecentLines)
                shared_->recent.pop_front();
        }
    }

    std::streambuf& target_;
    std::shared_ptr<Shared> shared_;
    std::string line_;
};

class OnceOnTerminal::ErrBuffer : public std::streambuf {
public:
    ErrBuffer(std::streambuf& target, std::shared_ptr<Shared> shared) : target_(target), shared_(std::move(shared))
    {
    }
    ~ErrBuffer() override { Pass(); }

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

    std::streamsize xsputn(const char* data, std::streamsize count) override
    {
        // Boards' threads may report at once (a record line that failed).
        const std::lock_guard lock(mutex_);
        for (std::streamsize i = 0; i < count; ++i) {
            pending_ += data[i];
            if (data[i] == '\n' && !EndLine())
                return i;
        }
        return count;
    }

    // stderr flushes after every insertion, so a line often comes in parts.
    // A part that may still become a line stdout has shown waits for its
    // line end; anything else (the bar, a question) is shown at once.
    int sync() override
    {
        const std::lock_guard lock(mutex_);
        if (!pending_.empty() && !MayRepeat())
            if (!Pass())
                return -1;
        return target_.pubsync();
    }

private:
    // Whether the pending text begins a line that stdout has just shown.
    bool MayRepeat()
    {
        const std::lock_guard lock(shared_->mutex);
        return std::any_of(shared_->recent.begin(), shared_->recent.end(),
                           [&](const std::string& line) { return line.starts_with(pending_); });
    }

    bool EndLine()
    {
        const std::string line = pending_.substr(0, pending_.size() - 1);
        if (!line.empty()) {
            const std::lock_guard lock(shared_->mutex);
            auto& recent = shared_->recent;
            const auto shown = std::find(recent.begin(), recent.end(), line);
            if (shown != recent.end()) {
                // Told once already; the lines before it are past too.
                recent.erase(recent.begin(), shown + 1);
                pending_.clear();
                return true;
            }
        }
        return Pass();
    }

    bool Pass()
    {
        const auto size = static_cast<std::streamsize>(pending_.size());
        const bool passed = pending_.empty() || target_.sputn(pending_.data(), size) == size;
        pending_.clear();
        return passed;
    }

    std::streambuf& target_;
    std::shared_ptr<Shared> shared_;
    std::string pending_;
    std::mutex mutex_;
};

OnceOnTerminal::OnceOnTerminal(std::streambuf& out, std::streambuf& err)
    : shared_(std::make_shared<Shared>()), out_(std::make_unique<OutBuffer>(out, shared_)),
      err_(std::make_unique<ErrBuffer>(err, shared_))
{
}

OnceOnTerminal::~OnceOnTerminal() = default;

std::streambuf* OnceOnTerminal::Out() { return out_.get(); }
std::streambuf* OnceOnTerminal::Err() { return err_.get(); }

bool OnceOnTerminal::SameTerminal()
{
#ifdef _WIN32
    // Both on the console: one window shows them.
    DWORD mode = 0;
    return ::_isatty(1) != 0 && ::_isatty(2) != 0 && ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) &&
           ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode);
#else
    if (::isatty(STDOUT_FILENO) == 0 || ::isatty(STDERR_FILENO) == 0)
        return false;
    struct stat out {};
    struct stat err {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
#endif
}

} // namespace velm::cli
