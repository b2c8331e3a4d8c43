/*
 * Converts between a Channel's byte stream and Packets. sendPacket builds one frame in a single
 * buffer and hands it to writeData in one call: a 16-byte big-endian header with the version and
 * two lengths, then the JSON bytes, then the binary bytes. readyReadEvent reads in two phases.
 * First it waits for a whole header and allocates a body of the announced size. It then adds body
 * bytes over as many calls as it takes, using _body and _received. When the body is complete it
 * copies the two parts into new buffers and gives them to the listener. Each call takes at most
 * one header and one body chunk, so a single-shot timer calls readyReadEvent again when bytes are
 * still waiting.
 */
#include "unifiedprotocol/core/DefaultPacketChannel.h"

#include "unifiedprotocol/core/Channel.h"
#include "unifiedprotocol/core/Packet.h"
#include "unifiedprotocol/core/PacketChannelEventListener.h"
#include "unifiedprotocol/core/Platform.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace unifiedprotocol
{

namespace
{

// Writes v most significant byte first, so 1 becomes 0x00 0x01; each char cast keeps only the low
// 8 bits.
void putU16(char* p, uint16_t v)
{
    p[0] = static_cast<char>(v >> 8);
    p[1] = static_cast<char>(v);
}

void putU32(char* p, uint32_t v)
{
    p[0] = static_cast<char>(v >> 24);
    p[1] = static_cast<char>(v >> 16);
    p[2] = static_cast<char>(v >> 8);
    p[3] = static_cast<char>(v);
}

// The bytes are read as unsigned char so that values of 0x80 and above are not sign-extended into
// the upper bits; the bytes 00 00 01 00 give 256.
uint32_t getU32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | uint32_t(u[3]);
}

} // namespace

DefaultPacketChannel::DefaultPacketChannel(Platform* platform, Channel* channel)
    : PacketChannel(platform), _channel(channel)
{
    // The wrapper receives the channel's ready-read and connection events; the destructor removes
    // this registration again.
    if (_channel)
        _channel->setEventListener(this);
}

DefaultPacketChannel::~DefaultPacketChannel()
{
    // A pending re-entry timer is cancelled so the platform cannot call timerEvent on a destroyed
    // object.
    if (_reentryTimerId > 0 && _platform)
        _platform->unregisterTimer(_reentryTimerId);
    if (_channel)
        _channel->setEventListener(nullptr);
}

void DefaultPacketChannel::connect()
{
    if (_channel)
        _channel->connect();
}

void DefaultPacketChannel::disconnect()
{
    if (_channel)
        _channel->disconnect();
}

bool DefaultPacketChannel::isClient()
{
    return _channel && _channel->isClient();
}

int DefaultPacketChannel::sendPacket(Packet* packet)
{
    if (!_channel || !packet)
        return -1;
    // A null buffer counts as length 0 even when its length field is set, so memcpy never reads
    // through a null pointer.
    const uint32_t jsonLength = packet->json ? packet->jsonLength : 0;
    const uint32_t binaryLength = packet->binary ? packet->binaryLength : 0;
    // The sum is taken in 64 bits so that two lengths near 4 GiB cannot wrap around below the
    // limit. For example, jsonLength 0x200000 with binaryLength 1 gives 16 + 0x200001, which is
    // one over the limit, so the call returns -1.
    const uint64_t total = uint64_t(HEADER_SIZE) + jsonLength + binaryLength;
    if (total > uint64_t(HEADER_SIZE) + MAX_PAYLOAD)
        return -1; // the peer would refuse it and close the channel
    // The buffer is zero-filled so the six reserved header bytes go out as zeros.
    std::vector<char> frame(static_cast<size_t>(total), 0);
    putU16(frame.data() + VERSION_OFFSET, VERSION);
    putU32(frame.data() + JSON_LENGTH_OFFSET, jsonLength);
    putU32(frame.data() + BINARY_LENGTH_OFFSET, binaryLength);
    if (jsonLength)
        std::memcpy(frame.data() + PAYLOAD_OFFSET, packet->json, jsonLength);
    if (binaryLength)
        std::memcpy(frame.data() + PAYLOAD_OFFSET + jsonLength, packet->binary, binaryLength);
    // The frame is at most 16 + 0x200000 bytes, so its size fits in an int.
    return _channel->writeData(frame.data(), static_cast<int>(frame.size()));
}

void DefaultPacketChannel::resetFrame()
{
    _body.reset();
    _readingBody = false;
    _expectedSize = 0;
    _received = 0;
    _jsonLength = 0;
    _binaryLength = 0;
}

