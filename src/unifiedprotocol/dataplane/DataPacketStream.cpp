/*
 * Frames media and control messages over a Channel as a 4-byte big-endian length, a 2-byte type
 * and the payload. Once encryption is active, the payload is Salsa20-encrypted and a 16-byte VMAC
 * tag over length, type and ciphertext follows. Sends pass through writeMessage, underSendLock and
 * writeLocked under _sendMutex. Media written after setKeys but before enableEncryption is queued
 * and flushed by onEncryptionActive. readyReadEvent reads a length, waits for its body, checks and
 * decrypts it and dispatches by type to the listener. Because listener callbacks may destroy the
 * stream, methods keep a copy of the shared _alive flag and stop once the destructor has cleared
 * it.
 */
#include "unifiedprotocol/dataplane/DataPacketStream.h"

#include "unifiedprotocol/core/Channel.h"
#include "unifiedprotocol/core/Platform.h"
#include "unifiedprotocol/core/ProtocolLog.h"
#include "unifiedprotocol/dataplane/CryptoPPCryptoFactory.h"
#include "unifiedprotocol/dataplane/SalsaEncryption.h"
#include "unifiedprotocol/dataplane/VMACAuthentication.h"
#include "unifiedprotocol/dataplane/WireBytes.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace unifiedprotocoldataplane
{

using unifiedprotocol::Platform;

namespace
{

// Compares tags without stopping at the first difference.
bool sameTag(const unsigned char* a, const unsigned char* b)
{
    // Reads TAG_LENGTH bytes from each pointer and ORs every XOR into one byte, so the loop always
    // runs its full length.
    unsigned char difference = 0;
    for (unsigned i = 0; i < TAG_LENGTH; ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// The buffer with room for at least `size` bytes. Buffers grow to the largest
// message seen rather than starting at the largest allowed: a stream of
// small messages (sound, acknowledgements) never needs the full megabyte.
// Never empty, so the pointer is never null, even for an empty payload.
unsigned char* roomFor(std::vector<unsigned char>& buffer, std::size_t size)
{
    // Growth doubles but is capped at 4 + MAX_MESSAGE_LENGTH, the length prefix plus the largest
    // body. A 64-byte buffer asked for 100 bytes becomes 128; asked for 300 it becomes 300.
    // Contents survive, but the returned pointer may move, so callers must take it again after
    // each call.
    size = std::max<std::size_t>(size, 64);
    if (buffer.size() < size)
        buffer.resize(std::max(size, std::min(2 * buffer.size(), std::size_t(4 + MAX_MESSAGE_LENGTH))));
    return buffer.data();
}

} // namespace

// updateStatistics calls this after each report, so every report covers one interval only.
void DataPacketStream::Statistics::initialize()
{
    messagesSent = 0;
    messagesReceived = 0;
    bytesSent = 0;
    bytesReceived = 0;
    videoMessagesSent = 0;
    videoMessagesReceived = 0;
    audioMessagesSent = 0;
    audioMessagesReceived = 0;
}

// Without a factory, a local Crypto++ factory makes the four objects, and only its results outlive
// the constructor. Each direction gets its own cipher and MAC, so send and receive nonces advance
// independently.
DataPacketStream::DataPacketStream(Platform* platform, std::string name, CryptoFactory* factory)
    : _platform(platform), _name(std::move(name)), _alive(std::make_shared<bool>(true))
{
    CryptoPPCryptoFactory builtIn;
    CryptoFactory* source = factory ? factory : &builtIn;
    _sendCipher.reset(source->createSalsaEncryption());
    _receiveCipher.reset(source->createSalsaEncryption());
    _sendMac.reset(source->createVMACAuthentication());
    _receiveMac.reset(source->createVMACAuthentication());
}

// The shared flag is cleared first so any method still on the stack, holding its own copy of
// _alive, stops touching this object. An owned channel is deleted; a borrowed one only loses its
// listener, so it no longer calls into this object.
DataPacketStream::~DataPacketStream()
{
    *_alive = false;
    if (_channel) {
        if (_ownsChannel)
            delete _channel;
        else
            _channel->setEventListener(nullptr);
        _channel = nullptr;
        stopAliveChecking();
    }
    unregister(_statisticsTimerId);
}

// Always leaves id at -1, the value for no timer, so a second call on the same id does nothing.
void DataPacketStream::unregister(int& id)
{
    if (id != -1 && _platform)
        _platform->unregisterTimer(id);
    id = -1;
}

void DataPacketStream::setEventListener(EventListener* listener)
{
    _listener = listener;
}

// Both directions get the same two keys, and the send pair is set under _sendMutex because writers
// may run on another thread. Every set is tried, since &= does not short-circuit.
// _encryptionRequired is raised even if a key is rejected. From then on, media waits and other
// types except MT_ACCEPT are refused until enableEncryption.
void DataPacketStream::setKeys(std::string encryptionKey, std::string authenticationKey)
{
    bool good = true;
    {
        std::lock_guard<std::mutex> lock(_sendMutex);
        good &= _sendCipher->setKeyAsBase64(encryptionKey);
        good &= _sendMac->setKeyAsBase64(authenticationKey);
        _encryptionRequired = true;
    }
    good &= _receiveCipher->setKeyAsBase64(encryptionKey);
    good &= _receiveMac->setKeyAsBase64(authenticationKey);
    // The keys themselves never reach the log.
    if (!good)
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[DataPacketStream::setKeys] A media key is not valid; media cannot be sent.");
}

// The stream takes ownership and deletes the channel on stop or destruction.
void DataPacketStream::start(unifiedprotocol::Channel* channel)
{
    start(channel, true);
}

// stop() first releases any previous channel and drops its queued media. The new channel is then
// installed under the send lock, receive state reset and the start check registered. connect() may
// raise events that destroy the stream, so the alive test comes before the final readyReadEvent,
// which drains bytes that arrived during connect. A null channel leaves the stream stopped.
void DataPacketStream::start(unifiedprotocol::Channel* channel, bool ownsChannel)
{
    stop();
    {
        std::lock_guard<std::mutex> lock(_sendMutex);
        _channel = channel;
        _ownsChannel = ownsChannel;
        _sendBroken = false;
    }
    if (!channel)
        return;
    channel->setEventListener(this);
    _encryptionActive = false;
    _shutDown = false;
    _waitingForBody = false;
    _expectedLength = 0;
    _lastReceived = _platform ? _platform->getCurrentTime() : 0;
    // registerStartCheck overwrites the check-timer id, so any timer still registered is removed
    // first.
    if (_aliveCheckTimerId != -1)
        stopAliveChecking();
    registerStartCheck();
    auto alive = _alive;
    channel->connect();
    if (!*alive)
        return;
    readyReadEvent();
}

// Runs the alive test 2000 ms after start, and again every 2000 ms until the
// accept has arrived, so a peer that never answers is dropped in time.
void DataPacketStream::registerStartCheck()
{
    // Ids of zero or below count as failed registrations and are stored as -1. _startCheckPending
    // tells timerEvent that the next event on this id is the one-shot start check.
    _aliveCheckTimerId = _platform ? _platform->registerTimer(this, START_CHECK_DELAY_MS, nullptr, true) : -1;
    if (_aliveCheckTimerId <= 0)
        _aliveCheckTimerId = -1;
    _startCheckPending = _aliveCheckTimerId != -1;
}

// The channel is detached under the send lock so a concurrent writer finds null rather than a
// deleted channel. Queued media is counted as dropped. Deleting or unhooking happens after the
// lock is released.
void DataPacketStream::stop()
{
    if (!_channel)
        return;
    unifiedprotocol::Channel* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(_sendMutex);
        old = _channel;
        _channel = nullptr;
        dropWaitingLocked();
    }
    if (_ownsChannel)
        delete old;
    else
        old->setEventListener(nullptr);
    stopAliveChecking();
}

// --- sending ---

bool DataPacketStream::sendVideoPacket(VideoFrameHeader* header, unsigned char const* data, unsigned int length)
{
    // Each send helper serializes its header into a stack array of exactly HEADER_LENGTH bytes. It
    // passes that as the head and the data as the body, so both are framed and encrypted as one
    // payload without first being joined.
    unsigned char head[VideoFrameHeader::HEADER_LENGTH];
    if (!header || !header->serializeHeader(head, sizeof head))
        return false;
    return writeMessage(MT_VIDEO_FRAME, head, sizeof head, data, length);
}

bool DataPacketStream::sendVideoAckPacket(VideoAckHeader* header)
{
    unsigned char head[VideoAckHeader::HEADER_LENGTH];
    if (!header || !header->serializeHeader(head, sizeof head))
        return false;
    return writeMessage(MT_VIDEO_ACK, head, sizeof head, nullptr, 0);
}

bool DataPacketStream::sendAudioPacket(AudioFrameHeader* header, unsigned char const* data, unsigned int length)
{
    unsigned char head[AudioFrameHeader::HEADER_LENGTH];
    if (!header || !header->serializeHeader(head, sizeof head))
        return false;
    return writeMessage(MT_AUDIO, head, sizeof head, data, length);
}

// The data goes out as it is. The receiver reads its first AudioFrameHeader::HEADER_LENGTH bytes
// as the header and drops shorter messages.
bool DataPacketStream::sendAudioPacket(unsigned char const* data, unsigned int length)
{
    return writeMessage(MT_AUDIO, nullptr, 0, data, length);
}

bool DataPacketStream::sendFIRPacket(VideoFirHeader* header)
{
    unsigned char head[VideoFirHeader::HEADER_LENGTH];
    if (!header || !header->serializeHeader(head, sizeof head))
        return false;
    return writeMessage(MT_FULL_INTRA_REQUEST, head, sizeof head, nullptr, 0);
}

bool DataPacketStream::sendREMBPacket(VideoREMBHeader* header)
{
    unsigned char head[VideoREMBHeader::HEADER_LENGTH];
    if (!header || !header->serializeHeader(head, sizeof head))
        return false;
    return writeMessage(MT_BANDWIDTH_ESTIMATE, head, sizeof head, nullptr, 0);
}

// An empty MT_ALIVE whose arrival only refreshes the peer's _lastReceived. After setKeys and
// before encryption, writeLocked refuses it, since it is not media.
bool DataPacketStream::sendAliveMessage()
{
    return writeMessage(MT_ALIVE, nullptr, 0, nullptr, 0);
}

// Ignores its arguments and does nothing.
void DataPacketStream::trace(char const*, ...)
{
}

// The owning thread is recorded so that disconnectedEvent, raised by the channel during the write,
// defers instead of calling the listener with the lock held. A deferred loss is collected and
// cleared before the lock is released.
template <typename Send>
bool DataPacketStream::underSendLock(Send send)
{
    bool result = false;
    bool lost = false;
    std::string reason;
    {
        std::lock_guard<std::mutex> lock(_sendMutex);
        _sendLockOwner = std::this_thread::get_id();
        result = send();
        _sendLockOwner = std::thread::id();
        lost = _lostWhileSending;
        _lostWhileSending = false;
        reason.swap(_lostReason);
    }
    // Last: the listener may stop or delete the stream.
    if (lost)
        onDisconnected(reason);
    return result;
}

bool DataPacketStream::writeMessage(std::uint16_t type, unsigned char const* head, unsigned int headLength,
                                    unsigned char const* body, unsigned int bodyLength)
{
    // The limit is tested as a subtraction so headLength + bodyLength cannot overflow. For
    // example, head 10 with body 0xFFFFFFFF fails here instead of wrapping to 9.
    if (headLength > MAX_PAYLOAD || bodyLength > MAX_PAYLOAD - headLength || (headLength && !head) ||
        (bodyLength && !body)) {
        // Splitting would hand the receiver two broken frames: the caller must make it smaller.
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[DataPacketStream::writeMessage] Message of type %u with %u + %u bytes does not fit the buffer.",
               static_cast<unsigned>(type), headLength, bodyLength);
        ++_droppedMessages;
        return false;
    }
    return underSendLock([&] { return writeLocked(type, head, headLength, body, bodyLength); });
}

bool DataPacketStream::writeLocked(std::uint16_t type, unsigned char const* head, unsigned int headLength,
                                   unsigned char const* body, unsigned int bodyLength)
{
    if (!_channel) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[DataPacketStream::writeMessage] No connection available.");
        return false;
    }
    // After a failed encryption or write, every send fails until start() clears the flag.
    if (_sendBroken)
        return false;
    const std::uint32_t length = headLength + bodyLength;
    // MT_ACCEPT may pass before encryption; video and audio are queued, and anything else is
    // refused.
    if (_encryptionRequired && !_encryptionActive && type != MT_ACCEPT) {
        if (type != MT_VIDEO_FRAME && type != MT_AUDIO) {
            UP_LOG(_platform, PLATFORM_LOG_WARNING,
                   "[DataPacketStream::writeMessage] Type %u not sent before encryption is active.",
                   static_cast<unsigned>(type));
            return false;
        }
        // The queue is capped both in messages and in bytes. Media over either cap is dropped and
        // counted instead of blocking the caller.
        if (_waiting.size() >= MAX_WAITING_MESSAGES || _waitingBytes + length > MAX_WAITING_BYTES) {
            UP_LOG(_platform, PLATFORM_LOG_WARNING,
                   "[DataPacketStream::writeMessage] Media dropped while waiting for encryption.");
            ++_droppedMessages;
            return false;
        }
        // Head and body are copied into one owned buffer because the caller's pointers are not
        // kept. flushWaitingLocked later sends it as a single head part.
        WaitingMessage waiting{type, std::vector<unsigned char>()};
        waiting.payload.reserve(length);
        if (headLength)
            waiting.payload.insert(waiting.payload.end(), head, head + headLength);
        if (bodyLength)
            waiting.payload.insert(waiting.payload.end(), body, body + bodyLength);
        _waitingBytes += length;
        _waiting.push_back(std::move(waiting));
        return true;
    }

    std::uint32_t total = 0;
    // Space is reserved for the larger framing before the branch is chosen.
    unsigned char* out = roomFor(_outputBuffer, length + std::max(ENCRYPTED_OVERHEAD, PLAIN_OVERHEAD));
    // The length field is payload + 18: 2 type bytes, the payload and 16 tag bytes. The ciphertext
    // is written straight into the frame, and the tag covers the first length + 6 bytes, so length
    // and type are authenticated but not encrypted. A 100-byte payload gives a field of 118 and a
    // MAC over 106 bytes.
    if (_encryptionActive) {
        total = length + ENCRYPTED_OVERHEAD;
        wire::put32(out, length + 18);
        wire::put16(out + 4, type);
        if (!_sendCipher->encryptDecryptParts(head, headLength, body, bodyLength, out + 6) ||
            !_sendMac->calculateVMAC(out, length + 6, out + 6 + length)) {
            // The nonces may be out of step with the peer now: nothing more can be sent.
            UP_LOG(_platform, PLATFORM_LOG_ERROR, "[DataPacketStream::writeMessage] Encryption failed.");
            _sendBroken = true;
            return false;
        }
    } else {
        // In the plain frame the length field counts the 2 type bytes and the payload. A lone
        // 22-byte audio header gives 24.
        total = length + PLAIN_OVERHEAD;
        wire::put32(out, length + 2);
        wire::put16(out + 4, type);
        if (headLength)
            std::memcpy(out + 6, head, headLength);
        if (bodyLength)
            std::memcpy(out + 6 + headLength, body, bodyLength);
    }
    // A short write also breaks sending, since a partial frame would throw off the peer's
    // length-prefixed reading. A disconnect raised inside writeData is deferred by underSendLock.
    const int written = _channel->writeData(reinterpret_cast<const char*>(out), static_cast<int>(total));
    if (written != static_cast<int>(total)) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[DataPacketStream::writeMessage] Write failed (%d of %u bytes).",
               written, total);
        _sendBroken = true;
        return false;
    }
    // messagesSent counts only encrypted frames, while bytesSent counts every frame with its
    // header.
    if (_encryptionActive)
        ++_statistics.messagesSent;
    _statistics.bytesSent += total;
    if (type == MT_VIDEO_FRAME)
        ++_statistics.videoMessagesSent;
    else if (type == MT_AUDIO)
        ++_statistics.audioMessagesSent;
    return true;
}

