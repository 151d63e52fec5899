#include "cli/LoadCommandImage.h"

#include "cli/ConsolePlatform.h"
#include "target/LoadImageFile.h"

#include <string>
#include <vector>

namespace velm::cli {

bool LoadCommandImage(ProgrammingContext& context, CommandEnv& env, const std::filesystem::path& path)
{
    std::vector<std::string> refusal;
    if (LoadImageFile(context, env.platform, path, &refusal))
        return true;
    for (const std::string& line : refusal)
        env.err << line << '\n';
    env.err.flush();
    return false;
}

} // namespace velm::cli
