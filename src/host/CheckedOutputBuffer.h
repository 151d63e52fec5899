// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

namespace velm::host {

// A stream buffer for stdout that notices the first failed write. A closed
// pipe or a full disk under stdout must neither end the process in the middle
// of a device command (SIGPIPE) nor go unnoticed (a failed stream drops what
// follows in silence): the front end learns of it at once, through the
// failure handler, and the cause stays for its last word.
//
// Data goes out at each flush (the event sinks flush every line) or when the
// buffer is full. After a failure everything written is dropped. One mutex
// guards the buffer, so that writers on several threads cannot tear it.
class CheckedOutputBuffer : public std::streambuf {
public:
    // Writes `size` bytes, or fewer; returns how many, or -1 with errno set.
    using WriteFunction = std::function<long long(const char* data, std::size_t size)>;
    using FailureHandler = std::function<void(const std::string& cause)>;

    // The process's stdout.
    CheckedOutputBuffer();
    explicit CheckedOutputBuffer(WriteFunction write);
    ~CheckedOutputBuffer() override;
    CheckedOutputBuffer(const CheckedOutputBuffer&) = delete;
    CheckedOutputBuffer& operator=(const CheckedOutputBuffer&) = delete;

    // Called once, on the writing thread, at the first failed write, with the
    // system's words for it ("Broken pipe", "No space left on device").
    void SetFailureHandler(FailureHandler handler);

    bool Failed() const;
    // The cause of the first failure; empty while none.
    std::string Cause() const;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int sync() override;

private:
    // With mutex_ held: hands the buffer to the write function. False once failed.
    bool FlushLocked();

    WriteFunction write_;
    mutable std::mutex mutex_;
    std::vector<char> buffer_;
    bool failed_ = false;
    std::string cause_;
    FailureHandler onFailure_;
};

} // namespace velm::host
