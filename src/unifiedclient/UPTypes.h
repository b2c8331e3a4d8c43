#pragma once

#include "common/unifiedprotocol/ErrorCodes.h"

#include <cstdint>

namespace unifiedprotocol
{

// Success in the library's error-code type.
constexpr ErrorCodes UP_NO_ERROR = static_cast<ErrorCodes>(0);

// Connection states of one session as the client layer reports them.
enum CONNECTION_STATE : std::int32_t {
    CONNECTION_IDLE = 0,
    CONNECTION_CONNECTING = 1,
    CONNECTION_CHANNEL_OPEN = 2,
    CONNECTION_PASSCODE_REQUESTED = 3,
    CONNECTION_CONNECTED = 4,
    CONNECTION_AUTHENTICATION_FAILED = 5,
};

enum STREAM_TYPE : std::int32_t {
    STREAM_TYPE_VIDEO = 0,
    STREAM_TYPE_AUDIO = 1,
};

// Frame kinds of UPMediaFrameStruct.
enum UPFrameKind : std::uint32_t {
    UP_FRAME_OTHER = 0,
    UP_FRAME_H264 = 1,
    UP_FRAME_CODEC8 = 2,
    UP_FRAME_IMAGE = 3,
};

// One video frame or one image handed to the session; the bytes stay the
// caller's and are read during the call only.
struct UPMediaFrameStruct
{
    const unsigned char* data = nullptr;
    std::uint64_t size = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t timestamp = 0;
    std::uint32_t kind = UP_FRAME_OTHER;
    std::uint32_t frameType = 0;
};

// One block of PCM samples; the bytes stay the caller's.
struct UPAudioSampleStruct
{
    const unsigned char* data = nullptr;
    std::uint32_t size = 0;
    std::uint16_t sampleRate = 0;
    std::uint8_t reserved1 = 0;
    std::uint8_t reserved2 = 0;
    std::uint8_t channels = 0;
    std::uint8_t bitsPerSample = 0;
    std::uint64_t headerValue = 0;
    std::uint32_t reserved = 0;
};

// What the media channel reads of one video frame.
struct UPVideoFrameStruct
{
    const unsigned char* data = nullptr;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t size = 0;
    std::uint64_t timestamp = 0;
    std::uint32_t frameType = 0;
};

} // namespace unifiedprotocol
