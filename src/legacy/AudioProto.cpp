/*
 * Sends sound over its own connection on top of ProtocolBase. Init opens or adopts a socket, sends
 * the format header and waits for the receiver's version, which arrives through the reader and
 * handler pair registered in the constructor. That version fixes the chunk size, whether each
 * chunk starts with a code byte, and whether acknowledgement-based dropping applies.
 * SendAudioChunkImp splits each call's data into numbered chunks, and the acknowledgement handler
 * stores the last serial the receiver confirmed. The counters both sides touch are atomics.
 */
#include "legacy/AudioProto.h"
#include "legacy/LegacyLog.h"
#include "common/ErrorCodes.h"

#include "common/ByteOrder.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace
{

constexpr unsigned char kChunkAckCode = 0x10;
constexpr unsigned char kChunkCode = 0x12;
constexpr unsigned char kReceiverVersionCode = 0x14;
constexpr int kHeaderSize = 44;
constexpr int kChunkHeaderSize = 36;
// Chunk payload limits: 65536 bytes, or 196608 for receivers above version 4096.
constexpr unsigned long kSmallChunk = 0x10000;
// Upper bound on the wait for the version after the header; the wait also ends on disconnect or
// stop.
constexpr unsigned long long kVersionWaitMs = 10500;
constexpr unsigned long kLargeChunk = 0x30000;

} // namespace

AudioProto::AudioProto()
    : m_ackSerial(0), m_sentSerial(0), m_receiverVersion(0), m_playFreq(44100), m_chunkSize(kSmallChunk),
      m_blockSize(8192), m_descriptor(-1), m_port(0), m_sampleRate(44100), m_channels(2), m_bitsPerSample(16),
      m_baseTimeStamp(0), m_videoStartTimeStamp(0)
{
    // Two receiver codes are handled: 4-byte acknowledgements and 34-byte version reports.
    RegisterCode(kChunkAckCode, &AudioProto::RecvChunkAckData, &AudioProto::OnRecvChunkAck, true);
    RegisterCode(kReceiverVersionCode, &AudioProto::RecvReceiverVer, &AudioProto::OnRecvReceiverVer);
}

AudioProto::~AudioProto()
{
    // Threads are stopped before members go away, because the handlers write the serial and
    // version fields from them.
    StopThreads();
    PLOG(LOGLEVEL_INFO, "======== End Audio Projection Log ========");
}

int AudioProto::RecvChunkAckData(std::string& payload)
{
    PLOG(LOGLEVEL_DEBUG, "RecvChunkAckData sock:%d", GetSocket());
    return RecvExact(payload, 4);
}

int AudioProto::OnRecvChunkAck(void* payload)
{
    // The payload is the 4-byte serial of a chunk the receiver confirmed; SendAudioChunkImp
    // compares it with m_sentSerial.
    const unsigned serial = readGu32(static_cast<char*>(payload));
    m_ackSerial = serial;
    PLOG(LOGLEVEL_DEBUG, "OnRecvChunkAck %d sock:%d", static_cast<int>(serial), GetSocket());
    return -1;
}

int AudioProto::RecvReceiverVer(std::string& payload)
{
    PLOG(LOGLEVEL_DEBUG, "RecvReceiverVer sock:%d", GetSocket());
    return RecvExact(payload, 34);
}

int AudioProto::OnRecvReceiverVer(void* payload)
{
    char* p = static_cast<char*>(payload);
    // Only the first 8 of the 34 bytes are read: version, play frequency and block size.
    const unsigned short version = readGu16(p);
    const unsigned freq = readGu32(p + 2);
    const unsigned short block = readGu16(p + 6);
    // A zero frequency or block size falls back to 44100 and 8192, the constructor defaults.
    m_playFreq = freq == 0 ? 44100 : freq;
    m_blockSize = block == 0 ? 8192 : block;
    // Stored after the frequency and block size, so once SendAudioHeader's wait sees the version,
    // the other two are already in place.
    m_receiverVersion = version;
    PLOG(LOGLEVEL_DEBUG, "OnRecvReceiverVer %d %d %d sock:%d", version, static_cast<int>(m_playFreq.load()),
         static_cast<int>(m_blockSize.load()), GetSocket());
    return -1;
}

