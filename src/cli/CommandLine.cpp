// SPDX-License-Identifier: Apache-2.0
#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace velm::cli {
namespace {

// Prepares the arguments for CLI11 and puts its errors into words. Arguments copies argv without
// the program name, ScanCommand finds the command word without a full parse, and Explain turns a
// parse error into one line, using the unknown-command or no-command message when no command was
// recognised.
std::string CommandList(const std::vector<std::string>& names) { return fmt::format("{}", fmt::join(names, ", ")); }

// The whole text must be one number: "2.5" passes, while "5s" fails because parsing stops before
// the end.
bool IsSeconds(const std::string& text)
{
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

} // namespace

std::vector<std::string> CommandLine::Arguments(int argc, const char* const* argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A --wait without a number after it gets an explicit empty value, so that the next word
        // is not taken as its value: "--wait info" becomes "--wait=" and "info", while "--wait 5"
        // stays as it is.
        if (arg == "--wait" && !(i + 1 < argc && IsSeconds(argv[i + 1])))
            arg = "--wait=";
        args.push_back(std::move(arg));
    }
    return args;
}

CommandLine::Scan CommandLine::ScanCommand(const std::vector<std::string>& args, const std::vector<std::string>& names)
{
    Scan scan;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--simulate") { // its value follows
            // Without this skip a value that has no leading dash would be taken for the command
            // word.
            ++i;
            continue;
        }
        if (arg.starts_with("-"))
            continue;
        if (std::find(names.begin(), names.end(), arg) != names.end())
            scan.command = arg;
        else
            scan.unknown = arg;
        // The first plain word decides; whatever follows it is not looked at.
        break;
    }
    return scan;
}

std::string CommandLine::UnknownCommand(const std::string& word, const std::vector<std::string>& names)
{
    return fmt::format("velm: unknown command '{}' (commands: {}); see velm --help", word, CommandList(names));
}

std::string CommandLine::NoCommand(const std::vector<std::string>& names)
{
    return fmt::format("velm: a command is needed (commands: {}); see velm --help", CommandList(names));
}

std::string CommandLine::Explain(const CLI::ParseError& error, const std::string& command,
                                 const std::vector<std::string>& names)
{
    const std::string who = command.empty() ? "velm" : "velm " + command;
    const std::string help = command.empty() ? "velm --help" : "velm " + command + " --help";
    std::string what = error.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // "The following argument was not expected: x" (or "arguments ... : x y")
        const auto colon = what.find(": ");
        std::string extras = colon == std::string::npos ? what : what.substr(colon + 2);
        // CLI11 lists them last to first, as it was handed them; the user
        // reads them in the order typed.
        std::vector<std::string> words;
        // The min turns "no more spaces" into the end of the text. For "b a" the words start at 0
        // and 2, then start becomes 4, past the size of 3, and the loop ends.
        for (std::size_t start = 0; start <= extras.size();) {
            const std::size_t space = std::min(extras.find(' ', start), extras.size());
            words.push_back(extras.substr(start, space - start));
            start = space + 1;
        }
        std::reverse(words.begin(), words.end());
        extras = fmt::format("{}", fmt::join(words, " "));
        // With no command, a plain first word is reported as a mistyped command, and it alone is
        // named; one with a dash is reported as an option.
        if (command.empty() && !extras.starts_with("-"))
            return UnknownCommand(extras.substr(0, extras.find(' ')), names);
        return fmt::format("{}: unknown option or extra argument: {}; see {}", who, extras, help);
    }
    // With a command, the missing item is one of its own, so CLI11's text is used below.
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && command.empty())
        return NoCommand(names);
    // "Could not convert…" reads on after the colon as "could not convert…";
    // a name such as IMAGE keeps its case.
    if (what.size() > 1 && std::isupper(static_cast<unsigned char>(what[0])) &&
        std::islower(static_cast<unsigned char>(what[1])))
        what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    return fmt::format("{}: {}; see {}", who, what, help);
}

} // namespace velm::cli
