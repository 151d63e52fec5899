// SPDX-License-Identifier: Apache-2.0
#include "host/CheckedOutputBuffer.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace velm::host {
namespace {

// Enough for a burst of log lines; every flush empties it anyway.
constexpr std::size_t kBufferSize = 4096;

// Returns -1 only if no byte went out; a partial count makes FlushLocked offer the rest again.
long long WriteStdout(const char* data, std::size_t size)
{
#ifdef _WIN32
    // Through the C runtime, so that the console's text mode ends lines in
    // CR LF exactly as before.
    const std::size_t written = std::fwrite(data, 1, size, stdout);
    if (written < size || std::fflush(stdout) != 0)
        return written == 0 ? -1 : static_cast<long long>(written);
    return static_cast<long long>(written);
#else
    return ::write(STDOUT_FILENO, data, size);
#endif
}

} // namespace

CheckedOutputBuffer::CheckedOutputBuffer() : CheckedOutputBuffer(WriteStdout) {}

CheckedOutputBuffer::CheckedOutputBuffer(WriteFunction write) : write_(std::move(write))
{
    // No put area is set up, so single characters arrive through overflow and blocks through
    // xsputn, and both end up under the lock.
    buffer_.reserve(kBufferSize);
}

// Sends what is still held. A failure here also reaches the handler, so whatever the handler uses
// must outlive this buffer.
CheckedOutputBuffer::~CheckedOutputBuffer() { sync(); }

void CheckedOutputBuffer::SetFailureHandler(FailureHandler handler)
{
    const std::lock_guard lock(mutex_);
    onFailure_ = std::move(handler);
}

bool CheckedOutputBuffer::Failed() const
{
    const std::lock_guard lock(mutex_);
    return failed_;
}

std::string CheckedOutputBuffer::Cause() const
{
    const std::lock_guard lock(mutex_);
    return cause_;
}

CheckedOutputBuffer::int_type CheckedOutputBuffer::overflow(int_type c)
{
    // End-of-file carries no character and asks only for a flush; not_eof turns it into a value
    // that does not read as failure.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize CheckedOutputBuffer::xsputn(const char* data, std::streamsize count)
{
    FailureHandler handler;
    std::streamsize taken = 0;
    {
        const std::lock_guard lock(mutex_);
        if (failed_)
            return 0;
        // Added whole before the size check, so the buffer may pass 4096: 4000 held and 200 new
        // bytes give 4200, all flushed in this call.
        buffer_.insert(buffer_.end(), data, data + count);
        taken = count;
        if (buffer_.size() >= kBufferSize && !FlushLocked()) {
            handler = onFailure_;
            taken = 0;
        }
    }
    // Called after the lock is released, because Cause, Failed and any write from the handler take
    // the same non-recursive mutex.
    if (handler)
        handler(Cause());
    return taken;
}

int CheckedOutputBuffer::sync()
{
    FailureHandler handler;
    {
        const std::lock_guard lock(mutex_);
        if (failed_)
            return -1;
        if (FlushLocked())
            return 0;
        handler = onFailure_;
    }
    if (handler)
        handler(Cause());
    return -1;
}

bool CheckedOutputBuffer::FlushLocked()
{
    std::size_t done = 0;
    while (done < buffer_.size()) {
        // Cleared so that a zero-byte write does not get the error of some earlier call as its
        // cause.
        errno = 0;
        const long long written = write_(buffer_.data() + done, buffer_.size() - done);
        if (written > 0) {
            // A short write is no failure: after 1000 of 4096 bytes the next call offers the 3096
            // left.
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) // a Ctrl-C while a slow reader kept the pipe full
            continue;
        failed_ = true;
        cause_ = errno != 0 ? std::error_code(errno, std::generic_category()).message() : "nothing was written";
        buffer_.clear();
        return false;
    }
    buffer_.clear();
    return true;
}

} // namespace velm::host