// Runs with the send lock held and encryption now active, so queued media goes out encrypted in
// arrival order. Each message is popped and its bytes subtracted before it is sent. If a write
// fails, the loop continues, and the remaining messages are popped and refused by writeLocked
// through _sendBroken.
void DataPacketStream::flushWaitingLocked()
{
    while (!_waiting.empty()) {
        WaitingMessage message = std::move(_waiting.front());
        _waiting.pop_front();
        _waitingBytes -= message.payload.size();
        writeLocked(message.type, message.payload.data(), static_cast<unsigned>(message.payload.size()), nullptr, 0);
    }
}

// The send lock must be held. Every queued message is counted as dropped.
void DataPacketStream::dropWaitingLocked()
{
    _droppedMessages += static_cast<std::uint32_t>(_waiting.size());
    _waiting.clear();
    _waitingBytes = 0;
}

// --- crypto state ---

void DataPacketStream::setNonces(unsigned long long sendCipher, unsigned long long receiveCipher,
                                 unsigned long long sendMac, unsigned long long receiveMac)
{
    // The four nonces are independent. Each must match the peer's counterpart for the opposite
    // direction, or tags and plaintext will not agree. The send pair is set under the send lock so
    // no frame is produced with half of it updated.
    _receiveCipher->setNonce(receiveCipher);
    {
        std::lock_guard<std::mutex> lock(_sendMutex);
        _sendCipher->setNonce(sendCipher);
        _sendMac->setNonce(sendMac);
    }
    _receiveMac->setNonce(receiveMac);
}

