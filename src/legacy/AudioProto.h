#pragma once

#include "legacy/ProtocolBase.h"

#include <atomic>
#include <string>

typedef int ENCODE_CODEC;

// Sends PCM sound to a first-generation receiver on a connection of its own:
// a 44-byte format header, then chunks of 64 KiB or 192 KiB with a 36-byte
// header each. Old receivers acknowledge chunks; when more than three are
// unacknowledged the sender drops the call's data (result 10, flow control,
// not an error).
//
// Init and the chunk sends run on the caller's (audio) thread; the
// receiver's version and acknowledgements arrive on the engine's threads.
class AudioProto : public ProtocolBase
{
public:
    static constexpr int kDropped = 10;

    AudioProto();
    ~AudioProto() override;

    int Init(int descriptor, const char* host, unsigned short port, unsigned long sampleRate, int channels,
             int bitsPerSample);
    int SendAudioHeader(unsigned long sampleRate, int channels, int bitsPerSample);
    int ReInit();
    int SendAudioChunk(unsigned long size, const char* data, unsigned long timeStamp);
    int SendAudioChunkImp(unsigned long size, const char* data, unsigned long timeStamp, ENCODE_CODEC codec);
    void SetVideoStartPTS(long timeStamp);
    unsigned long GetAudioPlayFreq();
    unsigned long GetAudioBlockSize();
    unsigned short GetReceiverVersion();

private:
    int RecvChunkAckData(std::string& payload);
    int OnRecvChunkAck(void* payload);
    int RecvReceiverVer(std::string& payload);
    int OnRecvReceiverVer(void* payload);

    std::atomic<unsigned long long> m_ackSerial;
    std::atomic<unsigned long long> m_sentSerial;
    std::atomic<unsigned short> m_receiverVersion;
    std::atomic<unsigned long> m_playFreq;
    unsigned long m_chunkSize;
    std::atomic<unsigned long> m_blockSize;
    int m_descriptor;
    std::string m_host;
    unsigned short m_port;
    unsigned long m_sampleRate;
    int m_channels;
    int m_bitsPerSample;
    unsigned long m_baseTimeStamp;
    long m_videoStartTimeStamp;
    std::string m_chunkFrame;
};
