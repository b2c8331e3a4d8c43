/*
 * Connects one video or audio media channel of a session and sends its frames and samples over a
 * data-plane stream. The handler owns a VideoDataPacketStream that calls back into it. On connect
 * it writes the media preamble before the base stream starts. On a video acknowledgement it adds a
 * credit and clears the unacknowledged time. On each stream timer tick it checks whether a
 * receiver that acknowledged before has gone silent past ALIVE_TIMEOUT_MS. sendFrame and
 * sendSample fill data-plane headers and send only while connected; atomics carry the state shared
 * by the poll thread and the sending threads.
 */
#include "unifiedclient/AVStreamHandler.h"

#include "unifiedclient/ClientLog.h"
#include "unifiedprotocol/core/Platform.h"
#include "unifiedprotocol/dataplane/DataPlaneProtocol.h"
#include "unifiedprotocol/transport/NetworkedChannel.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace unifiedprotocol
{

namespace
{
// The sample format receivers play without conversion.
constexpr unsigned kExpectedRate = 22050;
constexpr unsigned kExpectedChannels = 1;
constexpr std::uint16_t kVideoFormatCode = 1;
constexpr std::uint8_t kAudioTrailer = 127;
// Set by the first off-format sample, so the format warning is logged at most once per process,
// across all handlers.
std::atomic<bool> gFormatWarned{false};
} // namespace

AVStreamHandler::VideoDataPacketStream::VideoDataPacketStream(Platform* platform, AVStreamHandler* owner)
    : DataPacketStreamClientSide(platform), _owner(owner)
{
}

void AVStreamHandler::VideoDataPacketStream::readyReadEvent()
{
    // The base stream reads first; the owner's hook runs afterwards.
    DataPacketStreamClientSide::readyReadEvent();
    if (_owner)
        _owner->readyReadEvent();
}

void AVStreamHandler::VideoDataPacketStream::connectedEvent()
{
    // The path text goes first, before the stream reads or writes anything.
    if (_owner)
        _owner->connectedEvent();
    DataPacketStreamClientSide::connectedEvent();
}

void AVStreamHandler::VideoDataPacketStream::onDisconnected(std::string reason)
{
    // The base stream tears down first; the owner then reports the loss, at most once per
    // connection because of the exchange on _connected.
    DataPacketStreamClientSide::onDisconnected(reason);
    if (_owner)
        _owner->disconnectedEvent(reason);
}

void AVStreamHandler::VideoDataPacketStream::timerEvent(int id, void* context)
{
    DataPacketStreamClientSide::timerEvent(id, context);
    // Each stream timer tick doubles as the alive check, on the poll thread.
    if (_owner)
        _owner->checkAcknowledgements();
}

void AVStreamHandler::VideoDataPacketStream::processVideoAckPacket(unsigned char const* data, unsigned int length)
{
    DataPacketStreamClientSide::processVideoAckPacket(data, length);
    // The acknowledgement's contents are not passed on; the owner only counts it.
    if (_owner)
        _owner->videoAckEvent(nullptr);
}

AVStreamHandler::AVStreamHandler(Platform* platform, const std::string& sessionId, STREAM_TYPE type)
    : _stream(new VideoDataPacketStream(platform, this)), _platform(platform), _sessionId(sessionId), _type(type)
{
}

AVStreamHandler::~AVStreamHandler()
{
    // The stream is stopped before the channel is deleted, because the stream was started on that
    // channel.
    _stream->stop();
    delete _channel;
    delete _stream;
}

std::string AVStreamHandler::path() const
{
    // For example, session id "abc" on the video channel gives "abc/1/2/video"; both suffixes are
    // 10 characters long.
    return _sessionId + (_type == STREAM_TYPE_VIDEO ? "/1/2/video" : "/1/2/audio");
}

void AVStreamHandler::setKeys(std::string encryptionKey, std::string authenticationKey)
{
    _stream->setKeys(encryptionKey, authenticationKey);
}

void AVStreamHandler::connectWithChannel(NetworkedChannel* channel)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_VERBOSE, "[AVStreamHandler::%s]: %s Connecting....", "connectWithChannel",
                       channelName());
    // The channel is stored, and later deleted by the destructor, even when the path is refused
    // and the stream never starts.
    _channel = channel;
    // With a 10-character suffix, session ids up to 245 characters fit; a 250-character id gives
    // 260 and is refused.
    if (path().size() > MAX_PATH_LENGTH) {
        if (_platform)
            _platform->log(Platform::PLATFORM_LOG_ERROR, "[AVStreamHandler::%s]: %s session id too long for the path",
                           "connectWithChannel", channelName());
        return;
    }
    _stream->start(channel, false);
}

void AVStreamHandler::connectedEvent()
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_VERBOSE, "[AVStreamHandler::%s]: %s", "connectedEvent", channelName());
    // Only the first connect writes the preamble. Without a channel there is nowhere to write it.
    if (_connected.load() || !_channel)
        return;
    const std::string prefix = unifiedprotocoldataplane::makeMediaPreamble(_sessionId, _type == STREAM_TYPE_VIDEO);
    // An empty preamble leaves the handler unconnected, so frames and samples keep being dropped.
    if (prefix.empty())
        return;
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_VERBOSE, "[AVStreamHandler::%s]: as id %s ", "handshake", channelName());
    _channel->writeData(prefix.data(), static_cast<int>(prefix.size()));
    // _connected turns true only after the preamble is written, so no media can be sent ahead of
    // it.
    _connected = true;
    if (_delegate)
        _delegate->onAVStreamConnectionStateChanged(_type, true);
}

