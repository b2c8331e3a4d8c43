#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A scriptable first-generation receiver on a real loopback socket. It
// speaks the wire bytes of the legacy command channel ("plpaliveROCK" /
// "plpaliveROLL", "plpcmd" frames with answers and events), the image-block
// channel ("plpib" greeting, "KESTRIB" packets, acknowledgements) and the
// audio channel ("AudioPro" header, version record, chunks).
//
// Each instance binds its own address (127.0.x.y), so the client's fixed
// ports never clash between tests. Every wait is bounded.
class FakeLegacyReceiver
{
public:
    struct Frame
    {
        uint8_t code;
        std::string body;
    };

    struct ImagePacket
    {
        uint8_t codec = 0;
        uint32_t callerValue = 0;
        uint16_t left = 0, top = 0, right = 0, bottom = 0;
        uint32_t size = 0;
        uint32_t serial = 0;
        uint8_t split = 0;
        bool checksumOk = false;
        bool trailerOk = false;
        uint32_t unackedOnArrival = 0;
        std::string image;
    };

    struct AudioChunk
    {
        uint32_t length = 0;
        uint32_t serial = 0;
        uint32_t timeOffset = 0;
        uint32_t codec = 0;
        bool hadPrefix = false;
        bool hadCode = false;
        std::string data;
    };

    explicit FakeLegacyReceiver(std::string address);
    ~FakeLegacyReceiver();

    FakeLegacyReceiver(const FakeLegacyReceiver&) = delete;
    FakeLegacyReceiver& operator=(const FakeLegacyReceiver&) = delete;

    const std::string& Address() const { return m_address; }

    // --- command channel -----------------------------------------------------
    bool StartCommand(const std::vector<uint16_t>& ports = {3268});
    // The bytes sent after the client's first ROCK, piece by piece with a
    // gap; an empty list never answers the handshake.
    void SetHandshakeReply(const std::vector<std::string>& pieces, int gapMs = 20);
    // Answer keep-alive probes with ROLL (default on).
    void SetRollReplies(bool on);
    // Body of the answer (code + 1) to a request code; replaces the default.
    void SetAnswer(uint8_t requestCode, const std::string& body);
    void SetAnswerDelay(uint8_t requestCode, int ms);
    void SetNoAnswer(uint8_t requestCode, bool never = true);
    // The announcement record and capability record served by default.
    void SetAnnouncement(uint16_t version, uint8_t featureBits, const std::string& name = "FakeRx",
                         uint16_t imagePort = 8080);
    void SetCapability(uint8_t fbf, uint8_t fbf2, uint8_t fbf3, uint16_t w = 1920, uint16_t h = 1080);
    static std::string AnnouncementBytes(uint16_t version, uint8_t featureBits, const std::string& name,
                                         uint16_t imagePort, bool withMagic);
    // The product and OEM codes of the announcement (default 0x22 and 0x33,
    // a product the sender does not support); kept by later SetAnnouncement.
    void SetProductCodes(uint8_t product, uint8_t oem);
    static void PutProductCodes(std::string& announcement, uint8_t product, uint8_t oem);

    bool SendRaw(const std::string& bytes);
    bool SendEvent(uint8_t code, const std::string& body);
    void CloseClient();
    bool WaitConnected(int timeoutMs);
    bool WaitDisconnected(int timeoutMs);
    std::vector<Frame> Frames();
    // Waits for the n-th (0-based) frame with this code.
    bool WaitFrame(uint8_t code, int timeoutMs, Frame* out = nullptr, size_t nth = 0);
    int RockCount();
    int ConnectionCount();
    // From the next frame on, the command connection is read no more (a
    // receiver that stopped reading: the client's sends back up). True once
    // the serving thread holds.
    bool StopCommandReads(int timeoutMs);

    // --- image channel -------------------------------------------------------
    bool StartImage(uint16_t port);
    void SetImageGreeting(bool greet, bool split = false);
    void SetImageAcks(bool on, int delayMs = 0);
    std::vector<ImagePacket> ImagePackets();
    // The receiver key of the sender's key block on the image channel; empty
    // when none came.
    std::string ImageKey();
    bool WaitImagePackets(size_t count, int timeoutMs);
    // Closes the image connection, as a receiver that drops it.
    void CloseImage();

    // --- audio channel -------------------------------------------------------
    bool StartAudio(uint16_t port = 1688);
    // Version record sent after the header; version < 0 sends none.
    void SetAudioVersion(int version, uint32_t playFreq = 48000, uint16_t blockSize = 4096);
    void SetAudioAcks(bool on);
    std::string AudioHeader();
    std::vector<AudioChunk> AudioChunks();
    bool WaitAudioChunks(size_t count, int timeoutMs);
    bool SendAudioAck(uint32_t serial);
    void CloseAudio();

    // --- broadcast discovery -------------------------------------------------
    // Answers every "PLPS" probe that reaches one of the UDP ports (bound to
    // any local address, so broadcasts arrive; run it in a network namespace
    // of its own) with each of `answers` in turn, sent to the probe's source.
    bool StartDiscoveryResponder(const std::vector<std::string>& answers,
                                 const std::vector<uint16_t>& ports = {1047, 1048, 1049});
    int ProbeCount();
    bool WaitProbes(int count, int timeoutMs);

    void Stop();

private:
    int Listen(uint16_t port);
    void AcceptLoop(int listenFd, const std::function<void(int)>& serve);
    bool ServePort(uint16_t port, const char* threadName, void (FakeLegacyReceiver::*serve)(int));
    void ServeCommand(int fd);
    void ServeImage(int fd);
    void ServeAudio(int fd);
    void ServeDiscovery(int fd, std::vector<std::string> answers);
    bool ReadExact(int fd, char* buffer, size_t length);
    bool ReadExact(int fd, std::string& out, size_t length);
    bool WriteAll(int fd, const std::string& bytes);
    std::string DefaultAnswer(uint8_t code, const std::string& body);
    bool ReadRequestBody(int fd, uint8_t code, std::string& body);
    bool AwaitCommandFrame(int fd);
    template <class Pred>
    bool WaitFor(int timeoutMs, Pred pred);

    std::string m_address;
    std::atomic<bool> m_stop;
    std::vector<std::thread> m_threads;
    std::vector<int> m_listenFds;

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::mutex m_writeLock;
    int m_commandFd;
    int m_imageFd;
    int m_audioFd;
    std::vector<std::string> m_handshakePieces;
    int m_handshakeGapMs;
    bool m_rollReplies;
    std::map<uint8_t, std::string> m_answers;
    std::map<uint8_t, int> m_answerDelays;
    std::set<uint8_t> m_noAnswer;
    std::string m_announcement;
    uint8_t m_productCode = 0x22;
    uint8_t m_oemCode = 0x33;
    std::string m_capability;
    std::vector<Frame> m_frames;
    int m_rockCount;
    int m_connections;
    bool m_connected;
    bool m_commandReadsStopped = false;
    bool m_commandHeld = false;

    bool m_imageGreet;
    bool m_imageGreetSplit;
    bool m_imageAcks;
    int m_imageAckDelayMs;
    std::vector<ImagePacket> m_imagePackets;
    std::string m_imageKey;
    uint32_t m_lastImageAck;

    int m_audioVersion;
    uint32_t m_audioFreq;
    uint16_t m_audioBlock;
    bool m_audioAcks;
    std::string m_audioHeader;
    std::vector<AudioChunk> m_audioChunks;

    int m_probeCount = 0;
};
