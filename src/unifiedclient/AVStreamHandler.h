#pragma once

#include "unifiedclient/UPTypes.h"
#include "unifiedprotocol/dataplane/AudioFrameHeader.h"
#include "unifiedprotocol/dataplane/DataPacketStreamClientSide.h"
#include "unifiedprotocol/dataplane/VideoFrameHeader.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace unifiedprotocol {

class NetworkedChannel;
class Platform;

// One media channel of a session (video or audio): introduces itself with
// the path text, hands frames to the data plane and counts the receiver's
// video acknowledgements as sending credit.
class AVStreamHandler {
public:
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void onAVStreamConnectionStateChanged(STREAM_TYPE type, bool connected) = 0;
    };

    // Passes the stream's channel events and acknowledgements to the handler.
    class VideoDataPacketStream : public unifiedprotocoldataplane::DataPacketStreamClientSide {
    public:
        VideoDataPacketStream(Platform* platform, AVStreamHandler* owner);
        void readyReadEvent() override;
        void connectedEvent() override;
        void disconnectedEvent(std::string reason) override;

    protected:
        void processVideoAckPacket(unsigned char const* data, unsigned int length) override;

    private:
        AVStreamHandler* _owner;
    };

    static constexpr std::int64_t INITIAL_CREDIT = 2;
    // The path's length travels in one byte.
    static constexpr size_t MAX_PATH_LENGTH = 255;

    AVStreamHandler(Platform* platform, const std::string& sessionId, STREAM_TYPE type);
    virtual ~AVStreamHandler();
    AVStreamHandler(const AVStreamHandler&) = delete;
    AVStreamHandler& operator=(const AVStreamHandler&) = delete;

    virtual void setDelegate(Delegate* delegate) { _delegate = delegate; }
    void setKeys(std::string encryptionKey, std::string authenticationKey);
    // Takes ownership of the channel and connects it (synchronously).
    void connectWithChannel(NetworkedChannel* channel);
    // False when the frame was not handed to the data plane.
    bool sendFrame(UPVideoFrameStruct* frame);
    bool sendSample(UPAudioSampleStruct* sample);
    bool isBufferAckReceived() const { return _credit.load() > 0; }
    std::int64_t getCredit() const { return _credit.load(); }
    bool isConnected() const { return _connected.load(); }
    STREAM_TYPE getStreamType() const { return _type; }
    NetworkedChannel* getChannel() const { return _channel; }
    std::string path() const;

    virtual void readyReadEvent() {}
    virtual void connectedEvent();
    virtual void disconnectedEvent(std::string reason);
    virtual void videoAckEvent(unifiedprotocoldataplane::VideoAckHeader* header);

private:
    const char* channelName() const { return _type == STREAM_TYPE_VIDEO ? "Video Channel" : "Audio Channel"; }

    Delegate* _delegate = nullptr;
    VideoDataPacketStream* _stream;
    Platform* _platform;
    NetworkedChannel* _channel = nullptr;
    // Sending threads fill the headers; one at a time.
    std::mutex _sendLock;
    unifiedprotocoldataplane::VideoFrameHeader _videoHeader;
    unifiedprotocoldataplane::AudioFrameHeader _audioHeader;
    std::uint32_t _frameNumber = 0;
    std::atomic<std::int64_t> _credit{INITIAL_CREDIT};
    std::atomic<bool> _connected{false};
    std::string _sessionId;
    STREAM_TYPE _type;
};

} // namespace unifiedprotocol
