#pragma once

#include "engine/PipelineThread.h"

class DesktopClient;

// Encodes captured frames (and makes thumbnails) for one client.
class EncodeThread : public PipelineThread
{
public:
    explicit EncodeThread(DesktopClient* client) : PipelineThread("veylis-encode"), mClient(client) { }
    ~EncodeThread() override { stopAndJoin(); }
    void stopEncode();

protected:
    void step() override;

private:
    DesktopClient* mClient;
};
