#pragma once

#include "unifiedclient/UPTypes.h"
#include "unifiedprotocol/dataplane/AudioFrameHeader.h"
#include "unifiedprotocol/dataplane/DataPacketStreamClientSide.h"
#include "unifiedprotocol/dataplane/VideoFrameHeader.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace unifiedprotocol
{

class NetworkedChannel;
class Platform;

// One media channel of a session (video or audio): introduces itself with
// the path text, hands frames to the data plane and counts the receiver's
// video acknowledgements as sending credit.
//
// Threads: channel events, acknowledgements and the stream's timers arrive on
// the session's poll thread; frames and samples come from the sending
// threads. A loss is reported to the delegate once per connection, with no
// lock of the handler or the stream held, whichever thread found it (a failed
// write on a sending thread, a read or the alive check on the poll thread).
// Once lost, frames and samples are dropped.
class AVStreamHandler
{
public:
    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        virtual void onAVStreamConnectionStateChanged(STREAM_TYPE type, bool connected) = 0;
    };

    // Passes the stream's channel events and acknowledgements to the handler.
    class VideoDataPacketStream : public unifiedprotocoldataplane::DataPacketStreamClientSide
    {
    public:
        VideoDataPacketStream(Platform* platform, AVStreamHandler* owner);
        void readyReadEvent() override;
        void connectedEvent() override;
        void timerEvent(int id, void* context) override;
        // Ends the connection as a loss (the channel closed, delegate told).
        void shutDown() { shutDownConnection(); }

    protected:
        void onDisconnected(std::string reason) override;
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
    // False when the frame was not handed to the data plane. Every call takes
    // one credit, sent or not.
    bool sendFrame(UPVideoFrameStruct* frame);
    bool sendSample(UPAudioSampleStruct* sample);
    // Credit below 0 (frames sent anyway after the sender's wait) counts too.
    bool isBufferAckReceived() const { return _credit.load() != 0; }
    std::int64_t getCredit() const { return _credit.load(); }
    bool isConnected() const { return _connected.load(); }
    STREAM_TYPE getStreamType() const { return _type; }
    NetworkedChannel* getChannel() const { return _channel; }
    std::string path() const;

    virtual void readyReadEvent() { }
    virtual void connectedEvent();
    virtual void disconnectedEvent(std::string reason);
    virtual void videoAckEvent(unifiedprotocoldataplane::VideoAckHeader* header);
    // Poll thread: a receiver that acknowledged frames before and has
    // acknowledged none of those sent since for the alive time-out has
    // stopped reading; its connection is ended as lost. A receiver that
    // never acknowledges is not held to it.
    void checkAcknowledgements();

private:
    const char* channelName() const { return _type == STREAM_TYPE_VIDEO ? "Video Channel" : "Audio Channel"; }

    Delegate* _delegate = nullptr;
    VideoDataPacketStream* _stream;
    Platform* _platform;
    NetworkedChannel* _channel = nullptr;
    // The number of the last frame handed to the stream (one video sending thread).
    std::atomic<std::uint32_t> _frameNumber{0};
    std::atomic<std::int64_t> _credit{INITIAL_CREDIT};
    std::atomic<bool> _acknowledged{false};
    // Platform time of the oldest frame sent since the last acknowledgement; 0 when none.
    std::atomic<std::uint64_t> _unackedSince{0};
    std::atomic<bool> _connected{false};
    std::string _sessionId;
    STREAM_TYPE _type;
};

} // namespace unifiedprotocol
