#include "cli/Command.h"
#include "cli/CommandLine.h"
#include "cli/ConsolePlatform.h"
#include "cli/StopSignals.h"
#include "device/UsbBackend.h"
#include "host/BackendFactory.h"
#include "version/Version.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <string>

int main(int argc, char** argv)
{
    using namespace velm::cli;

    CLI::App app{"Programs the flash and option bytes of VelmA100 and VelmB200 chips through their boot ROM.",
                 "velm"};
    app.set_version_flag("--version", "velm " VELM_VERSION, "Print the version and end");
    app.require_subcommand(0, 1);
    std::optional<std::string> simulate;
    app.add_option("--simulate", simulate,
                   "Attach virtual chips instead of USB, e.g. VelmA100,VelmB200 (also VELM_SIMULATE)");

    auto commands = MakeCommands();
    std::vector<std::pair<CLI::App*, Command*>> subs;
    std::vector<std::string> names;
    for (auto& command : commands) {
        CLI::App* sub = app.add_subcommand(command->Name(), command->Help());
        command->Configure(*sub);
        sub->footer(sub->get_footer() + "\n\nExample:\n  " + command->Example());
        subs.emplace_back(sub, command.get());
        names.emplace_back(command->Name());
    }

    std::vector<std::string> args = CommandLine::Arguments(argc, argv);
    const CommandLine::Scan scan = CommandLine::ScanCommand(args, names);
    if (scan.unknown) {
        std::cerr << CommandLine::UnknownCommand(*scan.unknown, names) << '\n';
        return kExitUsage;
    }
    try {
        // CLI11 wants the arguments last to first.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << CommandLine::Explain(e, scan.command, names) << '\n';
        return kExitUsage;
    }

    Command* chosen = nullptr;
    for (auto& [sub, command] : subs)
        if (sub->parsed())
            chosen = command;
    if (chosen == nullptr) {
        std::cerr << CommandLine::NoCommand(names) << '\n';
        return kExitUsage;
    }

    ConsolePlatform platform(std::cout);
    std::unique_ptr<velm::UsbBackend> backend;
    if (chosen->Needs() != DeviceNeed::None) {
        std::string error;
        backend = velm::host::MakeBackend(simulate, error);
        if (!backend) {
            std::cerr << "velm: " << error << '\n';
            return kExitUsage;
        }
    }
    StopSignals::Install();
    CommandEnv env{backend.get(), platform, std::cout, std::cerr};
    return chosen->Run(env);
}
