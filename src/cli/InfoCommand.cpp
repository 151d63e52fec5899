// SPDX-License-Identifier: Apache-2.0
#include "cli/InfoCommand.h"

#include "host/ChipReport.h"
#include "host/JobEvents.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

namespace velm::cli {

// Prints a report for each board that BoardQuery::Run passes to the callback, as text or as a JSON
// event. Reports go to stdout and failures to stderr, and the callback hands each result back as
// an exit status. With --json a failed board still gets its event; as text it gets only the stderr
// line.
void InfoCommand::Configure(CLI::App& sub)
{
    BoardQuery::AddOptions(sub, options_, true);
    sub.add_flag("--json", options_.json, "Write one JSON Lines \"info\" event per board instead of text");
    sub.footer("Output: one \"Name: value\" line each for Port, Model, Chip ID, Boot ROM version, Boot ROM commands,\n"
               "Read protection, Flash size, SRAM size and UID, then the option bytes as `velm option-bytes`\n"
               "prints them; with --all a blank line between boards. A read-protected chip shows the lines up\n"
               "to Read protection. Nothing is written to the chip, unless --yes removes its protection.\n"
               "Exit status 0; 40 when no board matches; else the failing read's result code.");
}

int InfoCommand::Run(CommandEnv& env)
{
    bool first = true;
    return BoardQuery::Run("info", options_, env, [&](const host::ChipReport& report, ResultCode result,
                                                      const std::string& cause) {
        if (options_.json) {
            // The ordered type keeps the report's fields in their order, with code, message and
            // cause after them. An empty cause becomes null.
            auto event = nlohmann::ordered_json::parse(host::ChipReportJson(report));
            event["code"] = CodeValue(result);
            event["message"] = host::ResultText(result);
            event["cause"] = cause.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(cause);
            env.out << event.dump() << '\n';
        } else if (result == rc::Ok) {
            env.out << (first ? "" : "\n") << host::ChipReportText(report);
            // Only a printed report clears this, so a failed first board leaves no blank line at
            // the top.
            first = false;
        }
        env.out.flush();
        if (result != rc::Ok) {
            env.err << "velm info: board at " << report.port << ": " << ResultMessage(result);
            if (!cause.empty())
                env.err << ' ' << cause;
            env.err << '\n';
        }
        return ExitStatus(result);
    });
}

} // namespace velm::cli
