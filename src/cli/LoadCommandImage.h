#pragma once

#include "cli/Command.h"

#include <filesystem>

namespace velm {
struct ProgrammingContext;
}

namespace velm::cli {

// LoadImageFile for a command: the log goes to stdout as always, and a
// refusal's lines ("Open %s fail." and its cause) are repeated on stderr, so
// that a script that keeps only stderr still learns why.
bool LoadCommandImage(ProgrammingContext& context, CommandEnv& env, const std::filesystem::path& path);

} // namespace velm::cli
