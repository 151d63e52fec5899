// SPDX-License-Identifier: Apache-2.0
#include "host/TextEventSink.h"

namespace velm::host {

// Prefixes a board's log entry in a local string, then takes the mutex just for one write and
// flush of the shared stream.
void TextEventSink::Log(const std::string& port, const std::string& text)
{
    const std::string prefix = "[" + port + "] ";
    std::string lines = prefix;
    for (const char c : text) {
        lines += c;
        if (c == '\n')
            lines += prefix;
    }
    lines += '\n';
    const std::lock_guard lock(mutex_);
    out_ << lines;
    out_.flush();
}

} // namespace velm::host