void DefaultPacketChannel::readyReadEvent()
{
    if (!_channel || _broken)
        return;
    int available = _channel->getBytesAvailable();
    if (available <= 0)
        return;

    // In the header phase nothing is read until all 16 header bytes are present, so a partial
    // header stays in the channel for a later call.
    if (!_readingBody) {
        if (available < HEADER_SIZE)
            return;
        char header[HEADER_SIZE];
        if (_channel->read(header, HEADER_SIZE) != HEADER_SIZE)
            return;
        // Any buffer and lengths left over from an earlier frame are dropped before the new header
        // is decoded.
        resetFrame();
        const uint32_t jsonLength = getU32(header + JSON_LENGTH_OFFSET);
        const uint32_t binaryLength = getU32(header + BINARY_LENGTH_OFFSET);
        const uint64_t expected = uint64_t(jsonLength) + binaryLength;
        // When both lengths are 0 the frame is a keep-alive. It reaches the listener as an empty
        // Packet, and no body phase starts.
        if (expected == 0) {
            if (_platform)
                _platform->log(Platform::PLATFORM_LOG_DEBUG, "KEEPALIVE MESSAGE RECEIVED");
            if (_listener) {
                Packet keepAlive;
                _listener->packetReceived(&keepAlive);
            }
            return;
        }
        if (expected > MAX_PAYLOAD) {
            // The body cannot be skipped safely and must not be read as the
            // next header: the stream is lost.
            if (_platform)
                _platform->log(Platform::PLATFORM_LOG_ERROR,
                               "[DefaultPacketChannel::readyReadEvent] frame of %llu bytes exceeds the limit; closing",
                               static_cast<unsigned long long>(expected));
            _broken = true;
            _channel->disconnect();
            return;
        }
        // With nothrow, a failed allocation yields null instead of throwing an exception.
        _body.reset(new (std::nothrow) char[static_cast<size_t>(expected)]);
        if (!_body) {
            if (_platform)
                _platform->log(Platform::PLATFORM_LOG_DEBUG,
                               "[DefaultPacketChannel::readyReadEvent] Could not allocate memory for incoming packet");
            return;
        }
        _jsonLength = jsonLength;
        _binaryLength = binaryLength;
        _expectedSize = static_cast<uint32_t>(expected);
        _received = 0;
        _readingBody = true;
        // The header is removed from the count taken before it was read, so available now counts
        // only the body bytes already buffered.
        available -= HEADER_SIZE;
    }

    // At most the bytes still missing from this frame are read, so bytes of a following frame stay
    // in the channel. For example, with expected 100, received 40 and available 200, the call
    // reads 60.
    const uint32_t missing = _expectedSize - _received;
    const uint32_t wanted = available > 0 ? std::min<uint32_t>(missing, static_cast<uint32_t>(available)) : 0;
    if (wanted > 0) {
        const int got = _channel->read(_body.get() + _received, static_cast<int>(wanted));
        if (got > 0)
            _received += static_cast<uint32_t>(got);
    }
    // While the body is incomplete, the state is kept for the next readyReadEvent.
    if (_received < _expectedSize)
        return;

    _readingBody = false;
    // Bytes of a following frame may already be buffered, so a 1 ms single-shot timer calls
    // readyReadEvent again to take them. A _reentryTimerId above 0 means a timer is already
    // pending, so no second one is registered.
    if (_channel->getBytesAvailable() > 0 && _platform && _reentryTimerId <= 0)
        _reentryTimerId = _platform->registerTimer(this, 1, nullptr, true);

    // The parts are copied out of _body into buffers owned by this call, which end when the method
    // returns. This matches the listener rule that a packet is valid only during the call.
    std::unique_ptr<char[]> json;
    std::unique_ptr<char[]> binary;
    Packet packet;
    if (_jsonLength) {
        json.reset(new char[_jsonLength]);
        std::memcpy(json.get(), _body.get(), _jsonLength);
        packet.json = json.get();
        packet.jsonLength = _jsonLength;
    }
    if (_binaryLength) {
        binary.reset(new char[_binaryLength]);
        std::memcpy(binary.get(), _body.get() + _jsonLength, _binaryLength);
        packet.binary = binary.get();
        packet.binaryLength = _binaryLength;
    }
    // Frame state is cleared before the listener runs, so the reader is back in the header phase
    // whatever the listener does.
    resetFrame();
    if (_listener)
        _listener->packetReceived(&packet);
}

void DefaultPacketChannel::connectedEvent()
{
    if (_listener)
        _listener->connectedEvent();
    // Bytes that arrived together with the connection are processed at once.
    readyReadEvent();
}

void DefaultPacketChannel::disconnectedEvent(std::string reason)
{
    if (_listener)
        _listener->disconnectedEvent(reason);
}

void DefaultPacketChannel::timerEvent(int id, void* context)
{
    // The re-entry timer is registered with a null context, so a call with any other context is
    // ignored.
    if (context)
        return;
    // Clearing the id lets the next completed frame register a new timer.
    if (id == _reentryTimerId)
        _reentryTimerId = 0;
    readyReadEvent();
}

} // namespace unifiedprotocol
