#pragma once

#include "capture/AudioEncoder.h"

namespace Reflexon2
{

// The sound source fed by the process-wide recorder (AudioRecorder.h): what
// the computer plays, recorded from the output's monitor. Only one encoder
// records at a time; starting another takes the recorder over.
class PulseAudioEncoder : public AudioEncoder
{
public:
    static constexpr int kMaxBufferLength = 65535;

    PulseAudioEncoder();
    ~PulseAudioEncoder() override;

    std::vector<AUDIO_CODEC_FORMAT> GetSupportedFormatInPriority() override;
    int Start() override;
    // Unregisters from the recorder and stops it; leaves the queue as it is.
    void Stop() override;
    // Called on the recorder's thread with each captured chunk.
    virtual void PushAudioChunk(unsigned long bytes, const char* data, unsigned long timestamp);
};

} // namespace Reflexon2
