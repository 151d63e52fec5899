// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/JobSetup.h"

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
}

namespace velm::cli {

// The window's Download choices as options (--erase, --no-program,
// --no-verify, --skip-unchanged, --run, --option-bytes, --set), shared by
// download and watch.
class DownloadChoices {
public:
    void AddOptions(CLI::App& sub);

    // Reads the --set values; false with one line "velm <command>: ..." on err.
    bool ReadFields(const char* command, std::ostream& err);
    // Checks the combination of choices, the same way; a --set without
    // --option-bytes only earns a note.
    bool CheckCombination(const char* command, std::ostream& err) const;

    // Sets the choices and loads `image` into a board's context whose model is
    // selected: 64 for a --set field the model does not have, 1 when the
    // image does not load (its refusal lines on err), else 0. A context
    // without a model gets no fields: the job fails at its connect.
    int Prepare(const char* command, const std::string& image, ProgrammingContext& context, Platform& platform,
                std::ostream& err) const;

    // Whether each board is programmed and verified: a value is marked
    // verified only when its board was.
    bool Verifies() const { return !noProgram_ && !noVerify_; }
    // With --serial: one line and false when the board would not be verified.
    bool CheckSerial(const char* command, std::ostream& err) const;

private:
    std::string erase_ = "sectors";
    bool noProgram_ = false;
    bool noVerify_ = false;
    bool run_ = false;
    bool skipUnchanged_ = false;
    bool optionBytes_ = false;
    std::vector<std::string> sets_;
    std::vector<std::pair<std::string, std::string>> fields_;
};

} // namespace velm::cli
