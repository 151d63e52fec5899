#include "cli/StopSignals.h"

#include "target/AtomicFileWriter.h"

#include <csignal>
#include <unistd.h>

namespace velm::cli {
namespace {

std::atomic<bool> g_stop{false};
std::atomic<bool> g_inJob{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flags are used from a signal handler");

extern "C" void OnStopSignal(int)
{
    if (g_inJob.load() && !g_stop.exchange(true))
        return;
    AtomicFileWriter::RemovePendingTempFile();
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

StopSignals::JobScope::JobScope() { g_inJob = true; }
StopSignals::JobScope::~JobScope() { g_inJob = false; }

} // namespace velm::cli
