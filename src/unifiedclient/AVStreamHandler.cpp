#include "unifiedclient/AVStreamHandler.h"

#include "unifiedprotocol/core/Platform.h"
#include "unifiedprotocol/dataplane/DataPlaneProtocol.h"
#include "unifiedprotocol/transport/NetworkedChannel.h"

#include <atomic>
#include <cstdio>

namespace unifiedprotocol {

namespace {
// The sample format receivers play without conversion.
constexpr unsigned kExpectedRate = 22050;
constexpr unsigned kExpectedChannels = 1;
constexpr std::uint16_t kVideoFormatCode = 1;
constexpr std::uint8_t kAudioTrailer = 127;
std::atomic<bool> gFormatWarned{false};
} // namespace

AVStreamHandler::VideoDataPacketStream::VideoDataPacketStream(Platform* platform, AVStreamHandler* owner)
    : DataPacketStreamClientSide(platform), _owner(owner)
{
}

void AVStreamHandler::VideoDataPacketStream::readyReadEvent()
{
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

void AVStreamHandler::VideoDataPacketStream::disconnectedEvent(std::string reason)
{
    DataPacketStreamClientSide::disconnectedEvent(reason);
    if (_owner)
        _owner->disconnectedEvent(reason);
}

void AVStreamHandler::VideoDataPacketStream::processVideoAckPacket(unsigned char const* data, unsigned int length)
{
    DataPacketStreamClientSide::processVideoAckPacket(data, length);
    if (_owner)
        _owner->videoAckEvent(nullptr);
}

AVStreamHandler::AVStreamHandler(Platform* platform, const std::string& sessionId, STREAM_TYPE type)
    : _stream(new VideoDataPacketStream(platform, this)), _platform(platform), _sessionId(sessionId), _type(type)
{
}

AVStreamHandler::~AVStreamHandler()
{
    _stream->stop();
    delete _channel;
    delete _stream;
}

std::string AVStreamHandler::path() const
{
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
    _channel = channel;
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
    if (_connected.load() || !_channel)
        return;
    const std::string prefix = unifiedprotocoldataplane::makeMediaPreamble(_sessionId, _type == STREAM_TYPE_VIDEO);
    if (prefix.empty())
        return;
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_VERBOSE, "[AVStreamHandler::%s]: as id %s ", "handshake", channelName());
    _channel->writeData(prefix.data(), static_cast<int>(prefix.size()));
    _connected = true;
    if (_delegate)
        _delegate->onAVStreamConnectionStateChanged(_type, true);
}

void AVStreamHandler::disconnectedEvent(std::string)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_VERBOSE, "[AVStreamHandler::%s]: %s", "disconnectedEvent", channelName());
    if (!_connected.exchange(false))
        return;
    _stream->stop();
    if (_delegate)
        _delegate->onAVStreamConnectionStateChanged(_type, false);
}

void AVStreamHandler::videoAckEvent(unifiedprotocoldataplane::VideoAckHeader*)
{
    // Credit comes back only up to what was spent, so a chatty receiver cannot
    // lift the limit of unacknowledged frames.
    std::int64_t credit = _credit.load();
    while (credit < INITIAL_CREDIT && !_credit.compare_exchange_weak(credit, credit + 1)) {
    }
}

bool AVStreamHandler::sendFrame(UPVideoFrameStruct* frame)
{
    if (!frame)
        return false;
    if (!_connected.load()) {
        if (_platform)
            _platform->log(Platform::PLATFORM_LOG_VERBOSE, "[AVStreamHandler::%s]: %s Not Connected", "sendFrame",
                           channelName());
        return false;
    }
    std::lock_guard<std::mutex> lock(_sendLock);
    _videoHeader.formatCode = kVideoFormatCode;
    _videoHeader.frameType = static_cast<std::uint16_t>(frame->frameType);
    _videoHeader.width = frame->width;
    _videoHeader.height = frame->height;
    _videoHeader.timestamp = static_cast<std::uint32_t>(frame->timestamp);
    _videoHeader.frameNumber = _frameNumber + 1;
    _videoHeader.payloadLength = frame->size;
    if (!_stream->sendVideoPacket(&_videoHeader, frame->data, frame->size)) {
        if (_platform)
            _platform->log(Platform::PLATFORM_LOG_ERROR, "[AVStreamHandler::%s]: %s frame of %u bytes not sent",
                           "sendFrame", channelName(), frame->size);
        return false;
    }
    ++_frameNumber;
    --_credit;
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
    if ((sample->sampleRate != kExpectedRate || sample->channels != kExpectedChannels) && !gFormatWarned.exchange(true)) {
        std::printf("========= Sending Sample =========\n");
        std::printf("            WARINING!!            \n");
        std::printf("sample rate   : %d != 22050\n", sample->sampleRate);
        std::printf("# channels    : %d != 1\n", sample->channels);
        std::printf("=========      End       =========\n");
        std::fflush(stdout);
    }
    std::lock_guard<std::mutex> lock(_sendLock);
    _audioHeader.payloadLength = sample->size;
    _audioHeader.reserved1 = 0;
    _audioHeader.reserved2 = 0;
    _audioHeader.timestamp = sample->headerValue;
    _audioHeader.sampleRate = sample->sampleRate;
    _audioHeader.channels = sample->channels;
    _audioHeader.bitsPerSample = 16;
    _audioHeader.reserved3 = 0;
    _audioHeader.reserved4 = kAudioTrailer;
    return _stream->sendAudioPacket(&_audioHeader, sample->data, sample->size);
}

} // namespace unifiedprotocol
