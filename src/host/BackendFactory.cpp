// SPDX-License-Identifier: Apache-2.0
#include "host/BackendFactory.h"

#include "device/LibusbBackend.h"
#include "host/ChipFile.h"
#include "platform/PathText.h"
#include "sim/BusModel.h"
#include "sim/ChipProfile.h"
#include "sim/VirtualChip.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <vector>

namespace velm::host {
namespace {

// Picks the bus for a front end and builds the simulated one from a comma-separated model list.
// The whole list is parsed before the first chip is opened or attached, so a bad later item leaves
// no chip file opened. Chips are then attached in list order. Each failure returns null with the
// error text set, and a partly filled bus goes away with its unique_ptr.
std::string_view Trim(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

std::string KnownNames()
{
    std::string names;
    for (const auto& profile : sim::kChipProfiles) {
        if (!names.empty())
            names += ", ";
        names += profile.name;
    }
    return names;
}

// The model a user typed, in any case.
const sim::ChipProfile* FindProfileNoCase(std::string_view name)
{
    // Folds ASCII letters only, so the match does not depend on the locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const auto& profile : sim::kChipProfiles)
        if (profile.name.size() == name.size() &&
            std::equal(name.begin(), name.end(), profile.name.begin(),
                       [&](char a, char b) { return lower(a) == lower(b); }))
            return &profile;
    return nullptr;
}

} // namespace

std::unique_ptr<sim::SimBus> MakeSimBus(std::string_view models, std::string& error)
{
    // Three parallel vectors with one entry per item; the second loop reads them by the same
    // index.
    std::vector<std::uint16_t> ids;
    std::vector<std::optional<std::uint32_t>> seeds;
    std::vector<std::optional<std::string>> files;
    std::size_t start = 0;
    // Items count from 1 for the messages. The loop ends at the item with no comma after it, so
    // "VelmA100," has an empty item 2 and fails, and an empty list fails at item 1.
    for (int item = 1;; ++item) {
        const std::size_t comma = models.find(',', start);
        const std::string_view raw = models.substr(start, comma == std::string_view::npos ? models.npos : comma - start);
        std::string_view name = Trim(raw);
        // "Model@FILE": a chip kept in FILE; the path is everything after the first '@'.
        std::optional<std::string> file;
        // The file part is cut off before '#' is looked for, so a '#' in the path stays in the
        // path: "VelmA100#7@a#b.bin" gives the file "a#b.bin", then seed 7 and the name
        // "VelmA100".
        if (const auto at = name.find('@'); at != std::string_view::npos) {
            file = std::string(Trim(name.substr(at + 1)));
            name = Trim(name.substr(0, at));
            if (file->empty()) {
                error = fmt::format("simulated chip list: item {} needs a file name after '@'", item);
                return nullptr;
            }
        }
        std::optional<std::uint32_t> seed;
        if (const auto hash = name.find('#'); hash != std::string_view::npos) {
            const std::string_view digits = name.substr(hash + 1);
            std::uint32_t value = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            // from_chars stops at the first character that is no digit, so "12k" is caught by the
            // end test, and 4294967296 by ec because it does not fit 32 bits. Blanks or a sign
            // after '#' fail too.
            if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
                error = fmt::format("simulated chip list: item {} needs a whole number after '#', not \"{}\"", item,
                                    digits);
                return nullptr;
            }
            seed = value;
            name = Trim(name.substr(0, hash));
        }
        if (name.empty()) {
            error = fmt::format("simulated chip list \"{}\": item {} is empty (expected one of {})", models, item,
                                KnownNames());
            return nullptr;
        }
        const sim::ChipProfile* profile = FindProfileNoCase(name);
        if (profile == nullptr) {
            error = fmt::format("simulated chip list: unknown model \"{}\" (item {}; expected one of {})", name, item,
                                KnownNames());
            return nullptr;
        }
        ids.push_back(profile->chipId);
        seeds.push_back(seed);
        files.push_back(std::move(file));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    auto bus = std::make_unique<sim::SimBus>();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (files[i]) {
            // Without "#N" the zero-based place in the list is the seed, so the second item gets
            // 1. On failure the error comes from OpenChipFile.
            auto chip = OpenChipFile(*sim::FindChipProfile(ids[i]), PathFromUtf8(*files[i]),
                                     seeds[i].value_or(static_cast<std::uint32_t>(i)), error);
            if (!chip)
                return nullptr;
            bus->Attach(std::move(chip));
        } else if (seeds[i])
            bus->Attach(std::make_shared<sim::VirtualChip>(ids[i], *seeds[i]));
        else
            bus->Attach(ids[i]);
    }
    // Only the exact lower-case text "real" switches the timing on.
    if (const char* timing = std::getenv(kSimulateTimingEnvVar); timing != nullptr && std::string_view(timing) == "real")
        bus->SetRealTime(sim::kFrameRoundTrip);
    return bus;
}

std::unique_ptr<UsbBackend> MakeBackend(std::optional<std::string> simulateOption, std::string& error)
{
    // A given option wins even when it is empty: it then fails as an empty list instead of falling
    // back to the environment, where an empty value counts as unset.
    if (simulateOption)
        return MakeSimBus(*simulateOption, error);
    if (const char* env = std::getenv(kSimulateEnvVar); env != nullptr && *env != '\0')
        return MakeSimBus(env, error);
    return std::make_unique<LibusbBackend>();
}

} // namespace velm::host
