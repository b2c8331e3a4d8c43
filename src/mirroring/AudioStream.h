#pragma once

#include "mirroring/AudioFrame.h"
#include "common/reflexon2/AudioParamType.h"
#include "mirroring/FifoBuffer.h"
#include "mirroring/OwnerGate.h"
#include "mirroring/ProtocolBase2.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace Reflexon2
{

class ScreenStream;

// Audio connection of one native screen stream ("rfx2audo"): frames (0x08)
// with a 32-byte big-endian header, no acknowledgement. Received samples go
// straight into a ring buffer (three seconds of 44.1 kHz stereo 16-bit) and
// are handed out in place; frames must be released in the order taken.
class AudioStream : public ProtocolBase2
{
public:
    static constexpr unsigned int kMaxFrameSize = 529200;
    static constexpr int kHeaderSize = 32;

    AudioStream();
    ~AudioStream() override;

    int StartSend(AudioParamType* param);
    int SendAudio(const AudioFrame* frame);
    void StopSend();

    int StartRecv(AudioParamType* param);
    int GetRecvAudioQueueUsed();
    bool IsReadyToRecvAudio(unsigned long ms);
    void SetReadyToRecvCondition(std::condition_variable_any* condition);
    int RecvAudio(AudioFrame* frame, unsigned long ms);
    void StopRecv();
    void ReleaseAudioFrame();

    void SetScreenStream(ScreenStream* owner);
    int InitThread(bool inlineDispatch) override;
    void OnConnectClose() override;

    int RecvAudioFrameData(std::string& body);

private:
    FifoBuffer m_buffer;
    std::deque<AudioFrame> m_queue;
    std::mutex m_queueLock;
    std::mutex m_readyLock;
    std::mutex m_spaceLock;
    std::condition_variable_any* m_ready = nullptr;
    std::condition_variable_any m_spaceCond;
    std::atomic<int> m_queuedSamples{0};
    OwnerGate<ScreenStream> m_owner;
};

} // namespace Reflexon2