// The flag is set under the send lock. onEncryptionActive then starts the timers and flushes the
// queue.
void DataPacketStream::enableEncryption()
{
    trace("%s\n", "DataPacketStream::enableEncryption");
    {
        std::lock_guard<std::mutex> lock(_sendMutex);
        _encryptionActive = true;
    }
    onEncryptionActive();
}

// Timers start first. The queue is then flushed through underSendLock, so a loss during the flush
// reaches the listener only after the lock is released. The listener hears of encryption only if
// the stream survived that.
void DataPacketStream::onEncryptionActive()
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[DataPacketStream::onEncryptionActive]");
    startAliveChecking();
    startStatistics();
    auto alive = _alive;
    underSendLock([this] {
        flushWaitingLocked();
        return true;
    });
    if (*alive && _listener)
        _listener->encryptionActiveEvent();
}

// --- alive checking and statistics ---

void DataPacketStream::startAliveChecking()
{
    // Both timers repeat: one checks for silence, the other sends MT_ALIVE. _lastReceived is reset
    // to now so the first check does not count time spent before this call.
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[DataPacketStream::startAliveChecking]");
    if (_aliveCheckTimerId != -1 || _aliveSendTimerId != -1)
        stopAliveChecking();
    if (!_platform)
        return;
    _lastReceived = _platform->getCurrentTime();
    _aliveCheckTimerId = _platform->registerTimer(this, ALIVE_CHECK_INTERVAL_MS, nullptr, false);
    if (_aliveCheckTimerId <= 0)
        _aliveCheckTimerId = -1;
    _aliveSendTimerId = _platform->registerTimer(this, ALIVE_SEND_INTERVAL_MS, nullptr, false);
    if (_aliveSendTimerId <= 0)
        _aliveSendTimerId = -1;
}

