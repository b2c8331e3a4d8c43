/*
 * Owns at most one EDSCapturingStream, created by mpStart and destroyed by mpStop; the stream
 * calls back into this object, which forwards frames to the listener. Each setter stores a changed
 * value and, while running, restarts so the new stream uses it.
 */
#include "capture/EDSCapturingEngine.h"

EDSCapturingEngine::EDSCapturingEngine(EDSCapturingEngineListener* listener, std::shared_ptr<DisplayServer> server)
    : mvListener(listener), mvServer(std::move(server))
{
}

EDSCapturingEngine::~EDSCapturingEngine()
{
    // Destroying the stream stops it before the engine, its listener, is gone.
    mvStream.reset();
}

void EDSCapturingEngine::mpStart()
{
    if (mvRunning)
        return;
    mvRunning = true;
    // The target starts as (-1, -1), so starting before a resolution is set runs with no stream.
    if (mvTargetResolution.width() >= 0 && mvTargetResolution.height() >= 0) {
        mvStream = std::make_unique<EDSCapturingStream>(this, false, mvTargetResolution, mvCaptureMouse,
                                                        mvMaxFramesPerSecond, mvServer);
        ++mvStreamCount;
    }
}

void EDSCapturingEngine::mpStop()
{
    if (!mvRunning)
        return;
    mvRunning = false;
    mvStream.reset();
}

void EDSCapturingEngine::mpRestart()
{
    if (mvRunning)
        mpStop();
    mpStart();
}

void EDSCapturingEngine::mpSetTargetResolution(QSize size)
{
    // An unchanged value causes no restart.
    if (size == mvTargetResolution)
        return;
    mvTargetResolution = size;
    if (mvRunning)
        mpRestart();
}

void EDSCapturingEngine::mpSetCaptureMouse(bool capture)
{
    if (capture == mvCaptureMouse)
        return;
    mvCaptureMouse = capture;
    if (mvRunning)
        mpRestart();
}

void EDSCapturingEngine::mpSetMaxFramesPerSecond(float fps)
{
    // Exact float comparison: only a different value restarts.
    if (fps == mvMaxFramesPerSecond)
        return;
    mvMaxFramesPerSecond = fps;
    if (mvRunning)
        mpRestart();
}

void EDSCapturingEngine::mpHandleFrameCallback(char* data, unsigned long bytesPerRow, QSize size)
{
    // Forwarded on the stream's thread.
    if (mvListener)
        mvListener->mpHandleFrameCallback(data, bytesPerRow, size);
}
