#pragma once

#include <cstdint>
#include <string>

namespace unifiedprotocoldataplane
{

// Message types of a media connection.
enum MessageType : std::uint16_t {
    MT_ACCEPT = 1,
    MT_ALIVE = 5,
    MT_VIDEO_FRAME = 50,
    MT_VIDEO_ACK = 51,
    MT_FULL_INTRA_REQUEST = 60,
    MT_BANDWIDTH_ESTIMATE = 61,
    MT_AUDIO = 100,
};

constexpr std::uint16_t DEFAULT_MEDIA_PORT = 6545;
// The receive buffer: the 4-byte length field plus a body of at most this.
constexpr std::uint32_t MAX_MESSAGE_LENGTH = 1048576;
// Length field, type and tag around an encrypted payload.
constexpr std::uint32_t ENCRYPTED_OVERHEAD = 22;
constexpr std::uint32_t PLAIN_OVERHEAD = 6;
constexpr std::uint32_t TAG_LENGTH = 16;
// The largest payload (media header included) a sender may send, so that the
// encrypted message fits the receiver's buffer.
constexpr std::uint32_t MAX_PAYLOAD = MAX_MESSAGE_LENGTH - ENCRYPTED_OVERHEAD;
constexpr std::uint32_t ACCEPT_PAYLOAD_LENGTH = 33;
constexpr unsigned ALIVE_SEND_INTERVAL_MS = 1000;
constexpr unsigned ALIVE_CHECK_INTERVAL_MS = 4000;
constexpr unsigned START_CHECK_DELAY_MS = 2000;
constexpr unsigned STATISTICS_INTERVAL_MS = 10000;
constexpr std::uint64_t ALIVE_TIMEOUT_MS = 4000;

// The bytes the connecting side writes first: 0x00, the path's length, the
// path ("<sessionID>/1/2/video" or ".../audio"). Empty for a path of more than
// 255 bytes, which the one length byte cannot describe.
std::string makeMediaPreamble(const std::string& sessionID, bool video);

} // namespace unifiedprotocoldataplane