void DataPacketStream::stopAliveChecking()
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[DataPacketStream::stopAliveChecking]");
    unregister(_aliveCheckTimerId);
    unregister(_aliveSendTimerId);
    _startCheckPending = false;
}

void DataPacketStream::checkIfConnectionIsAlive()
{
    if (!_channel) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[DataPacketStream::checkIfConnectionIsAlive] No channel available.");
        return;
    }
    // The difference of two platform times is cut to 32 bits. For example, last received at 10000
    // ms and checked at 25000 ms gives 15000, which shuts the stream down when it exceeds
    // ALIVE_TIMEOUT_MS.
    const std::uint32_t silent = static_cast<std::uint32_t>(_platform->getCurrentTime() - _lastReceived);
    if (silent > ALIVE_TIMEOUT_MS) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[DataPacketStream::checkIfConnectionIsAlive] Connection broken due to lack of alive messages. Last "
               "message was received %d msecs ago.",
               static_cast<int>(silent));
        shutDownConnection();
    }
}

// Any earlier statistics timer is removed and the interval start is set to now.
void DataPacketStream::startStatistics()
{
    unregister(_statisticsTimerId);
    if (!_platform)
        return;
    _statisticsStart = _platform->getCurrentTime();
    _statisticsTimerId = _platform->registerTimer(this, STATISTICS_INTERVAL_MS, nullptr, false);
    if (_statisticsTimerId <= 0)
        _statisticsTimerId = -1;
}

