/*
 * Runs a thread that reads PCM chunks from a sound source and sends them as audio on send stream 0
 * while that stream is started and the receiver has not muted it. onEnter sets up the source, each
 * step sends at most one chunk, and onExit stops it; the thread stops itself once the client is
 * logged out.
 */
#include "engine/SendAudioThread.h"

#include "capture/PulseAudioEncoder.h"
#include "engine/EngineLog.h"
#include "engine/Reflexon2ClientAPI.h"

#include <chrono>
#include <thread>

using namespace Reflexon2;

namespace
{
constexpr int kChunkWaitMs = 200;
constexpr int kIdleMs = 100;
constexpr int kBufferLength = 11008;
} // namespace

SendAudioThread::SendAudioThread(Reflexon2ClientAPI* client) : PipelineThread("veylis-audio"), mClient(client)
{
}

SendAudioThread::~SendAudioThread()
{
    stopAndJoin();
}

void SendAudioThread::onEnter()
{
    // Not logged in: no source is made and the thread is asked to stop.
    if (!mClient || !mClient->isLoggedIn()) {
        requestStop();
        return;
    }
    mEncoder = std::make_unique<PulseAudioEncoder>();
    const bool unified = mClient->GetProtocolType() == PROTOCOL_UNIFIED;
    // The unified protocol gets 22050 Hz mono, the others 44100 Hz stereo, all with 16-bit
    // samples.
    mEncoder->SetParameter(AUDIO_CODEC_PCM, unified ? 22050 : 44100, unified ? 1 : 2, 16, kBufferLength);
    if (mEncoder->Start() < 0)
        ENGINE_LOG(LogWarn) << "SendAudioThread: the sound source did not start";
}

void SendAudioThread::step()
{
    if (!mClient->isLoggedIn()) {
        ENGINE_LOG(LogDebug) << "false == mpRFXClient->isLoggedIn()";
        requestStop();
        return;
    }
    if (mClient->getSendStreamStatus(0) == SendScreenStreamAPI::kStarted && !mClient->isMuteByReceiver(0)) {
        // The bounded wait lets the step return, so the login check runs again.
        if (!mEncoder->IsNextChunkReady(kChunkWaitMs))
            return;
        AudioChunk chunk = mEncoder->GetNextChunk(0);
        if (!chunk.GetData() || chunk.GetDataSize() == 0)
            return;
        mFrame.SetTimestamp(chunk.GetTimestep());
        mFrame.SetCodecFormat(chunk.GetFormat());
        mFrame.SetDataSize(chunk.GetDataSize());
        mFrame.SetData(chunk.GetData(), nullptr);
        mFrame.SetNumOfSamples(static_cast<unsigned long>(chunk.GetNumOfSamples()));
        mClient->SendAudio(0, &mFrame);
        return;
    }
    // Not sending: sleep rather than spin until the stream starts or unmutes.
    std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs));
}

void SendAudioThread::onExit()
{
    if (mEncoder)
        mEncoder->Stop();
    mFrame.SetData(nullptr, nullptr);
    mEncoder.reset();
}
