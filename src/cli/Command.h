// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/ResultCode.h"

#include <memory>
#include <ostream>
#include <vector>

namespace CLI {
class App;
}

namespace velm {
class UsbBackend;
}

namespace velm::cli {

class ConsolePlatform;

// Exit statuses that are not a ResultCode, numbered as sysexits.h numbers
// them: a mistake on the command line, and output that could not be written
// (stdout, or a watch's record file) once the boards in hand were done.
inline constexpr int kExitUsage = 64;
inline constexpr int kExitOutput = 74;

// The exit status of a result: its code, so 0 on success and 130 when stopped.
inline int ExitStatus(ResultCode code) { return static_cast<int>(CodeValue(code)); }

// How many devices a command needs; decides whether a backend is made at all.
enum class DeviceNeed { None, Any, One };

struct CommandEnv {
    UsbBackend* backend = nullptr; // null when the command needs no device
    ConsolePlatform& platform;
    std::ostream& out;
    std::ostream& err;
};

// One `velm` subcommand. Each lives in its own pair of files and is listed in
// Commands.cpp; main.cpp handles options, the backend and exit codes for all.
class Command {
public:
    virtual ~Command() = default;
    virtual const char* Name() const = 0;
    virtual const char* Help() const = 0;
    // Typical uses, one a line, shown at the end of the command's --help.
    // Each must run as it stands against virtual chips: a test runs them.
    virtual const char* Example() const = 0;
    virtual DeviceNeed Needs() const = 0;
    // Adds the command's own options to its subcommand.
    virtual void Configure(CLI::App& sub) = 0;
    // Returns the exit status: 0, ExitStatus of a ResultCode, kExitUsage or
    // kExitOutput. main.cpp makes it kExitOutput when stdout failed.
    virtual int Run(CommandEnv& env) = 0;
};

std::vector<std::unique_ptr<Command>> MakeCommands();

} // namespace velm::cli
