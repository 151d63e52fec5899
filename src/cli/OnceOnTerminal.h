// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>

namespace velm::cli {

// A failure is told twice: its log line on stdout, where the log goes, and
// the same words on stderr, where a script looks for errors. When stdout and
// stderr are one terminal a person would read it twice, so a line written to
// stderr that stdout has just shown is dropped there. Installed only then:
// with a pipe or a file on either side each stream keeps all it has.
//
// Out() and Err() are buffers to put in front of stdout's and stderr's; both
// pass everything else on as it comes, the progress bar and questions too.
class OnceOnTerminal {
public:
    OnceOnTerminal(std::streambuf& out, std::streambuf& err);
    ~OnceOnTerminal();
    OnceOnTerminal(const OnceOnTerminal&) = delete;
    OnceOnTerminal& operator=(const OnceOnTerminal&) = delete;

    std::streambuf* Out();
    std::streambuf* Err();

    // Whether stdout and stderr are the same terminal device.
    static bool SameTerminal();

private:
    struct Shared;
    class OutBuffer;
    class ErrBuffer;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<OutBuffer> out_;
    std::unique_ptr<ErrBuffer> err_;
};

} // namespace velm::cli