void DataPacketStream::stopStatistics()
{
    unregister(_statisticsTimerId);
}

// Reports the milliseconds since the interval start together with the counters, then zeroes them.
// The listener may destroy the stream, so nothing is touched afterwards unless _alive still holds.
void DataPacketStream::updateStatistics()
{
    const std::uint64_t now = _platform ? _platform->getCurrentTime() : 0;
    auto alive = _alive;
    if (_listener)
        _listener->statisticsEvent(now - _statisticsStart, &_statistics);
    if (!*alive)
        return;
    _statistics.initialize();
    _statisticsStart = now;
}

// An id of -1 never matches, so an empty slot is never taken for a live timer. The check-timer id
// is the one-shot start check after start and the repeating alive check after encryption, with
// _startCheckPending telling which. The start check re-arms itself until encryption is active, the
// stream is shut down or the channel is gone.
void DataPacketStream::timerEvent(int id, void*)
{
    auto alive = _alive;
    if (id != -1 && id == _aliveCheckTimerId) {
        const bool startCheck = _startCheckPending;
        if (startCheck) {
            _startCheckPending = false;
            _aliveCheckTimerId = -1; // single shot: already gone
        }
        checkIfConnectionIsAlive();
        if (!*alive)
            return;
        if (startCheck && !_encryptionActive && !_shutDown && _channel)
            registerStartCheck();
    } else if (id != -1 && id == _aliveSendTimerId) {
        sendAliveMessage();
    } else if (id != -1 && id == _statisticsTimerId) {
        updateStatistics();
    } else {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[DataPacketStream::timerEvent] Unknown timer event.");
    }
}

