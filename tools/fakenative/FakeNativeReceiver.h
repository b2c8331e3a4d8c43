#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A native-generation receiver on loopback that speaks the wire bytes itself
// (no SDK code): the "rfx2live" connect handshake with an optional connect
// reply, keep-alive, "rfx2cmd1" forwarded messages, and per stream an
// "rfx2vido" and an "rfx2audo" connection with their greetings. It records
// everything it receives so tests compare bytes, acknowledges video frames
// immediately, late or never, and misbehaves on request.
namespace fakenative
{

enum class AckMode { Immediate, Late, Never };

// How the fake's video acknowledgements misbehave.
enum class Hostile { None, GarbageBetween, SplitPrefix, ShortBodyThenClose };

struct Options
{
    std::string address = "127.0.0.1";
    uint16_t port = 1234;
    uint32_t clientId = 0x01020304;
    // The answer to the sender's greeting on the command connection.
    std::string greeting = "rfx2live";
    bool sendConnectReply = true;
    std::string connectReply = "{\"SupportUPC\":true}";
    // Drops the command connection once the sender's handshake payload arrived.
    bool closeAfterHandshake = false;
    // Keep-alive frames to the sender; 0 keeps silent.
    int keepAliveMs = 3000;
    // The answer to a media greeting.
    std::string mediaAnswer = "rfx2live";
    AckMode ackMode = AckMode::Immediate;
    int ackDelayMs = 200;
    Hostile hostileAcks = Hostile::None;
    // Keep received payloads whole (else only their size and hash).
    bool keepPayloads = false;
    // Hash every payload; off, a payload is read into a reused buffer and
    // forgotten, so a benchmark measures the sender and not this receiver.
    bool hashPayloads = true;
    // Called on the media thread with each video frame's payload as it
    // arrives, before the acknowledgement: a reader that needs no polling.
    std::function<void(const char* data, size_t size)> videoSink;
    // The same with the frame's 64-byte header, after the video sink.
    std::function<void(const std::string& header, const char* data, size_t size)> videoFrameSink;
};

struct MediaRecord
{
    uint8_t code = 0;
    std::string header;
    uint64_t size = 0;
    uint64_t hash = 0;
    std::string payload;
};

struct ForwardRecord
{
    uint32_t id = 0;
    std::string data;
    // The command connection it came on, numbered from 1 in the order they
    // were made: a receiver answers each sender on its own connection.
    int connection = 0;
};

// 64-bit FNV-1a, the hash kept for every payload.
uint64_t PayloadHash(const char* data, size_t size);

std::string Be32(uint32_t v);
// "rfx2vido", code, 64-byte header and payload, as a sender writes a frame.
std::string VideoFrameBytes(uint8_t code, uint32_t size, uint32_t codec, uint32_t width, uint32_t height, uint32_t type,
                            uint32_t sn, uint32_t ts, const std::string& payload);
// "rfx2vido", 0x10 and a 32-byte acknowledgement.
std::string AckBytes(uint32_t sn);
// "rfx2audo", 0x08, 32-byte header and samples.
std::string AudioFrameBytes(uint32_t size, uint32_t codec, uint32_t samples, uint32_t ts, const std::string& data);

class FakeNativeReceiver
{
public:
    explicit FakeNativeReceiver(Options options);
    ~FakeNativeReceiver();
    FakeNativeReceiver(const FakeNativeReceiver&) = delete;
    FakeNativeReceiver& operator=(const FakeNativeReceiver&) = delete;

    // Binds address:port and starts accepting; false when the bind fails.
    bool Start();
    void Stop();

    // Observations; the Wait forms return false when the time passed first.
    bool WaitHandshake(int ms);
    std::string Payload();
    uint32_t PayloadLength();
    int CommandConnections();
    int KeepAlivesReceived();
    bool WaitKeepAlives(int count, int ms);
    bool WaitCommandClosed(int ms);
    std::vector<ForwardRecord> Forwards();
    bool WaitForwards(size_t count, int ms);
    bool WaitMedia(int streamId, bool video, int ms);
    uint32_t MediaClientId(int streamId, bool video);
    std::vector<MediaRecord> VideoFrames(int streamId);
    bool WaitVideoFrames(int streamId, size_t count, int ms);
    std::vector<MediaRecord> AudioFrames(int streamId);
    bool WaitAudioFrames(int streamId, size_t count, int ms);
    bool WaitMediaClosed(int streamId, bool video, int ms);

    // Runs on the media thread on each video frame's payload as it arrives,
    // before it is hashed, handed to the sink or kept, and may change it in
    // place (a secured stream's deciphering). Once set to null, none runs.
    using VideoFilter = std::function<void(int streamId, uint32_t sn, char* data, size_t size)>;
    void SetVideoFilter(VideoFilter filter);

    // Actions on the latest connection of each kind.
    bool SendOnCommand(const std::string& bytes);
    // The same, but gives up once giveUp is set while the sender does not read.
    bool SendOnCommand(const std::string& bytes, const std::atomic<bool>& giveUp);
    // On one command connection (a ForwardRecord's); false once it closed.
    bool SendOnCommand(int connection, const std::string& bytes);
    bool SendOnMedia(int streamId, bool video, const std::string& bytes);
    void CloseCommand();
    void CloseMedia(int streamId, bool video);
    // Acknowledges one frame by hand (for AckMode::Never).
    bool Ack(int streamId, uint32_t sn);

private:
    struct Connection;

    void AcceptLoop();
    void Serve(std::shared_ptr<Connection> conn);
    void ServeCommand(const std::shared_ptr<Connection>& conn);
    void ServeMedia(const std::shared_ptr<Connection>& conn, bool video);
    void KeepAliveLoop(std::shared_ptr<Connection> conn);
    void SendAck(const std::shared_ptr<Connection>& conn, uint32_t sn);
    std::shared_ptr<Connection> Media(int streamId, bool video);
    template <typename Pred>
    bool WaitFor(int ms, Pred pred);

    Options m_options;
    // Held while the filter runs, so that clearing it waits for a running one.
    std::mutex m_filterLock;
    VideoFilter m_videoFilter;
    int m_listen = -1;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<std::thread> m_threads;
    std::vector<std::shared_ptr<Connection>> m_connections;
    std::shared_ptr<Connection> m_command;
    std::map<std::pair<int, bool>, std::shared_ptr<Connection>> m_media;
    std::map<std::pair<int, bool>, uint32_t> m_mediaClientIds;
    std::map<int, std::vector<MediaRecord>> m_video;
    std::map<int, std::vector<MediaRecord>> m_audio;
    std::vector<ForwardRecord> m_forwards;
    bool m_handshakeDone = false;
    bool m_commandClosed = false;
    std::string m_payload;
    uint32_t m_payloadLength = 0;
    int m_commandConnections = 0;
    int m_keepAlives = 0;
};

} // namespace fakenative
