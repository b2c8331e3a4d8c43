#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakeunified
{

// A unified-protocol receiver made of the library's receiver (server) roles:
// TLS control channel with the null or the PIN method, compositor 1.1 with
// SALSA20 media keys, resource, moderation and whiteboard modules, the
// product module, and the encrypted media channels. It records what the
// sender sends. One sender at a time.
struct Options
{
    enum Auth {
        NullBox, // the null method, no PIN
        PinBox, // the PIN method with `pin`
        NoCommonBox, // refuses the negotiation: 5002
        Silent, // TLS up, never answers anything
    };
    std::string address = "127.0.0.1";
    unsigned short controlPort = 6542;
    unsigned short mediaPort = 6545;
    std::string certPath;
    std::string keyPath;
    Auth auth = NullBox;
    std::string pin = "1234";
    unsigned width = 1920;
    unsigned height = 1080;
    std::string moderationId = "moderation-1";
    std::string moderationSource = "room-source-1";
    // Offered as whiteboard files right after the modules are set up.
    struct File
    {
        std::string id, title, description, content;
    };
    std::vector<File> files;
    // Announce a moderation-enabled state and one shared source.
    bool moderated = true;
    // How long the receiver takes to answer the authentication negotiation.
    int answerDelayMs = 0;
    // Acknowledge every video frame (the sender's flow control needs it).
    bool ackVideo = true;
    // With the PIN method: answer the sender's verification with a wrong
    // proof, as a receiver that does not know the PIN.
    bool badServerProof = false;
    // Close the video media connection after this many frames (0: never).
    int closeVideoAfter = 0;
    // After this many frames read nothing more on the video media connection,
    // though still sending alive messages on it and serving the control link
    // (0: never).
    int stallVideoAfter = 0;
};

struct VideoSeen
{
    unsigned formatCode = 0, frameType = 0, width = 0, height = 0, frameNumber = 0;
    std::uint32_t timestamp = 0;
    std::string data;
};

struct AudioSeen
{
    unsigned sampleRate = 0, channels = 0, bits = 0, trailer = 0;
    std::uint64_t headerValue = 0;
    std::string data;
};

class FakeUnifiedReceiver
{
public:
    explicit FakeUnifiedReceiver(Options options);
    ~FakeUnifiedReceiver();
    FakeUnifiedReceiver(const FakeUnifiedReceiver&) = delete;
    FakeUnifiedReceiver& operator=(const FakeUnifiedReceiver&) = delete;

    bool Start();
    void Stop();
    // Drops the current sender's control connection.
    void CloseControl();

    int Connections() const { return m_connections.load(); }
    int Disconnects() const { return m_disconnects.load(); }
    bool Connected() const { return m_connected.load(); }
    std::vector<std::string> Methods() const;
    std::string UserName() const;
    std::string SessionId() const;
    std::vector<std::string> MediaPaths() const;
    std::vector<VideoSeen> Video() const;
    std::vector<AudioSeen> Audio() const;
    std::map<std::string, std::string> Resources() const;
    std::vector<std::string> Shown() const;
    std::vector<std::string> Shares() const;
    int Unshares() const { return m_unshares.load(); }
    bool AuthenticationFailed() const { return m_authFailed.load(); }

    // Internal: used by the connection's handlers.
    struct Session;
    struct Media;
    void Record(const std::string& method);
    void RecordVideo(VideoSeen frame);
    void RecordAudio(AudioSeen block);
    void RecordResource(const std::string& id, std::string bytes);
    void RecordShown(const std::string& id);
    void RecordShare(const std::string& source);
    void RecordUnshare() { ++m_unshares; }
    void RecordUser(const std::string& user);
    void RecordPath(const std::string& path);
    void RecordSession(const std::string& id);
    void SetAuthFailed() { m_authFailed = true; }
    const Options& options() const { return m_options; }
    const std::string& encryptionKey() const { return m_encryptionKey; }
    const std::string& authenticationKey() const { return m_authenticationKey; }

private:
    void ServeControl();
    void ServeMedia();
    void RunMedia(int fd);

    Options m_options;
    std::string m_encryptionKey;
    std::string m_authenticationKey;
    std::atomic<bool> m_stop{false};
    int m_controlListen = -1;
    int m_mediaListen = -1;
    std::thread m_controlThread;
    std::thread m_mediaThread;
    std::mutex m_mediaThreadsLock;
    std::vector<std::thread> m_mediaThreads;
    std::atomic<int> m_activeFd{-1};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_disconnects{0};
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_unshares{0};
    std::atomic<bool> m_authFailed{false};
    mutable std::mutex m_lock;
    std::vector<std::string> m_methods;
    std::string m_userName;
    std::string m_sessionId;
    std::vector<std::string> m_paths;
    std::vector<VideoSeen> m_video;
    std::vector<AudioSeen> m_audio;
    std::map<std::string, std::string> m_resources;
    std::vector<std::string> m_shown;
    std::vector<std::string> m_shares;
};

} // namespace fakeunified