// _shutDown is set first so readOneMessage stops reading. disconnect() may destroy the stream
// through the listener, hence the alive test. Then timers stop, queued media is dropped and
// "shutdown" is reported through disconnectedEvent, which defers it if this thread holds the send
// lock.
void DataPacketStream::shutDownConnection()
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[DataPacketStream::shutDownConnection]");
    _shutDown = true;
    auto alive = _alive;
    if (_channel)
        _channel->disconnect();
    if (!*alive)
        return;
    stopAliveChecking();
    {
        std::lock_guard<std::mutex> lock(_sendMutex);
        dropWaitingLocked();
    }
    disconnectedEvent("shutdown");
}

// --- channel events and receiving ---

void DataPacketStream::connectedEvent()
{
    UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[DataPacketStream::connectedEvent]");
    readyReadEvent();
}

void DataPacketStream::disconnectedEvent(std::string reason)
{
    if (_sendLockOwner.load() == std::this_thread::get_id()) {
        // Raised from inside our own write: the send lock is held.
        if (!_lostWhileSending) {
            // Only the first loss in one locked send is kept; later ones in the same send are
            // ignored.
            _lostWhileSending = true;
            _lostReason = std::move(reason);
        }
        return;
    }
    onDisconnected(std::move(reason));
}

void DataPacketStream::onDisconnected(std::string reason)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[DataPacketStream::disconnectedEvent] %s", reason.c_str());
    if (_listener)
        _listener->disconnectedEvent(reason);
}

