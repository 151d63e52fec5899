// SPDX-License-Identifier: Apache-2.0
#include "cli/Command.h"
#include "cli/CommandLine.h"
#include "cli/ConsolePlatform.h"
#include "cli/OnceOnTerminal.h"
#include "cli/StopSignals.h"
#include "device/UsbBackend.h"
#include "host/BackendFactory.h"
#include "host/CheckedOutputBuffer.h"
#include "version/Version.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include <climits>
#include <cwchar>
#include <memory>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace velm::cli {
namespace {

// A standard stream that was closed (`velm … >&-`) would hand its number to
// the next file opened, and stdout's lines would land in a record file. Each
// closed one is held by /dev/null instead: stdout read-only, so that writing
// to it still fails and is reported as a closed stdout.
void HoldClosedStandardStreams()
{
#ifndef _WIN32
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int held = ::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
#endif
}

// Parses the command line and runs the command; `name` is set to the
// command's name when one is named. Returns the exit status.
int RunVelm(int argc, char** argv, std::string& name)
{
    CLI::App app{"Programs the flash and option bytes of VelmA100 and VelmB200 chips through their boot ROM.",
                 "velm"};
    app.set_version_flag("--version", "velm " VELM_VERSION, "Print the version and end");
    app.require_subcommand(0, 1);
    std::optional<std::string> simulate;
    app.add_option("--simulate", simulate,
                   "Attach virtual chips instead of USB, e.g. VelmA100,VelmB200 (also VELM_SIMULATE); MODEL#N seeds a chip's "
                   "UID with N, MODEL@FILE keeps a chip in FILE from one run to the next");

    auto commands = MakeCommands();
    std::vector<std::pair<CLI::App*, Command*>> subs;
    std::vector<std::string> names;
    for (auto& command : commands) {
        CLI::App* sub = app.add_subcommand(command->Name(), command->Help());
        command->Configure(*sub);
        // One blank line before the example, whether or not a footer is there.
        std::string footer = sub->get_footer();
        while (!footer.empty() && footer.back() == '\n')
            footer.pop_back();
        // Examples, one a line, each run by the tests against virtual chips.
        std::string example = command->Example();
        const bool several = example.find('\n') != std::string::npos;
        for (std::size_t at = example.find('\n'); at != std::string::npos; at = example.find('\n', at + 3))
            example.replace(at, 1, "\n  ");
        example = (several ? "Examples:\n  " : "Example:\n  ") + example;
        sub->footer(footer.empty() ? example : footer + "\n\n" + example);
        subs.emplace_back(sub, command.get());
        names.emplace_back(command->Name());
    }

    std::vector<std::string> args = CommandLine::Arguments(argc, argv);
    const CommandLine::Scan scan = CommandLine::ScanCommand(args, names);
    name = scan.command;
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
    CommandEnv env{backend.get(), platform, std::cout, std::cerr};
    return chosen->Run(env);
}

#ifdef _WIN32
std::string Utf8OfWide(const wchar_t* wide)
{
    const std::size_t length = std::wcslen(wide);
    if (length == 0 || length > INT_MAX)
        return {};
    const int size = static_cast<int>(length);
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, size, utf8.data(), needed, nullptr, nullptr);
    return utf8;
}

// main's argv comes through the ANSI code page, which turns a name in another
// script into question marks. The command line as UTF-16, converted to UTF-8,
// is what the rest of velm expects.
std::vector<std::string> WideArguments()
{
    int count = 0;
    const std::unique_ptr<wchar_t*, decltype(&::LocalFree)> wide(::CommandLineToArgvW(::GetCommandLineW(), &count),
                                                                  &::LocalFree);
    std::vector<std::string> args;
    for (int i = 0; wide && i < count; ++i)
        args.push_back(Utf8OfWide(wide.get()[i]));
    return args;
}

// velm writes UTF-8; the console shows it as such while velm runs, and gets
// its own code page back afterwards, as the code page belongs to the console
// window, not to velm.
class Utf8Console {
public:
    Utf8Console()
        : previous_(::GetConsoleOutputCP())
    {
        if (previous_ != 0)
            ::SetConsoleOutputCP(CP_UTF8);
    }
    ~Utf8Console()
    {
        if (previous_ != 0)
            ::SetConsoleOutputCP(previous_);
    }
    Utf8Console(const Utf8Console&) = delete;
    Utf8Console& operator=(const Utf8Console&) = delete;

private:
    UINT previous_;
};
#endif

} // namespace
} // namespace velm::cli

int main(int argc, char** argv)
{
    using namespace velm::cli;

#ifdef _WIN32
    const Utf8Console console;
    std::vector<std::string> utf8Args = WideArguments();
    std::vector<char*> utf8Argv;
    for (std::string& arg : utf8Args)
        utf8Argv.push_back(arg.data());
    utf8Argv.push_back(nullptr);
    if (!utf8Args.empty()) {
        argc = static_cast<int>(utf8Args.size());
        argv = utf8Argv.data();
    }
#endif
    HoldClosedStandardStreams();
    StopSignals::Install();
    // Every write to stdout goes through a buffer that notices a failure at
    // once (a closed pipe, a full disk) and treats it like a first Ctrl-C.
    velm::host::CheckedOutputBuffer stdoutBuffer;
    stdoutBuffer.SetFailureHandler([](const std::string&) { StopSignals::OutputFailed(); });
    std::streambuf* const original = std::cout.rdbuf(&stdoutBuffer);
    std::streambuf* const originalErr = std::cerr.rdbuf();
    std::optional<OnceOnTerminal> once;
    if (OnceOnTerminal::SameTerminal()) {
        once.emplace(stdoutBuffer, *originalErr);
        std::cout.rdbuf(once->Out());
        std::cerr.rdbuf(once->Err());
    }
    std::string name;
    int status = RunVelm(argc, argv, name);
    std::cout.flush();
    std::cerr.flush();
    std::cout.rdbuf(original);
    std::cerr.rdbuf(originalErr);
    once.reset();
    if (stdoutBuffer.Failed()) {
        std::cerr << "velm" << (name.empty() ? "" : " " + name) << ": cannot write to stdout: "
                  << stdoutBuffer.Cause() << '\n';
        status = kExitOutput;
    }
    return status;
}
