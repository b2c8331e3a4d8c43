#pragma once

#include "common/reflexon2/CommonProperty.h"
#include "common/reflexon2/Reflexon2ClientBase.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace Reflexon2
{

// Stand-in for the unified-protocol client (protocol type 20) until the
// unified client layer provides the real one: the same operations, results
// and callbacks, over a small line-based exchange instead of the TLS
// JSON-RPC session. Only the SDK facade's adaptor uses it; replacing it means
// deleting this folder and deriving the adaptors from the real classes.
//
// Exchange (one text line each, "\n"-terminated, at most kMaxLine bytes):
//   sender:   "HELLO <user>", "LOGIN <code>", "LOGOUT", "MODERATION START",
//             "MODERATION STOP <id>", "THUMB <a> <b> <c>" followed by c bytes
//   receiver: "ACCEPT", "LOGINCODE", "REFUSE", "LOGIN OK", "LOGIN REFUSED",
//             "MODERATIONID <id>", "MODERATION 0|1", "THUMBNAIL 0|1 <a> <b> <c>",
//             "REQUESTSTREAM <id> <gender>"
// A connect that finds no listener, or no answer in time, is -6527010:
// no receiver of this generation.
class Reflexon2ClientUP : public Reflexon2ClientBase
{
public:
    static constexpr int kDefaultPort = 6542;
    static constexpr size_t kMaxLine = 4096;

    enum State { STATE_IDLE = 0, STATE_CONNECTING = 1, STATE_GREETING = 2, STATE_LOGIN_CODE = 3,
                 STATE_CONNECTED = 4 };

    Reflexon2ClientUP();
    ~Reflexon2ClientUP() override;

    int GetPeerStreamID(std::vector<int>& ids) override;
    int SetSenderProperty(const SenderProperty* property) override;
    int Connect(const char* host, int port, int timeout) override;
    int GetBaseStationProperty(BaseStationProperty* property) override;
    int GetBaseStationCapability(BaseStationCapability* capability) override;
    int Login(const char* user, const char* password) override;
    int GetBaseStationStatus(BaseStationStatus* status) override;
    int ForwardMessage(int id, unsigned long size, const char* data, std::string& reply) override;
    int ForwardMessage(int id, unsigned long size, const char* data) override;
    int OpenStream(ScreenStreamBase* stream, int streamId, bool audio, bool video) override;
    void Disconnect() override;
    bool IsConnecting() override;
    bool IsConnected() override;
    int GetProtocolType() override;
    void SendThumbnail(unsigned a, unsigned b, unsigned c, unsigned char* data) override;
    int CheckModerationMode() const override;
    const char* StartModeration() override;
    void StopModeration(const char* moderationId) override;
    bool OnRequestNewStream(int streamId, StreamGenderTypeEnum gender, bool audio, bool video) override;
    void OnConnectClose() override;
    void OnForwardMessage(int id, unsigned long size, const char* data, std::string& reply) override;

    int GetState() const { return m_state.load(); }
    // Test seam: the length of one second of the waits, in milliseconds.
    void SetSecondLength(int ms) { m_secondMs = ms > 0 ? ms : 1000; }

private:
    bool SendLine(const std::string& line, const std::string& extra = std::string());
    // Waits until `done` holds, the connection ends or `ms` pass; true when `done` held.
    template <typename Pred> bool WaitFor(int ms, Pred done);
    void ReaderThread(int fd);
    void HandleLine(const std::string& line);
    void CloseSocket();
    void JoinReader();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::atomic<int> m_state{STATE_IDLE};
    std::atomic<bool> m_cancel{false};
    std::atomic<int> m_fd{-1};
    std::atomic<int> m_secondMs{1000};
    std::mutex m_sendLock;
    std::thread m_reader;
    std::mutex m_joinLock;
    bool m_refused = false;
    int m_loginAnswer = 0;
    std::string m_moderationId;
    bool m_moderationIdAnswered = false;
    std::atomic<int> m_moderationMode{-1};
    std::atomic<bool> m_thumbnailsWanted{false};
    CommonProperty m_common;
    std::string m_userName{"Anonymous"};
    std::string m_host;
};

} // namespace Reflexon2
