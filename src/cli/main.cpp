#include "cli/Command.h"
#include "cli/ConsolePlatform.h"
#include "cli/StopSignals.h"
#include "device/UsbBackend.h"
#include "host/BackendFactory.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <string>

int main(int argc, char** argv)
{
    using namespace velm::cli;

    CLI::App app{"Programs the flash and option bytes of VelmA100 and VelmB200 chips through their boot ROM.",
                 "velm"};
    app.require_subcommand(1);
    std::optional<std::string> simulate;
    app.add_option("--simulate", simulate,
                   "Attach virtual chips instead of USB, e.g. VelmA100,VelmB200 (also VELM_SIMULATE)");

    auto commands = MakeCommands();
    std::vector<std::pair<CLI::App*, Command*>> subs;
    for (auto& command : commands) {
        CLI::App* sub = app.add_subcommand(command->Name(), command->Help());
        command->Configure(*sub);
        subs.emplace_back(sub, command.get());
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "velm: " << e.what() << '\n';
        return kExitUsage;
    }

    Command* chosen = nullptr;
    for (auto& [sub, command] : subs)
        if (sub->parsed())
            chosen = command;
    if (chosen == nullptr)
        return kExitUsage;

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