// Every complete message waiting is handled here, one after another.
void DataPacketStream::readyReadEvent()
{
    auto alive = _alive;
    while (*alive && readOneMessage(alive)) { }
}

// Works in two phases across calls. First it takes the 4-byte length, once at least 5 bytes are
// available. Then, with _waitingForBody set, it takes the whole body once that many bytes are
// available. It returns true when progress was made and the caller should try again, and false
// when it must wait for bytes or the stream was shut down or destroyed.
bool DataPacketStream::readOneMessage(const std::shared_ptr<bool>& alive)
{
    if (!_channel) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[DataPacketStream::onReadyRead] No connection available.");
        return false;
    }
    if (_shutDown)
        return false;
    const int available = _channel->getBytesAvailable();
    if (available <= 0)
        return false;
    // Any arriving bytes count as life, even part of a message.
    _lastReceived = _platform ? _platform->getCurrentTime() : 0;
    // Four bytes suffice for the length. The pointer is taken again after the body resize.
    unsigned char* buffer = roomFor(_receiveBuffer, 4);

    if (!_waitingForBody) {
        if (available < 5)
            return false;
        if (_channel->read(reinterpret_cast<char*>(buffer), 4) != 4) {
            UP_LOG(_platform, PLATFORM_LOG_ERROR, "[DataPacketStream::onReadyRead] Read failed.");
            shutDownConnection();
            return false;
        }
        const std::uint32_t length = wire::get32(buffer);
        // The length comes from the peer, and checking it before any resize keeps a bad prefix
        // from growing the buffer.
        if (length > MAX_MESSAGE_LENGTH) {
            UP_LOG(_platform, PLATFORM_LOG_ERROR, "[DataPacketStream::onReadyRead] Message too big %d for buffer.",
                   static_cast<int>(length));
            shutDownConnection();
            return false;
        }
        // An encrypted body needs 2 type bytes and the 16-byte tag, so it is at least 18 bytes.
        // Anything shorter would make length - 18 wrap.
        if (_encryptionActive && length <= TAG_LENGTH + 1) {
            ++_statistics.messagesReceived;
            UP_LOG(_platform, PLATFORM_LOG_ERROR,
                   "[DataPacketStream::onReadyRead] Too few bytes for encrypted message. Shutting down connection.");
            shutDownConnection();
            return false;
        }
        if (!_encryptionActive && length < 2) {
            // No room for the type: the framing is lost.
            UP_LOG(_platform, PLATFORM_LOG_ERROR,
                   "[DataPacketStream::onReadyRead] Too few bytes for a message. Shutting down connection.");
            shutDownConnection();
            return false;
        }
        _expectedLength = length;
        _waitingForBody = true;
        return true;
    }

    // Waits for the whole body, keeping the length in _expectedLength between calls.
    if (static_cast<std::uint32_t>(available) < _expectedLength)
        return false;
    const std::uint32_t length = _expectedLength;
    // The body lands after the 4 length bytes still in the buffer, so the MAC runs over the frame
    // exactly as it was sent.
    buffer = roomFor(_receiveBuffer, 4 + std::size_t(length));
    if (_channel->read(reinterpret_cast<char*>(buffer + 4), static_cast<int>(length)) != static_cast<int>(length)) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[DataPacketStream::onReadyRead] Read failed.");
        shutDownConnection();
        return false;
    }
    _waitingForBody = false;
    _expectedLength = 0;
    const std::uint16_t type = wire::get16(buffer + 4);

    if (_encryptionActive) {
        ++_statistics.messagesReceived;
        unsigned char tag[TAG_LENGTH];
        // The MAC covers length, type and ciphertext: length + 4 - 16 bytes. A 118-byte body gives
        // a 106-byte input with the tag at offset 106. Decryption happens only after a match, so a
        // rejected frame never advances the receive cipher's nonce.
        if (!_receiveMac->calculateVMAC(buffer, length + 4 - TAG_LENGTH, tag) ||
            !sameTag(tag, buffer + 4 + length - TAG_LENGTH)) {
            UP_LOG(_platform, PLATFORM_LOG_ERROR,
                   "[DataPacketStream::onReadyRead] VMAC failure. MT=%u. Shutting down connection.",
                   static_cast<unsigned>(type));
            shutDownConnection();
            return false;
        }
        // The payload is the body without the 2 type bytes and 16 tag bytes; a body of 118 gives
        // 100.
        const std::uint32_t payload = length - 18;
        if (!_receiveCipher->encryptDecrypt(buffer + 6, payload, roomFor(_decryptBuffer, payload))) {
            UP_LOG(_platform, PLATFORM_LOG_ERROR, "[DataPacketStream::onReadyRead] Decryption failed.");
            shutDownConnection();
            return false;
        }
        processIncomingPacket(reinterpret_cast<const char*>(_decryptBuffer.data()), payload, type);
    } else {
        processIncomingPacket(reinterpret_cast<const char*>(buffer + 6), length - 2, type);
    }
    // Returns false if processing destroyed the stream, so readyReadEvent stops without touching
    // it.
    return *alive;
}

