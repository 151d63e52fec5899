#include "cli/StopSignals.h"

#include <csignal>
#include <unistd.h>

namespace velm::cli {
namespace {

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

extern "C" void OnStopSignal(int)
{
    if (g_stop.exchange(true))
        _exit(130);
}

} // namespace

void StopSignals::Install()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

const std::atomic<bool>& StopSignals::Flag() { return g_stop; }

} // namespace velm::cli
