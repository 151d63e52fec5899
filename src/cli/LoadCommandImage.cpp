// SPDX-License-Identifier: Apache-2.0
#include "cli/LoadCommandImage.h"

#include "cli/ConsolePlatform.h"
#include "context/LoadImageFile.h"
#include "platform/PathText.h"

#include <string>
#include <vector>

namespace velm::cli {

// Loads an image into the context through LoadImageFile, which gathers refusal lines in a local
// vector; they reach `err` only when the load fails.
bool LoadCommandImage(ProgrammingContext& context, Platform& platform, std::ostream& err, const std::string& path)
{
    std::vector<std::string> refusal;
    if (LoadImageFile(context, platform, PathFromUtf8(path), &refusal))
        return true;
    for (const std::string& line : refusal)
        err << line << '\n';
    // `err` may be any ostream, a buffered one too.
    err.flush();
    return false;
}

} // namespace velm::cli
