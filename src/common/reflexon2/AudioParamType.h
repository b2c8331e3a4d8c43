/*
 * Holds one audio stream's codec, sample rate, channel count and bits per sample. Each constructor
 * argument has a default, so an object built without arguments already describes PCM audio.
 */
#pragma once

#include "common/reflexon2/Reflexon2Enums.h"

namespace Reflexon2
{

// Audio parameters of a stream; every caller builds (100, 44100, 2, 16).
struct AudioParamType
{
    AudioParamType(AUDIO_CODEC_FORMAT codec = AUDIO_CODEC_PCM, unsigned long sampleRate = 44100,
                   unsigned long channels = 2, unsigned long bitsPerSample = 16)
        : AudioCodec(codec), nSampleRate(sampleRate), nChannels(channels), nBitsPerSample(bitsPerSample)
    {
    }

    AUDIO_CODEC_FORMAT AudioCodec;
    unsigned long nSampleRate;
    unsigned long nChannels;
    unsigned long nBitsPerSample;
};

} // namespace Reflexon2
