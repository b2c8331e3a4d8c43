#include "app/ProcessResources.h"

#include "capture/AudioRecorder.h"
#include "common/LastLogLine.h"
#include "dlna/playback/LocalMediaServer.h"
#include "platform/DisplayServer.h"
#include "platform/portal/PortalSession.h"
#include "platform/portal/PortalVirtualDisplay.h"
#include "sdk/discovery/BroadcastDiscovery.h"
#include "sdk/discovery/KSSDKAdapter.h"

// Xlib last: its macros break Qt's headers.
#include "platform/x11/X11Handles.h"

#include <atomic>
#include <cstdlib>

#include <unistd.h>

namespace
{
constexpr int kDisplayLostStatus = 1;

std::atomic<bool> g_eventLoopRuns{false};
std::atomic<bool> g_ending{false};

void endWithoutDisplay()
{
    if (g_ending.exchange(true))
        _exit(kDisplayLostStatus);
    x11::markConnectionsLost();
    // Nothing else runs down: the program's threads are still at work.
    WriteLastLogLineAndCloseSinks("[main] the display went away: the program ends");
    _exit(kDisplayLostStatus);
}

// Runs inside exit(): only the toolkit calls it while the event loop runs,
// and only when its display connection broke.
void onExitDuringEventLoop()
{
    if (g_eventLoopRuns.load())
        endWithoutDisplay();
}
} // namespace

ProcessResources::~ProcessResources()
{
    endOfEventLoop();
    Reflexon2::BroadcastDiscovery::Stop();
    Reflexon2::KSSDKAdapter::EndBoth();
    aqrecorder_stop();
    LocalMediaServer::Instance().Shutdown();
    PortalVirtualDisplay::endShared();
    PortalSession::endShared();
    DisplayServer::endShared();
}

void ProcessResources::watchDisplayLoss()
{
    if (m_watching)
        return;
    m_watching = true;
    static bool registered = false;
    if (!registered) {
        // Registered last, so it runs first within exit().
        registered = true;
        std::atexit(onExitDuringEventLoop);
    }
    x11::setConnectionLostHandler(endWithoutDisplay);
    g_eventLoopRuns = true;
}

void ProcessResources::endOfEventLoop()
{
    g_eventLoopRuns = false;
    m_watching = false;
}
