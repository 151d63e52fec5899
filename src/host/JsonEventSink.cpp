// SPDX-License-Identifier: Apache-2.0
#include "host/JsonEventSink.h"

#include <nlohmann/json.hpp>

namespace velm::host {
namespace {

// Keys in the order written, "event" first, for a reader scanning the lines.
using json = nlohmann::ordered_json;

json OrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

json OrNull(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// A log or caption text from the chip's side may hold any byte; invalid UTF-8
// is replaced instead of failing the dump.
std::string Dump(const json& object) { return object.dump(-1, ' ', false, json::error_handler_t::replace); }

} // namespace

void JsonEventSink::Start(const JobStartEvent& event)
{
    Write(Dump({{"event", "start"},
                {"command", event.command},
                {"port", OrNull(event.port)},
                {"model", OrNull(event.model)},
                {"image", OrNull(event.imagePath)},
                {"sha256", OrNull(event.imageSha256)}}));
}

void JsonEventSink::Log(const std::string& port, const std::string& text)
{
    Write(Dump({{"event", "log"}, {"port", OrNull(port)}, {"text", text}}));
}

void JsonEventSink::Progress(const std::string& port, int position, int range, const std::string& caption)
{
    Write(Dump({{"event", "progress"},
                {"port", OrNull(port)},
                {"position", position},
                {"range", range},
                {"caption", caption}}));
}

void JsonEventSink::Result(const JobResultEvent& event)
{
    json object = {{"event", "result"},
                   {"code", CodeValue(event.code)},
                   {"message", event.message},
                   {"port", OrNull(event.port)},
                   {"model", OrNull(event.model)},
                   {"uid", OrNull(event.uid)},
                   {"sha256", OrNull(event.imageSha256)},
                   {"seconds", event.seconds}};
    // Null on PASS, and on a failure whose message is all that is known.
    object["cause"] = event.code == rc::Ok ? json(nullptr) : OrNull(event.cause);
    if (event.serial)
        object["serial"] = *event.serial;
    Write(Dump(object));
}

void JsonEventSink::Write(const std::string& line)
{
    const std::lock_guard lock(mutex_);
    out_ << line << '\n';
    out_.flush();
}

} // namespace velm::host