void AVStreamHandler::disconnectedEvent(std::string)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_VERBOSE, "[AVStreamHandler::%s]: %s", "disconnectedEvent", channelName());
    // The exchange makes only one reporter win when a failed write and a read error both report
    // the same loss.
    if (!_connected.exchange(false))
        return;
    _stream->stop();
    if (_delegate)
        _delegate->onAVStreamConnectionStateChanged(_type, false);
}

void AVStreamHandler::videoAckEvent(unifiedprotocoldataplane::VideoAckHeader*)
{
    // Each acknowledgement returns one credit and each sendFrame call takes one. From
    // INITIAL_CREDIT 2, three frames and one acknowledgement leave 0.
    ++_credit;
    _acknowledged = true;
    // Clearing the time lets the next sent frame start a fresh wait.
    _unackedSince = 0;
}

void AVStreamHandler::checkAcknowledgements()
{
    const std::uint64_t since = _unackedSince.load();
    // There is no check until the receiver has acknowledged at least once, a frame is outstanding
    // and the channel is up.
    if (!_platform || !_acknowledged.load() || since == 0 || !_connected.load())
        return;
    // For example, a frame sent at time 1000 that is still unacknowledged at 1000 +
    // ALIVE_TIMEOUT_MS + 1 ends the connection.
    const std::uint64_t waited = _platform->getCurrentTime() - since;
    if (waited <= unifiedprotocoldataplane::ALIVE_TIMEOUT_MS)
        return;
    _platform->log(Platform::PLATFORM_LOG_WARNING,
                   "[AVStreamHandler::%s]: %s nothing acknowledged for %llu ms: the receiver stopped reading",
                   "checkAcknowledgements", channelName(), static_cast<unsigned long long>(waited));
    // Cleared before shutDown so later ticks do not end the connection again.
    _unackedSince = 0;
    _stream->shutDown();
}

bool AVStreamHandler::sendFrame(UPVideoFrameStruct* frame)
{
    if (!frame)
        return false;
    // Taken before the connection check, so every non-null call costs one credit, sent or not.
    --_credit;
    if (!_connected.load()) {
        if (_platform)
            _platform->log(Platform::PLATFORM_LOG_VERBOSE, "[AVStreamHandler::%s]: %s Not Connected", "sendFrame",
                           channelName());
        return false;
    }
    // No lock of ours around the stream: a failed write reports the loss to
    // disconnectedEvent on this thread.
    unifiedprotocoldataplane::VideoFrameHeader header;
    header.formatCode = kVideoFormatCode;
    header.frameType = static_cast<std::uint16_t>(frame->frameType);
    header.width = frame->width;
    header.height = frame->height;
    header.timestamp = static_cast<std::uint32_t>(frame->timestamp);
    // The number is committed only after a successful send, so a failed frame's number is reused
    // by the next frame.
    header.frameNumber = _frameNumber.load() + 1;
    header.payloadLength = frame->size;
    if (!_stream->sendVideoPacket(&header, frame->data, frame->size)) {
        if (_platform)
            _platform->log(Platform::PLATFORM_LOG_ERROR, "[AVStreamHandler::%s]: %s frame of %u bytes not sent",
                           "sendFrame", channelName(), frame->size);
        return false;
    }
    _frameNumber = header.frameNumber;
    std::uint64_t none = 0;
    if (_platform)
        _unackedSince.compare_exchange_strong(none, std::max<std::uint64_t>(_platform->getCurrentTime(), 1));
    return true;
}

bool AVStreamHandler::sendSample(UPAudioSampleStruct* sample)
{
    if (!sample)
        return false;
    if (!_connected.load()) {
        if (_platform)
            _platform->log(Platform::PLATFORM_LOG_ERROR, "[AVStreamHandler::%s]: %s not connected", "sendSample",
                           channelName());
        return false;
    }
    // Off-format samples are still sent; only the first such sample in the process is logged.
    if ((sample->sampleRate != kExpectedRate || sample->channels != kExpectedChannels) &&
        !gFormatWarned.exchange(true)) {
        UPC_LOG(LogWarn, "Sending sample: sample rate %d != 22050, channels %d != 1", sample->sampleRate,
                sample->channels);
    }
    unifiedprotocoldataplane::AudioFrameHeader header;
    header.payloadLength = sample->size;
    header.reserved1 = 0;
    header.reserved2 = 0;
    header.timestamp = sample->headerValue;
    header.sampleRate = sample->sampleRate;
    header.channels = sample->channels;
    header.bitsPerSample = 16;
    header.reserved3 = 0;
    header.reserved4 = kAudioTrailer;
    // bitsPerSample is fixed at 16 whatever the source. The stream's result is returned as is.
    return _stream->sendAudioPacket(&header, sample->data, sample->size);
}

} // namespace unifiedprotocol
