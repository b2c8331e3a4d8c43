#pragma once

#include "common/ListenerSlot.h"
#include "common/reflexon2/BaseStationProperty.h"
#include "common/reflexon2/CommonProperty.h"
#include "common/reflexon2/Reflexon2ClientBase.h"
#include "unifiedclient/UPTypes.h"
#include "unifiedclient/UnifiedProtocolHandler.h"
#include "unifiedprotocol/compositor/CompositorTypes.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace Reflexon2
{

class MyUnifiedClient;
class SendScreenStreamUP;

// The SDK's client for receivers of the unified protocol (generation 20):
// one session client, its connection and share waits, and the bound send
// stream. Results are SDK codes recorded in the error state.
class Reflexon2ClientUP : public Reflexon2ClientBase
{
public:
    static constexpr unsigned short kSessionPort = 6542;

    Reflexon2ClientUP();
    ~Reflexon2ClientUP() override;

    int GetPeerStreamID(std::vector<int>& ids) override;
    int SetSenderProperty(const SenderProperty* property) override;
    int Connect(const char* host, int port, int timeoutSeconds) override;
    int GetBaseStationProperty(BaseStationProperty* property) override;
    int GetBaseStationCapability(BaseStationCapability* capability) override;
    int Login(const char* user, const char* code) override;
    int GetBaseStationStatus(BaseStationStatus* status) override;
    int ForwardMessage(int id, unsigned long size, const char* data, std::string& reply) override;
    int ForwardMessage(int id, unsigned long size, const char* data) override;
    int OpenStream(ScreenStreamBase* stream, int id, bool audio, bool video) override;
    void Disconnect() override;
    bool IsConnecting() override;
    bool IsConnected() override;
    int GetProtocolType() override;
    void SendThumbnail(unsigned width, unsigned height, unsigned size, unsigned char* data) override;
    void OnThumbnailRegistered(bool, unsigned, unsigned, unsigned) override { }
    int CheckModerationMode() const override;
    const char* StartModeration() override;
    void StopModeration(const char* moderationId) override;
    void OnModerationStateChanged(bool enabled) override;
    bool OnRequestNewStream(int streamId, StreamGenderTypeEnum gender, bool audio, bool video) override;
    void OnConnectClose() override;
    void OnForwardMessage(int id, unsigned long size, const char* data, std::string& reply) override;

    // The session's callbacks log through the same logger.
    void SetLogger(Logger* logger) override;

    // Logs out and ends the session's threads; the destructor does it too.
    // A subclass whose overrides the session calls does it first in its own
    // destructor.
    void ReleaseSession();

    // Test seam: the length of one second of the waits, in milliseconds.
    void SetSecondLength(int ms) { m_secondMs = ms > 0 ? ms : 1000; }
    // Where the identity sent to receivers comes from; defaults as shipped.
    void SetIdentitySettings(const unifiedprotocol::UPIdentitySettings& settings);

    // Reads a product version text into four numbers (see the .cpp).
    static void ParseProductVersion(const std::string& text, unsigned short numbers[4]);

    // --- used by the session client and the send stream ---
    MyUnifiedClient* Session() const { return m_pUPClient.get(); }
    // Held around the stream's calls into the session; see m_apiLock.
    std::mutex& ApiLock() { return m_apiLock; }
    int ShareState() const { return m_shareState.load(); }
    SendScreenStreamUP* BoundStream();
    // Runs f with the bound stream, if any, and no lock held; unbinding
    // waits until it is done, unless f itself unbinds (closes or destroys)
    // the stream.
    template <typename F>
    void WithStream(F f)
    {
        m_stream.call([&f](SendScreenStreamUP& stream) { f(&stream); });
    }
    void UnbindStream(SendScreenStreamUP* stream);
    // Waits up to ms for a share-state event (or the stream's stop).
    void WaitShareEvent(int ms);
    void SignalConnection();
    void SetShareState(int state);
    bool DisconnectRequested() const { return m_disconnectRequested.load(); }
    int SecondMs() const { return m_secondMs.load(); }

private:
    int MapAuthenticationError();
    void WaitConnection(int ms);
    // Both with m_apiLock held.
    int GetBaseStationPropertyLocked(BaseStationProperty* property);
    int RefreshPropertyLocked();

    std::unique_ptr<MyUnifiedClient> m_pUPClient;
    std::atomic<int> m_shareState{0};
    std::mutex m_connectionLock;
    std::condition_variable m_connectionWait;
    std::uint64_t m_connectionEvents = 0;
    std::mutex m_shareLock;
    std::condition_variable m_shareWait;
    std::uint64_t m_shareEvents = 0;
    // Orders the calls that use the session against its release, and guards
    // the connect results (m_receiverProperty, m_last*). Plain: no holder
    // takes it again (the nested readers have *Locked forms), and nothing
    // under it calls a listener, since the session's events reach listeners
    // on its own event thread. A callback on the session's threads may take
    // it, so no holder waits for those threads except the session's own
    // bounded waits for a receiver's answer.
    std::mutex m_apiLock;
    ListenerSlot<SendScreenStreamUP> m_stream;
    std::string m_lastHost;
    int m_lastPortArg = 0;
    int m_lastTimeout = 10;
    unsigned short m_sessionPort = 0;
    std::atomic<bool> m_connecting{false};
    std::atomic<bool> m_disconnectRequested{false};
    std::atomic<int> m_secondMs{1000};
    CommonProperty m_senderCommon;
    std::string m_userName;
    BaseStationProperty m_receiverProperty;
    std::string m_moderationId;
};

} // namespace Reflexon2
