/*
 * Carries one screen stream's audio frames. SendAudio writes each frame as a 32-byte header plus
 * payload. On the receive side the network thread runs RecvAudioFrameData, which reads each
 * payload straight into a block of m_buffer and queues a frame pointing at it. RecvAudio hands the
 * oldest queued frame to the caller and tags it with this stream, so the frame's ReleaseData calls
 * ReleaseAudioFrame, which frees the tail block and wakes a receive waiting for space. The queue
 * and sample count are guarded by m_queueLock, and the caller's ready condition by m_readyLock.
 */
#include "mirroring/AudioStream.h"
#include "common/ErrorCodes.h"

#include "common/ByteOrder.h"
#include "common/PlatformCompat.h"
#include "mirroring/ErrorRecord.h"
#include "mirroring/NativeTimings.h"
#include "mirroring/ScreenStream.h"

namespace Reflexon2
{

namespace
{
constexpr unsigned char kCodeFrame = 0x08;
// Length of each wait for ring-buffer space before another try, so a stop is noticed within one
// slice.
constexpr int kSpaceWaitMs = 2;
} // namespace

AudioStream::AudioStream()
{
    SetCmdPrefix("rfx2audo", 8);
    RegisterCommand(
        kCodeFrame, [this](std::string& body) { return RecvAudioFrameData(body); }, [](char*) { return -1; }, true);
    m_buffer.Init(nullptr, static_cast<int>(kMaxFrameSize));
}

AudioStream::~AudioStream()
{
    StopAndJoin();
}

int AudioStream::StartSend(AudioParamType* param)
{
    RFX_LOG(LOGLEVEL_INFO, "StartSend rate:%d chn:%d bpp:%d channel:%p this:%p",
            param ? static_cast<int>(param->nSampleRate) : 0, param ? static_cast<int>(param->nChannels) : 0,
            param ? static_cast<int>(param->nBitsPerSample) : 0, static_cast<void*>(GetChannel().get()),
            static_cast<void*>(this));
    return RFX_RECORD_OK();
}

int AudioStream::SendAudio(const AudioFrame* frame)
{
    if (!frame)
        return RFX_RECORD(ErrorCode::kInitObject, "pAudioFrame", "");
    RFX_LOG(LOGLEVEL_VERBOSE, "SendAudio sz:%d cd:%d smp:%d ts:%d channel:%p this:%p",
            static_cast<int>(frame->GetDataSize()), frame->GetCodecFormat(), static_cast<int>(frame->GetNumOfSamples()),
            static_cast<int>(frame->GetTimestamp()), static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
    // Checked before any byte is written, so an oversized frame leaves the connection untouched;
    // the receive side refuses the same limit.
    if (frame->GetDataSize() > kMaxFrameSize)
        return RFX_RECORD(ErrorCode::kSizeLimit, "Audio frame size exceeds the limit!", "");
    // A zero-size frame may have a null pointer and goes out as a header alone.
    if (frame->GetDataSize() > 0 && !frame->GetData())
        return RFX_RECORD(ErrorCode::kInitObject, "AudioFrame data", "");
    // Only the first 16 of the 32 header bytes are filled (size, codec, samples, timestamp) and
    // the rest stay zero; RecvAudioFrameData reads the same four offsets.
    std::string header(kHeaderSize, '\0');
    char* p = &header[0];
    writeGu32(p, static_cast<unsigned int>(frame->GetDataSize()));
    writeGu32(p + 4, static_cast<unsigned int>(frame->GetCodecFormat()));
    writeGu32(p + 8, static_cast<unsigned int>(frame->GetNumOfSamples()));
    writeGu32(p + 12, static_cast<unsigned int>(frame->GetTimestamp()));
    int result = AckCommandWithBinary(kCodeFrame, "SendAudioFrame", header, frame->GetData(),
                                      static_cast<int>(frame->GetDataSize()), true);
    if (result < 0) {
        RFX_LOG(LOGLEVEL_ERROR, "SendAudioFrame fail len:%d channel:%p this:%p", GetErrorCode(),
                static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
        return RFX_RECORD(result, "", "");
    }
    if (result < kHeaderSize)
        return RFX_RECORD(ErrorCode::kImageSendFailed, "", "");
    RFX_RECORD_OK();
    return result;
}

void AudioStream::StopSend()
{
    RFX_LOG(LOGLEVEL_INFO, "StopSend channel:%p this:%p", static_cast<void*>(GetChannel().get()),
            static_cast<void*>(this));
}

int AudioStream::StartRecv(AudioParamType* param)
{
    RFX_LOG(LOGLEVEL_INFO, "StartRecv channel:%p this:%p", static_cast<void*>(GetChannel().get()),
            static_cast<void*>(this));
    if (param) {
        param->nSampleRate = 44100;
        param->nChannels = 2;
        param->nBitsPerSample = 16;
    }
    {
        // Drops frames left from an earlier receive and resets the ring and the sample count
        // together, so the count matches the queue.
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_queue.clear();
        m_buffer.Init(nullptr, static_cast<int>(kMaxFrameSize));
        m_queuedSamples = 0;
    }
    return RFX_RECORD_OK();
}

void AudioStream::StopRecv()
{
    RFX_LOG(LOGLEVEL_INFO, "StopRecv channel:%p this:%p", static_cast<void*>(GetChannel().get()),
            static_cast<void*>(this));
}

int AudioStream::GetRecvAudioQueueUsed()
{
    int samples = m_queuedSamples.load();
    RecordResult(samples, nullptr, nullptr, __LINE__, __FILE__);
    return samples;
}

void AudioStream::SetReadyToRecvCondition(std::condition_variable_any* condition)
{
    std::lock_guard<std::mutex> lock(m_readyLock);
    m_ready = condition;
}

bool AudioStream::IsReadyToRecvAudio(unsigned long ms)
{
    // Hands WaitForQueue the condition from SetReadyToRecvCondition, the caller's limit and a
    // predicate that checks the queue under its own lock.
    return WaitForQueue(
        m_ready, m_readyLock,
        [this] {
            std::lock_guard<std::mutex> lock(m_queueLock);
            return !m_queue.empty();
        },
        ms);
}

int AudioStream::RecvAudio(AudioFrame* frame, unsigned long ms)
{
    RFX_LOG(LOGLEVEL_VERBOSE, "RecvAudio ms:%d channel:%p this:%p", static_cast<int>(ms),
            static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
    if (!IsConnected())
        return RFX_RECORD(ErrorCode::kInitObject, "IsConnected", "");
    // A null frame is refused only after the wait, with the same code as an empty queue.
    if (!IsReadyToRecvAudio(ms) || !frame)
        return RFX_RECORD(ErrorCode::kInitObject, "dqAudioFrame.empty", "");
    AudioFrame taken;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        if (m_queue.empty())
            return RFX_RECORD(ErrorCode::kInitObject, "dqAudioFrame.empty", "");
        taken = m_queue.front();
        m_queue.pop_front();
        m_queuedSamples -= static_cast<int>(taken.GetNumOfSamples());
    }
    // Gives back what the caller's frame still holds first; for a frame from an earlier RecvAudio
    // that frees the oldest block, keeping releases in the order taken.
    frame->ReleaseData();
    *frame = taken;
    // Tags the frame so its ReleaseData returns the block here. The local copy is destroyed
    // without releasing anything, because queued frames carry neither a callback nor a stream.
    frame->SetAudioStream(this);
    return RFX_RECORD_OK();
}

void AudioStream::ReleaseAudioFrame()
{
    // Frees the oldest block, which is why frames must be released in the order RecvAudio handed
    // them out.
    m_buffer.FreeTailBlock();
    {
        // Taking and dropping the lock makes a receive that already holds it enter its wait before
        // the notify; any wake missed otherwise costs at most one kSpaceWaitMs slice.
        std::lock_guard<std::mutex> lock(m_spaceLock);
    }
    m_spaceCond.notify_all();
}

void AudioStream::SetScreenStream(ScreenStream* owner)
{
    m_owner.Set(owner);
}

int AudioStream::InitThread(bool)
{
    return ProtocolBase2::InitThread(true);
}

void AudioStream::OnConnectClose()
{
    ProtocolBase2::OnConnectClose();
    // The owner may close or end this connection from the call.
    m_owner.Call([](ScreenStream* owner) { owner->OnAudioDisconnect(); });
}

int AudioStream::RecvAudioFrameData(std::string& body)
{
    body.clear();
    char header[kHeaderSize];
    int n = Read(header, kHeaderSize, 0, m_running, Timings().readMs);
    if (n < 0)
        return n;
    if (n < kHeaderSize) {
        RFX_LOG(LOGLEVEL_WARN, "RecvAudioFrameData timeout %d channel:%p this:%p", n,
                static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
        // No header bytes at all returns 0 quietly; a partial header is recorded as an error.
        return n == 0 ? 0 : RFX_RECORD(ErrorCode::kInitObject, "RecvAudioFrameData", "");
    }
    const unsigned int size = readGu32(header);
    // Refused before any allocation, so a peer's size field cannot reserve more than one largest
    // frame.
    if (size > kMaxFrameSize) {
        RFX_LOG(LOGLEVEL_WARN, "Audio frame size over reserved memory! size:%d reserved:%d channel:%p this:%p",
                static_cast<int>(size), static_cast<int>(kMaxFrameSize), static_cast<void*>(GetChannel().get()),
                static_cast<void*>(this));
        return RFX_RECORD(ErrorCode::kSizeLimit, "Received audio frame size exceeds the limit!", "");
    }
    // Every frame takes a block (possibly empty), so each release frees its own.
    const int rounded = static_cast<int>((size + 7u) & ~7u);
    // With the rounding above, a 1001-byte payload takes a 1008-byte block.
    char* block = nullptr;
    while (m_running && !(block = m_buffer.AllocHeadBlock(rounded))) {
        RFX_LOG(LOGLEVEL_NOTICE, "Fifo buffer full! channel:%p this:%p", static_cast<void*>(GetChannel().get()),
                static_cast<void*>(this));
        std::unique_lock<std::mutex> lock(m_spaceLock);
        m_spaceCond.wait_for(lock, std::chrono::milliseconds(kSpaceWaitMs));
    }
    if (!block) {
        RFX_LOG(LOGLEVEL_WARN, "%s - stop to return 0", "RecvAudioFrameData");
        return 0;
    }
    if (size > 0) {
        int got = Read(block, static_cast<int>(size), 0, m_running, Timings().bodyMs);
        if (got != static_cast<int>(size)) {
            // Gives back the block just taken, so a failed body leaves the ring as it was.
            m_buffer.FreeHeadBlock();
            if (got < 0)
                return got;
            RFX_LOG(LOGLEVEL_WARN, "AUDIO_FRAME timeout out_len:%d in_len:%d channel:%p this:%p", got,
                    static_cast<int>(size), static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
            return got == 0 ? 0 : RFX_RECORD(ErrorCode::kInitObject, "RecvAudioFrameData short payload", "");
        }
    }
    AudioFrame frame;
    // No release callback: the block returns only through ReleaseAudioFrame, once RecvAudio tags a
    // taken copy with this stream.
    frame.SetData(block, nullptr);
    frame.SetDataSize(size);
    frame.SetCodecFormat(static_cast<AUDIO_CODEC_FORMAT>(readGu32(header + 4)));
    frame.SetNumOfSamples(readGu32(header + 8));
    frame.SetTimestamp(readGu32(header + 12));
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_queue.push_back(frame);
        m_queuedSamples += static_cast<int>(frame.GetNumOfSamples());
    }
    {
        std::lock_guard<std::mutex> lock(m_readyLock);
        if (m_ready)
            m_ready->notify_all();
    }
    // Returns the bytes consumed, e.g. 32 + 1001 = 1033 for a 1001-byte payload.
    return kHeaderSize + static_cast<int>(size);
}

} // namespace Reflexon2
