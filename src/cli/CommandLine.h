// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class ParseError;
}

namespace velm::cli {

// The plain-words side of the command line: what the parser cannot say well.
class CommandLine {
public:
    // argv without the program name. A bare "--wait" takes a value only when
    // the next argument is a number of seconds, so that "--wait fw.hex" waits
    // without end for IMAGE fw.hex; without one it becomes "--wait=".
    static std::vector<std::string> Arguments(int argc, const char* const* argv);

    struct Scan {
        std::string command;                // the command named, empty for none
        std::optional<std::string> unknown; // a first word that is no command
    };
    // Finds the command word after the program's own options.
    static Scan ScanCommand(const std::vector<std::string>& args, const std::vector<std::string>& names);

    // "velm: unknown command 'bogus' (commands: list, …); see velm --help"
    static std::string UnknownCommand(const std::string& word, const std::vector<std::string>& names);
    // "velm: a command is needed (commands: list, …); see velm --help"
    static std::string NoCommand(const std::vector<std::string>& names);
    // One line for a parser error, e.g. "velm download: IMAGE is required; see velm download --help".
    static std::string Explain(const CLI::ParseError& error, const std::string& command,
                               const std::vector<std::string>& names);
};

} // namespace velm::cli
