#pragma once

#include "common/reflexon2/Reflexon2Enums.h"

#include <functional>

namespace Reflexon2
{

class AudioStream;

// One buffer of audio. The bytes stay with their producer and go back
// exactly once: through the release callback, or, for a received frame, to
// the AudioStream whose receive buffer holds them. Used by one thread at a time.
class AudioFrame
{
public:
    AudioFrame() = default;
    AudioFrame(const AudioFrame&) = default;
    AudioFrame& operator=(const AudioFrame&) = default;
    virtual ~AudioFrame();

    virtual void SetCodecFormat(AUDIO_CODEC_FORMAT codec) { m_codec = codec; }
    virtual AUDIO_CODEC_FORMAT GetCodecFormat() const { return m_codec; }
    // Gives back what the frame holds first; the data size is left alone.
    virtual void SetData(const char* data, std::function<void()> release);
    virtual const char* GetData() const { return m_data; }
    virtual void ReleaseData();
    virtual void SetDataSize(unsigned long size) { m_size = size; }
    virtual unsigned long GetDataSize() const { return m_size; }
    virtual void SetNumOfSamples(unsigned long n) { m_samples = n; }
    virtual unsigned long GetNumOfSamples() const { return m_samples; }
    virtual void SetTimestamp(unsigned long ts) { m_timestamp = ts; }
    virtual unsigned long GetTimestamp() const { return m_timestamp; }
    virtual void SetAudioStream(AudioStream* stream) { m_stream = stream; }

private:
    AUDIO_CODEC_FORMAT m_codec = AUDIO_CODEC_FORMAT(0);
    const char* m_data = nullptr;
    unsigned long m_size = 0;
    unsigned long m_samples = 0;
    unsigned long m_timestamp = 0;
    AudioStream* m_stream = nullptr;
    std::function<void()> m_release;
};

} // namespace Reflexon2
