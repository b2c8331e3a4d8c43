#pragma once

#include "dlna/playback/iDLNA.h"

#include <mutex>

class ClientEngineBase;

// The engine's DLNA playback controller. The renderer's own stop (end of the
// file, or stopped at the renderer) becomes the engine's stop.
class DLNAClient : public iDLNA
{
public:
    explicit DLNAClient(ClientEngineBase* engine) : mEngine(engine) { }

    // Runs on the controller's close thread.
    void OnStop(int reason) override;
    // After this no stop reaches the engine; waits for one under way.
    void detachEngine();

private:
    std::mutex mEngineLock;
    ClientEngineBase* mEngine;
};
