/*
 * Gives a frame's bytes back exactly once: first to the tagged stream's ring buffer, then through
 * the release callback. Each is cleared before it is called.
 */
#include "mirroring/AudioFrame.h"

#include "mirroring/AudioStream.h"

namespace Reflexon2
{

AudioFrame::~AudioFrame()
{
    AudioFrame::ReleaseData();
}

void AudioFrame::SetData(const char* data, std::function<void()> release)
{
    ReleaseData();
    m_data = data;
    m_release = std::move(release);
}

void AudioFrame::ReleaseData()
{
    if (m_stream) {
        AudioStream* stream = m_stream;
        m_stream = nullptr;
        stream->ReleaseAudioFrame();
    }
    if (m_release && m_data) {
        // Moved out and cleared before the call, so a release that reaches this frame again finds
        // nothing to give back.
        std::function<void()> release = std::move(m_release);
        m_release = nullptr;
        m_data = nullptr;
        release();
    }
}

} // namespace Reflexon2