void DataPacketStream::processIncomingPacket(char const* data, unsigned int length, unsigned short type)
{
    _statistics.bytesReceived += length + ENCRYPTED_OVERHEAD;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    switch (type) {
    case MT_ALIVE:
        return;
    case MT_VIDEO_FRAME:
        ++_statistics.videoMessagesReceived;
        processVideoPacket(bytes, length);
        return;
    case MT_VIDEO_ACK:
        processVideoAckPacket(bytes, length);
        return;
    case MT_FULL_INTRA_REQUEST:
        processFirPacket(bytes, length);
        return;
    case MT_BANDWIDTH_ESTIMATE:
        processREMBPacket(bytes, length);
        return;
    case MT_AUDIO:
        ++_statistics.audioMessagesReceived;
        processAudioPacket(bytes, length);
        return;
    // Unknown types are only logged. Framing stays intact because the whole body was already read.
    default:
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[DataPacketStream::processIncomingPacket] Unhandled message type %d.",
               static_cast<int>(type));
        return;
    }
}

// _videoHeader is a member reused for every frame, so the listener's pointer is overwritten by the
// next one. The payload length passed on is the body minus the header, not the header's own field.
void DataPacketStream::processVideoPacket(unsigned char const* data, unsigned int length)
{
    if (!_videoHeader.deserializeHeader(data, length)) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[DataPacketStream::processVideoPacket] Message shorter than its header.");
        return;
    }
    if (_listener)
        _listener->videoPacketEvent(&_videoHeader, data + _videoHeader.HEADER_LENGTH,
                                    length - VideoFrameHeader::HEADER_LENGTH);
}

void DataPacketStream::processAudioPacket(unsigned char const* data, unsigned int length)
{
    if (!_audioHeader.deserializeHeader(data, length)) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[DataPacketStream::processAudioPacket] Message shorter than its header.");
        return;
    }
    if (_listener)
        _listener->audioPacketEvent(&_audioHeader, data + AudioFrameHeader::HEADER_LENGTH,
                                    length - AudioFrameHeader::HEADER_LENGTH);
}

// A control message shorter than its header is dropped without a log entry.
void DataPacketStream::processVideoAckPacket(unsigned char const* data, unsigned int length)
{
    if (_ackHeader.deserializeHeader(data, length) && _listener)
        _listener->videoAckEvent(&_ackHeader);
}

void DataPacketStream::processFirPacket(unsigned char const* data, unsigned int length)
{
    if (_firHeader.deserializeHeader(data, length) && _listener)
        _listener->firEvent(&_firHeader);
}

void DataPacketStream::processREMBPacket(unsigned char const* data, unsigned int length)
{
    if (_rembHeader.deserializeHeader(data, length) && _listener)
        _listener->rembEvent(&_rembHeader);
}

} // namespace unifiedprotocoldataplane
