#include "cli/StopSignals.h"

#include "target/AtomicFileWriter.h"

#include <csignal>
#include <unistd.h>

namespace velm::cli {
namespace {

std::atomic<bool> g_stop{false};
std::atomic<bool> g_inJob{false};
std::atomic<bool> g_drain{false};
std::atomic<bool> g_inDrain{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flags are used from a signal handler");

extern "C" void OnStopSignal(int)
{
    if (g_inDrain.load() && !g_drain.exchange(true))
        return;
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
const std::atomic<bool>& StopSignals::DrainFlag() { return g_drain; }

StopSignals::JobScope::JobScope() { g_inJob = true; }
StopSignals::JobScope::~JobScope() { g_inJob = false; }
StopSignals::DrainScope::DrainScope() { g_inDrain = true; }
StopSignals::DrainScope::~DrainScope() { g_inDrain = false; }

} // namespace velm::cli
