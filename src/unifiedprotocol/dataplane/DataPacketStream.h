#pragma once

#include "unifiedprotocol/core/ChannelEventListener.h"
#include "unifiedprotocol/core/PlatformEventListener.h"
#include "unifiedprotocol/dataplane/AudioFrameHeader.h"
#include "unifiedprotocol/dataplane/DataPlaneProtocol.h"
#include "unifiedprotocol/dataplane/VideoAckHeader.h"
#include "unifiedprotocol/dataplane/VideoFirHeader.h"
#include "unifiedprotocol/dataplane/VideoFrameHeader.h"
#include "unifiedprotocol/dataplane/VideoREMBHeader.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace unifiedprotocol
{
class Channel;
class Platform;
} // namespace unifiedprotocol

namespace unifiedprotocoldataplane
{

class CryptoFactory;
class SalsaEncryption;
class VMACAuthentication;

// One media connection: frames, enciphers and authenticates outgoing messages,
// reassembles, checks and deciphers incoming ones, keeps the connection alive
// and counts the traffic.
//
// Threads: incoming data and the timers run on the thread that polls the
// channel and fires the platform's timers; media may be sent from another
// thread. All sends (media and alive messages) go through one lock; the
// counters are atomic. A listener may stop or delete the stream from its
// callbacks.
//
// The lock rule: state changes under the send lock; the lock is released
// before any listener or subclass hook runs. A channel reports a failed write
// from inside the write, so a loss that arrives while this thread holds the
// send lock is kept and reported once the lock is let go (onDisconnected).
class DataPacketStream : public unifiedprotocol::PlatformEventListener, public unifiedprotocol::ChannelEventListener
{
public:
    struct Statistics
    {
        Statistics() { initialize(); }
        void initialize();

        std::atomic<std::uint32_t> messagesSent;
        std::atomic<std::uint32_t> messagesReceived;
        std::atomic<std::uint32_t> bytesSent;
        std::atomic<std::uint32_t> bytesReceived;
        std::atomic<std::uint32_t> videoMessagesSent;
        std::atomic<std::uint32_t> videoMessagesReceived;
        std::atomic<std::uint32_t> audioMessagesSent;
        std::atomic<std::uint32_t> audioMessagesReceived;
    };

    class EventListener
    {
    public:
        virtual void encryptionActiveEvent() = 0;
        virtual void disconnectedEvent(std::string reason) = 0;
        // Header objects belong to the stream and are valid during the call only.
        virtual void videoPacketEvent(VideoFrameHeader* header, unsigned char const* data, unsigned int length) = 0;
        virtual void videoAckEvent(VideoAckHeader* header) = 0;
        virtual void firEvent(VideoFirHeader* header) = 0;
        virtual void rembEvent(VideoREMBHeader* header) = 0;
        virtual void audioPacketEvent(AudioFrameHeader* header, unsigned char const* data, unsigned int length) = 0;
        virtual void statisticsEvent(unsigned long long periodMs, Statistics* statistics) = 0;

    protected:
        ~EventListener() = default;
    };

    // Media that waits for the accept when keys were set (never sent in the clear).
    static constexpr size_t MAX_WAITING_MESSAGES = 8;
    static constexpr size_t MAX_WAITING_BYTES = 4 * 1024 * 1024;

    DataPacketStream(unifiedprotocol::Platform* platform, std::string name, CryptoFactory* factory);
    virtual ~DataPacketStream();
    DataPacketStream(const DataPacketStream&) = delete;
    DataPacketStream& operator=(const DataPacketStream&) = delete;

    void timerEvent(int id, void* context) override;

    virtual void setEventListener(EventListener* listener);
    // Encryption key (base64 of 32 bytes), authentication key (base64 of 16
    // bytes). From then on media leaves only enciphered; a key that does not
    // decode leaves the stream unable to send media.
    virtual void setKeys(std::string encryptionKey, std::string authenticationKey);
    virtual void start(unifiedprotocol::Channel* channel, bool ownsChannel);
    virtual void start(unifiedprotocol::Channel* channel);
    virtual void stop();

    // Each returns false when the message was refused or lost: too large
    // (payload with header above MAX_PAYLOAD), no connection, a crypto or
    // write failure, or no room left while media waits for encryption.
    virtual bool sendVideoPacket(VideoFrameHeader* header, unsigned char const* data, unsigned int length);
    virtual bool sendVideoAckPacket(VideoAckHeader* header);
    virtual bool sendAudioPacket(AudioFrameHeader* header, unsigned char const* data, unsigned int length);
    virtual bool sendAudioPacket(unsigned char const* data, unsigned int length);
    virtual bool sendFIRPacket(VideoFirHeader* header);
    virtual bool sendREMBPacket(VideoREMBHeader* header);
    virtual void trace(char const* format, ...) __attribute__((format(printf, 2, 3)));

