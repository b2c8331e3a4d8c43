#pragma once

#include "capture/AudioChunk.h"
#include "common/KSErrorHandler.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace Reflexon2
{

// The sound source of the sharing pipeline's audio thread: a producer thread
// captures chunks with OnAudioEvent, the consumer waits for them with
// IsNextChunkReady and takes them with GetNextChunk. Nothing is compressed:
// chunks carry raw PCM.
//
// A chunk points into one of kCaptureBuffers buffers used in turn; there are
// two more buffers than the queue can hold, so neither a queued chunk nor
// the one the consumer has just taken is overwritten by the next capture.
class AudioEncoder : public KSErrorHandler
{
public:
    static constexpr size_t kMaxQueuedChunks = 9;
    static constexpr size_t kCaptureBuffers = kMaxQueuedChunks + 2;
    static constexpr int kErrorStart = -20;

    AudioEncoder();
    ~AudioEncoder() override;

    virtual std::vector<AUDIO_CODEC_FORMAT> GetSupportedFormatInPriority() = 0;
    virtual void GetNativeAudioParameter(unsigned long& samplesPerSec, int& channels, int& bitsPerSample);
    virtual void GetNativeAudioParameter(AUDIO_CODEC_FORMAT& format, unsigned long& samplesPerSec, int& channels,
                                         int& bitsPerSample);
    virtual int SetParameter(AUDIO_CODEC_FORMAT format, unsigned long samplesPerSec, int channels, int bitsPerSample,
                             int bufferLength);
    virtual int SetSampleRate(unsigned long samplesPerSec);
    virtual void SetBufferLength(int bytes);
    // Empties the queue and reserves the capture buffers; 0 or kErrorStart.
    virtual int Start();
    // A negative time-out does not wait.
    virtual bool IsNextChunkReady(int timeoutMs);
    // The oldest chunk, or a default chunk when none comes within the time-out.
    virtual AudioChunk GetNextChunk(unsigned long timeoutMs);
    // Stops queueing and empties the queue.
    virtual void Stop();
    // Producer side: copies the bytes into the next capture buffer and queues them.
    virtual void OnAudioEvent(const char* data, unsigned long bytes, unsigned long timestamp);

protected:
    bool isRunning();

    unsigned long m_samplesPerSec = 44100;
    int m_channels = 2;
    int m_bitsPerSample = 16;
    int m_bufferLength = 11008;
    AUDIO_CODEC_FORMAT m_format = AUDIO_CODEC_PCM;

private:
    void cleanChunkQueue();

    bool m_running = false;
    std::deque<AudioChunk> m_queue;
    // Guards the queue and the running flag; waiters test the queue under it,
    // so a chunk queued just before a wait begins is never missed.
    std::mutex m_queueLock;
    std::condition_variable m_wait;
    std::vector<std::vector<char>> m_buffers; // only the producer touches them
    size_t m_nextBuffer = 0;
};

} // namespace Reflexon2
