/*
 * Runs the PCM chunk queue between a capture thread and a consumer. Start sizes the rotating
 * buffers and raises the running flag. OnAudioEvent copies each capture into the next buffer and
 * queues a chunk that points at it. IsNextChunkReady and GetNextChunk wait on the condition
 * variable and pop the oldest chunk. The queue, the flag and the wake-ups share one mutex, while
 * the buffers and their index are used without it.
 */
#include "capture/AudioEncoder.h"

#include <chrono>
#include <cstring>
#include <new>

#define AUDIO_LOG(level, ...) GetLogger()->Write(__FILE__, __LINE__, level, __VA_ARGS__)

namespace Reflexon2
{

AudioEncoder::AudioEncoder() = default;

AudioEncoder::~AudioEncoder() = default;

void AudioEncoder::GetNativeAudioParameter(unsigned long& samplesPerSec, int& channels, int& bitsPerSample)
{
    samplesPerSec = m_samplesPerSec;
    channels = m_channels;
    bitsPerSample = m_bitsPerSample;
}

void AudioEncoder::GetNativeAudioParameter(AUDIO_CODEC_FORMAT& format, unsigned long& samplesPerSec, int& channels,
                                           int& bitsPerSample)
{
    format = m_format;
    GetNativeAudioParameter(samplesPerSec, channels, bitsPerSample);
}

int AudioEncoder::SetParameter(AUDIO_CODEC_FORMAT format, unsigned long samplesPerSec, int channels, int bitsPerSample,
                               int bufferLength)
{
    m_format = format;
    m_samplesPerSec = samplesPerSec;
    m_channels = channels;
    m_bitsPerSample = bitsPerSample;
    m_bufferLength = bufferLength;
    return 0;
}

int AudioEncoder::SetSampleRate(unsigned long samplesPerSec)
{
    m_samplesPerSec = samplesPerSec;
    return 0;
}

void AudioEncoder::SetBufferLength(int bytes)
{
    m_bufferLength = bytes;
}

int AudioEncoder::Start()
{
    // Calling Stop first means every start begins with the running flag down and an empty queue,
    // even when Start is called twice in a row.
    Stop();
    cleanChunkQueue();
    try {
        m_buffers.resize(kCaptureBuffers);
        for (std::vector<char>& buffer : m_buffers)
            if (buffer.size() < size_t(m_bufferLength > 0 ? m_bufferLength : 0))
                buffer.resize(size_t(m_bufferLength));
    } catch (const std::bad_alloc&) {
        AUDIO_LOG(LOGLEVEL_ERROR, "Can not allocate chunk buffer!");
        return kErrorStart;
    }
    m_nextBuffer = 0;
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_running = true;
    return 0;
}

bool AudioEncoder::IsNextChunkReady(int timeoutMs)
{
    AUDIO_LOG(LOGLEVEL_INFO, "IsNextChunkReady timeout=%d", timeoutMs);
    std::unique_lock<std::mutex> lock(m_queueLock);
    if (!m_queue.empty()) {
        AUDIO_LOG(LOGLEVEL_DEBUG, "ChunkQueue size=%d", int(m_queue.size()));
        return true;
    }
    if (timeoutMs <= 0)
        return false;
    // The predicate is tested under the lock before sleeping and after each wake, so a spurious
    // wake-up does not end the wait early.
    return m_wait.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_queue.empty(); });
}

AudioChunk AudioEncoder::GetNextChunk(unsigned long timeoutMs)
{
    AUDIO_LOG(LOGLEVEL_INFO, "GetAudioData timeout=%d", int(timeoutMs));
    if (!IsNextChunkReady(int(timeoutMs)))
        return AudioChunk();
    std::lock_guard<std::mutex> lock(m_queueLock);
    // The queue is checked again because another caller or Stop may have emptied it between the
    // two locks.
    if (m_queue.empty())
        return AudioChunk();
    AudioChunk chunk = m_queue.front();
    m_queue.pop_front();
    return chunk;
}

void AudioEncoder::Stop()
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_running = false;
    m_queue.clear();
    AUDIO_LOG(LOGLEVEL_INFO, "CleanChunkQueue");
}

void AudioEncoder::cleanChunkQueue()
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_queue.clear();
    AUDIO_LOG(LOGLEVEL_INFO, "CleanChunkQueue");
}

bool AudioEncoder::isRunning()
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    return m_running;
}

void AudioEncoder::OnAudioEvent(const char* data, unsigned long bytes, unsigned long timestamp)
{
    if (m_buffers.size() != kCaptureBuffers || !data || bytes == 0)
        return; // never started
    std::vector<char>& buffer = m_buffers[m_nextBuffer];
    if (buffer.size() < bytes)
        buffer.resize(bytes);
    std::memcpy(buffer.data(), data, bytes);
    const int bytesPerSample = m_bitsPerSample / 8;
    // For example, 11008 bytes of 16-bit stereo give 11008 / 2 / 2 = 2752 samples; a zero channel
    // count or a width under 8 bits gives 0.
    const int samples =
        bytesPerSample > 0 && m_channels > 0 ? int(bytes / unsigned(bytesPerSample) / unsigned(m_channels)) : 0;

    std::lock_guard<std::mutex> lock(m_queueLock);
    if (!m_running)
        return;
    // When nine chunks are waiting, the oldest is dropped so the newest capture is kept and the
    // queue never exceeds kMaxQueuedChunks.
    if (m_queue.size() >= kMaxQueuedChunks)
        m_queue.pop_front();
    AudioChunk chunk;
    chunk.PushData(buffer.data(), bytes, m_format, m_samplesPerSec, m_channels, m_bitsPerSample, samples, timestamp);
    m_queue.push_back(chunk);
    m_wait.notify_all();
    // The index advances only when a chunk was queued, so a capture rejected while stopped reuses
    // the same buffer next time.
    m_nextBuffer = (m_nextBuffer + 1) % kCaptureBuffers;
}

} // namespace Reflexon2
