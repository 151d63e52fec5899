// SPDX-License-Identifier: Apache-2.0
#include "host/WatchTally.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velm::host {

// Sums up board outcomes: a pass raises one counter, while a failure joins the entry with the same
// message and cause line or opens a new one. The failed and total counts are not stored but summed
// from those entries, so the totals in the text and JSON reports match the causes listed.
void WatchTally::Add(const BoardOutcome& outcome)
{
    if (outcome.code == rc::Ok) {
        ++passed_;
        return;
    }
    for (Cause& cause : causes_) {
        if (cause.message == outcome.message && cause.causeLine == outcome.causeLine) {
            ++cause.count;
            return;
        }
    }
    causes_.push_back({outcome.message, outcome.causeLine, 1});
}

int WatchTally::Failed() const
{
    int failed = 0;
    for (const Cause& cause : causes_)
        failed += cause.count;
    return failed;
}

std::optional<double> WatchTally::Yield() const
{
    // Avoids dividing by zero; Text then leaves the yield out and Json writes null.
    if (Boards() == 0)
        return std::nullopt;
    // The cast keeps the fraction: 2 passed of 3 boards gives about 0.667, where integer division
    // would give 0.
    return static_cast<double>(passed_) / Boards();
}

std::string WatchTally::Text() const
{
    std::string text = fmt::format("{} board{}: {} passed, {} failed", Boards(), Boards() == 1 ? "" : "s", passed_,
                                   Failed());
    if (const auto yield = Yield())
        text += fmt::format(", yield {:.1f}%", *yield * 100);
    text += '\n';
    for (const Cause& cause : causes_)
        text += fmt::format("  {} x {}\n", cause.count, FailureText(cause.message, "", cause.causeLine));
    return text;
}

std::string WatchTally::Json() const
{
    using json = nlohmann::ordered_json;
    json causes = json::array();
    for (const Cause& cause : causes_)
        causes.push_back({{"message", cause.message},
                          {"cause", cause.causeLine.empty() ? json(nullptr) : json(cause.causeLine)},
                          {"count", cause.count}});
    const auto yield = Yield();
    const json object = {{"event", "summary"},
                         {"boards", Boards()},
                         {"passed", passed_},
                         {"failed", Failed()},
                         {"yield", yield ? json(*yield) : json(nullptr)},
                         {"causes", causes}};
    // Indent -1 keeps the object on one line; invalid UTF-8 in a message is replaced, where the
    // default handler would throw.
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace velm::host