    bool sendAliveMessage();
    void setNonces(unsigned long long sendCipher, unsigned long long receiveCipher, unsigned long long sendMac,
                   unsigned long long receiveMac);
    void enableEncryption();
    void startAliveChecking();
    void stopAliveChecking();
    void checkIfConnectionIsAlive();
    void startStatistics();
    void stopStatistics();
    void updateStatistics();

    bool isEncryptionActive() const { return _encryptionActive.load(); }
    const Statistics& getStatistics() const { return _statistics; }
    // Media given up: refused as too large, or dropped while waiting for encryption.
    std::uint32_t getDroppedMessages() const { return _droppedMessages.load(); }
    const std::string& getName() const { return _name; }

    // Channel events.
    void readyReadEvent() override;
    void connectedEvent() override;
    // From the channel or from shutDownConnection; hands on to onDisconnected,
    // at once or, from inside a write, once the send lock is released.
    void disconnectedEvent(std::string reason) final;

protected:
    // Logs and tells the listener; a subclass adds its own handling here.
    virtual void onDisconnected(std::string reason);
    virtual void processIncomingPacket(char const* data, unsigned int length, unsigned short type);
    virtual void shutDownConnection();
    virtual void onEncryptionActive();
    virtual void processAudioPacket(unsigned char const* data, unsigned int length);
    virtual void processVideoPacket(unsigned char const* data, unsigned int length);
    virtual void processVideoAckPacket(unsigned char const* data, unsigned int length);
    virtual void processFirPacket(unsigned char const* data, unsigned int length);
    virtual void processREMBPacket(unsigned char const* data, unsigned int length);

    // Frames and sends one message of two parts; with keys set and encryption
    // not yet active, media waits and anything else but the accept is refused.
    bool writeMessage(std::uint16_t type, unsigned char const* head, unsigned int headLength, unsigned char const* body,
                      unsigned int bodyLength);

    unifiedprotocol::Platform* _platform;
    unifiedprotocol::Channel* _channel = nullptr;
    bool _ownsChannel = true;
    EventListener* _listener = nullptr;
    std::string _name;
    // Set by shutDownConnection: nothing more is read until the next start.
    bool _shutDown = false;

private:
    struct WaitingMessage
    {
        std::uint16_t type;
        std::vector<unsigned char> payload;
    };

    // Runs send under the send lock, then reports a loss the channel raised meanwhile.
    template <typename Send>
    bool underSendLock(Send send);
    bool writeLocked(std::uint16_t type, unsigned char const* head, unsigned int headLength, unsigned char const* body,
                     unsigned int bodyLength);
    void flushWaitingLocked();
    void dropWaitingLocked();
    // One message of the waiting bytes, when complete; false once nothing more can be done now.
    bool readOneMessage(const std::shared_ptr<bool>& alive);
    void registerStartCheck();
    void unregister(int& id);

    // Receiving side (poll thread only).
    bool _waitingForBody = false;
    std::uint32_t _expectedLength = 0;
    std::vector<unsigned char> _receiveBuffer;
    std::vector<unsigned char> _decryptBuffer;
    VideoFrameHeader _videoHeader;
    AudioFrameHeader _audioHeader;
    VideoAckHeader _ackHeader;
    VideoFirHeader _firHeader;
    VideoREMBHeader _rembHeader;
    std::unique_ptr<SalsaEncryption> _receiveCipher;
    std::unique_ptr<VMACAuthentication> _receiveMac;

    // Sending side (under _sendMutex).
    std::mutex _sendMutex;
    std::vector<unsigned char> _outputBuffer;
    std::unique_ptr<SalsaEncryption> _sendCipher;
    std::unique_ptr<VMACAuthentication> _sendMac;
    bool _encryptionRequired = false;
    bool _sendBroken = false;
    std::deque<WaitingMessage> _waiting;
    size_t _waitingBytes = 0;
    // The thread inside the send lock, and a loss it must report after it.
    std::atomic<std::thread::id> _sendLockOwner{};
    bool _lostWhileSending = false;
    std::string _lostReason;

    std::atomic<bool> _encryptionActive{false};
    int _aliveCheckTimerId = -1;
    int _aliveSendTimerId = -1;
    bool _startCheckPending = false;
    std::uint64_t _lastReceived = 0;
    int _statisticsTimerId = -1;
    std::uint64_t _statisticsStart = 0;
    Statistics _statistics;
    std::atomic<std::uint32_t> _droppedMessages{0};
    // Cleared by the destructor, so a loop that called out can tell it must stop.
    std::shared_ptr<bool> _alive;
};

} // namespace unifiedprotocoldataplane
