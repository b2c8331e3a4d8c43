#pragma once

#include "engine/PipelineThread.h"
#include "mirroring/AudioFrame.h"

#include <memory>

namespace Reflexon2
{
class Reflexon2ClientAPI;
class PulseAudioEncoder;
} // namespace Reflexon2

// Records the system sound and hands it to the SDK on send stream 0.
class SendAudioThread : public PipelineThread
{
public:
    explicit SendAudioThread(Reflexon2::Reflexon2ClientAPI* client);
    ~SendAudioThread() override;
    void stopSend() { requestStop(); }

protected:
    void onEnter() override;
    void step() override;
    void onExit() override;

private:
    Reflexon2::Reflexon2ClientAPI* mClient;
    std::unique_ptr<Reflexon2::PulseAudioEncoder> mEncoder;
    Reflexon2::AudioFrame mFrame;
};