int AudioProto::Init(int descriptor, const char* host, unsigned short port, unsigned long sampleRate, int channels,
                     int bitsPerSample)
{
    PLOG(LOGLEVEL_INFO, "Init %d %s %d %d %d %d", descriptor, host ? host : "", port, static_cast<int>(sampleRate),
         channels, bitsPerSample);
    // Closes any previous connection first, which is what lets ReInit call this on a live object.
    CloseConnect();
    m_descriptor = descriptor;
    // A null host keeps the stored host and port.
    if (host != nullptr) {
        m_host = host;
        m_port = port;
    }
    m_sampleRate = sampleRate;
    m_channels = channels;
    m_bitsPerSample = bitsPerSample;
    // The timestamp base and version start over for each connection. The first chunk then sets a
    // new base, and the header wait cannot end on an old version.
    m_baseTimeStamp = 0;
    m_receiverVersion = 0;
    SetCmdPrefix("AudioPro", 8);
    SetSndRcvTimeout(15);
    int result;
    // Descriptor -1 means connect to the stored host and port; any other value is an already open
    // socket to adopt.
    if (descriptor == -1)
        result = ProtocolBase::OpenConnect(m_host.c_str(), std::vector<unsigned short>{m_port}, false, 10);
    else
        result = ProtocolBase::InitSocket(descriptor, false);
    if (result < 0)
        return GetErrorCode();
    if (SendAudioHeader(sampleRate, channels, bitsPerSample) < 0)
        return GetErrorCode();
    // A send buffer of two seconds of sound: 2 channels at 44100 Hz and 16 bits give 2 * 176400 =
    // 352800 bytes.
    int bytes = 2 * (channels * static_cast<int>(sampleRate) * bitsPerSample / 8);
    (void)setsockopt(GetSocket(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    return Record(0, "", "", __LINE__, __FILE__);
}

int AudioProto::SendAudioHeader(unsigned long sampleRate, int channels, int bitsPerSample)
{
    // Serials restart at zero, which also turns dropping off until the first acknowledgement
    // arrives.
    m_ackSerial = 0;
    m_sentSerial = 0;
    char header[kHeaderSize] = {0};
    writeGu32(header, static_cast<unsigned>(sampleRate));
    writeGu32(header + 4, static_cast<unsigned>(channels));
    writeGu32(header + 8, static_cast<unsigned>(bitsPerSample));
    header[12] = 0x01;
    if (m_Socket.send(header, kHeaderSize, 0) < 0)
        return Record(-errno, "", "", __LINE__, __FILE__);
    // About 10.5 s for the receiver to report its version.
    bool lost = false;
    Clock().WaitUntil(Clock().NowMs() + kVersionWaitMs, [this, &lost] {
        lost = !IsConnected() || !m_running;
        // Versions above 4095 count as reported; anything lower, including the 0 that Init set,
        // keeps the wait going until the time-out.
        return lost || m_receiverVersion > 4095;
    });
    // Losing the connection or being stopped during the wait fails Init; a plain time-out does
    // not.
    if (lost)
        return Record(ErrorCode::kInitObject, "Receiver version", "", __LINE__, __FILE__);
    const bool reported = m_receiverVersion > 4095;
    // A receiver that reports no version gets later commands without the prefix Init set.
    if (!reported)
        SetCmdPrefix("", 0);
    // Version 4096 keeps 64 KiB chunks; only 4097 and above get 192 KiB.
    m_chunkSize = m_receiverVersion > 4096 ? kLargeChunk : kSmallChunk;
    return Record(0, "", "", __LINE__, __FILE__);
}

int AudioProto::ReInit()
{
    PLOG(LOGLEVEL_INFO, "ReInit");
    return Init(m_descriptor, m_host.c_str(), m_port, m_sampleRate, m_channels, m_bitsPerSample);
}

int AudioProto::SendAudioChunk(unsigned long size, const char* data, unsigned long timeStamp)
{
    return SendAudioChunkImp(size, data, timeStamp, 0);
}

int AudioProto::SendAudioChunkImp(unsigned long size, const char* data, unsigned long timeStamp, ENCODE_CODEC codec)
{
    if (!IsConnected())
        return Record(ErrorCode::kInitObject, "Invalid m_Socket", "", __LINE__, __FILE__);
    if (data == nullptr && size > 0)
        return Record(ErrorCode::kInitObject, "data", "", __LINE__, __FILE__);
    const unsigned short version = m_receiverVersion;
    const unsigned long long acked = m_ackSerial;
    const unsigned long long sent = m_sentSerial;
    // Dropping needs at least one acknowledgement, a receiver no newer than 4097, and more than
    // three unconfirmed chunks. With acked 5 and sent 9, 5 + 3 < 9, so the whole call is dropped
    // and acked rises to 6. The next call then passes, because 6 + 3 < 9 is false.
    if (acked != 0 && version <= 4097 && acked + 3 < sent) {
        PLOG(LOGLEVEL_NOTICE, "SendAudioChunk drop one audio chunk %d %d", static_cast<int>(acked),
             static_cast<int>(sent));
        m_ackSerial = sent - 3;
        return Record(kDropped, "", "", __LINE__, __FILE__);
    }
    // The first chunk after Init fixes the base: the video start time if SetVideoStartPTS set one,
    // otherwise this chunk's own timestamp, which gives it offset 0.
    if (m_baseTimeStamp == 0)
        m_baseTimeStamp = m_videoStartTimeStamp != 0 ? static_cast<unsigned long>(m_videoStartTimeStamp) : timeStamp;
    // Every chunk of one call carries the same offset.
    const unsigned offset = static_cast<unsigned>(timeStamp - m_baseTimeStamp);
    // Receivers from 4096 up expect a code byte before each chunk header.
    const bool withCode = version >= 4096;
    const unsigned long chunkSize = m_chunkSize;
    unsigned long done = 0;
    while (done < size) {
        // Splits by chunk size: 200000 bytes in 65536-byte chunks go out as 65536, 65536, 65536
        // and 3392, each with the next serial.
        const unsigned long length = size - done < chunkSize ? size - done : chunkSize;
        const unsigned long long serial = ++m_sentSerial;
        // m_chunkFrame is one member buffer for all calls, so chunk sends must not run at the same
        // time.
        m_chunkFrame.clear();
        if (withCode)
            m_chunkFrame.push_back(static_cast<char>(kChunkCode));
        char header[kChunkHeaderSize] = {0};
        writeGu32(header, static_cast<unsigned>(length));
        writeGu32(header + 4, static_cast<unsigned>(serial));
        writeGu32(header + 8, offset);
        writeGu32(header + 12, static_cast<unsigned>(codec));
        m_chunkFrame.append(header, kChunkHeaderSize);
        m_chunkFrame.append(data + done, length);
        PLOG(LOGLEVEL_VERBOSE, "SendAudioChunk %d %d %lu sock:%d", static_cast<int>(length), static_cast<int>(serial),
             static_cast<unsigned long>(offset), GetSocket());
        // A failed send abandons the rest of the call; the serials already taken stay used.
        if (SendCommandData(m_chunkFrame.data(), static_cast<int>(m_chunkFrame.size()), 0, false) < 0)
            return Record(-errno, "", "", __LINE__, __FILE__);
        done += length;
    }
    return Record(0, "", "", __LINE__, __FILE__);
}

void AudioProto::SetVideoStartPTS(long timeStamp)
{
    PLOG(LOGLEVEL_INFO, "SetVideoStartPTS %d", static_cast<int>(timeStamp));
    // Takes effect only while the base is still 0, that is, before the first chunk after Init.
    m_videoStartTimeStamp = timeStamp;
}

unsigned long AudioProto::GetAudioPlayFreq()
{
    return m_playFreq;
}

unsigned long AudioProto::GetAudioBlockSize()
{
    return m_blockSize;
}

unsigned short AudioProto::GetReceiverVersion()
{
    return m_receiverVersion;
}
