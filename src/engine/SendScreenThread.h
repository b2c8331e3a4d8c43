#pragma once

#include "engine/PipelineThread.h"

class DesktopClient;

// Hands one client's encoded frames to the SDK.
class SendScreenThread : public PipelineThread
{
public:
    explicit SendScreenThread(DesktopClient* client) : PipelineThread("veylis-send"), mClient(client) { }
    ~SendScreenThread() override { stopAndJoin(); }
    void stopSend() { requestStop(); }

protected:
    void step() override;

private:
    DesktopClient* mClient;
};
