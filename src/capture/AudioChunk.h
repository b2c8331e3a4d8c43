#pragma once

#include "common/VideoFrameTypes.h"

namespace Reflexon2
{

// One captured piece of sound. The bytes are not owned: they lie in one of
// the encoder's capture buffers, and copies share them.
class AudioChunk
{
public:
    AudioChunk() = default;
    virtual ~AudioChunk() = default;
    AudioChunk(const AudioChunk&) = default;
    AudioChunk& operator=(const AudioChunk&) = default;

    void PushData(char* data, unsigned long size, AUDIO_CODEC_FORMAT format, unsigned long samplesPerSec, int channels,
                  int bitsPerSample, int numOfSamples, unsigned long timestamp)
    {
        m_data = data;
        m_size = size;
        m_format = format;
        m_samplesPerSec = samplesPerSec;
        m_channels = channels;
        m_bitsPerSample = bitsPerSample;
        m_numOfSamples = numOfSamples;
        m_timestamp = timestamp;
    }

    char* GetData() const { return m_data; }
    unsigned long GetDataSize() const { return m_size; }
    AUDIO_CODEC_FORMAT GetFormat() const { return m_format; }
    unsigned long GetSamplesPerSec() const { return m_samplesPerSec; }
    int GetChannels() const { return m_channels; }
    int GetBitsPerSample() const { return m_bitsPerSample; }
    int GetNumOfSamples() const { return m_numOfSamples; }
    // Milliseconds of the monotonic tick clock at the chunk's first sample.
    unsigned long GetTimestep() const { return m_timestamp; }

private:
    char* m_data = nullptr;
    unsigned long m_size = 0;
    AUDIO_CODEC_FORMAT m_format = AUDIO_CODEC_FORMAT(0);
    unsigned long m_samplesPerSec = 0;
    int m_channels = 0;
    int m_bitsPerSample = 0;
    int m_numOfSamples = 0;
    unsigned long m_timestamp = 0;
};

} // namespace Reflexon2
