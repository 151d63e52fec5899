// SPDX-License-Identifier: Apache-2.0
#include "cli/StopSignals.h"

#include "image/AtomicFileWriter.h"

#include <csignal>

#ifdef _WIN32
#include <stdlib.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace velm::cli {
namespace {

std::atomic<bool> g_stop{false};
std::atomic<bool> g_inJob{false};
std::atomic<bool> g_drain{false};
std::atomic<bool> g_inDrain{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flags are used from a signal handler");

#ifdef _WIN32
// Windows has no SIGTERM for a console program: Ctrl-C and Ctrl-Break arrive
// here, on a thread of their own; closing the console, logging off and
// shutting down end the process once this returns, so they only clean up.
BOOL WINAPI OnConsoleControl(DWORD event)
{
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    if (interrupt && g_inJob.load() && !g_stop.exchange(true))
        return TRUE;
    AtomicFileWriter::RemovePendingTempFile();
    ::_exit(130);
}
#else
extern "C" void OnStopSignal(int)
{
    if (g_inDrain.load() && !g_drain.exchange(true))
        return;
    if (g_inJob.load() && !g_stop.exchange(true))
        return;
    AtomicFileWriter::RemovePendingTempFile();
    _exit(130);
}
#endif

} // namespace

void StopSignals::Install()
{
#ifdef _WIN32
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A reader that left, or a file past the size limit, is reported by the
    // failed write, between two device commands rather than inside one.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

void StopSignals::OutputFailed()
{
    if (g_inDrain.load())
        g_drain = true;
    else
        g_stop = true;
}

const std::atomic<bool>& StopSignals::Flag() { return g_stop; }
const std::atomic<bool>& StopSignals::DrainFlag() { return g_drain; }

StopSignals::JobScope::JobScope() { g_inJob = true; }
StopSignals::JobScope::~JobScope() { g_inJob = false; }
StopSignals::DrainScope::DrainScope() { g_inDrain = true; }
StopSignals::DrainScope::~DrainScope() { g_inDrain = false; }

} // namespace velm::cli
