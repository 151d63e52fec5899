// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/ForwardingPlatform.h"

#include <optional>
#include <string>

namespace velm {

// The host's platform as a job sees it: every call passes straight on, and
// the bar's range is remembered, so that the runner can leave a job that
// passed with the bar full at the range its last step used, and so is the
// last cause line a step logged, so that the runner can name why a job failed.
class RangeTrackingPlatform : public ForwardingPlatform {
public:
    using ForwardingPlatform::ForwardingPlatform;

    // The last range a job set through this platform; nothing before the first.
    std::optional<std::uint16_t> LastRange() const { return range_; }
    void ForgetRange() { range_.reset(); }

    // The last cause line logged through this platform; empty before the first.
    const std::string& LastCause() const { return cause_; }
    void ForgetCause() { cause_.clear(); }

    void SetProgressRange(std::uint16_t upper) override
    {
        range_ = upper;
        ForwardingPlatform::SetProgressRange(upper);
    }

    void AppendCauseLog(const std::string& text) override
    {
        cause_ = text;
        ForwardingPlatform::AppendCauseLog(text);
    }

private:
    std::optional<std::uint16_t> range_;
    std::string cause_;
};

} // namespace velm
