#pragma once

#include "common/KSErrorHandler.h"
#include "common/Logger.h"
#include "common/reflexon2/ModerationClientInformation.h"
#include "common/reflexon2/ModerationStreamStatus.h"
#include "common/reflexon2/ModeratorInformation.h"
#include "common/reflexon2/Reflexon2ClientBase.h"
#include "common/reflexon2/SenderProperty.h"
#include "common/reflexon2/VideoParamType.h"
#include "mirroring/VideoFrame.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Reflexon2
{

class ClientAdaptorToV2;

// The one client through which the sender reaches a receiver, whatever its
// protocol generation. Connect either names the generation (10 first, 20
// unified protocol, 30 native) or races all three and keeps the first that
// connects; every later call goes to that generation's client, and its
// error state is copied here so the caller reads one code and one message.
// The On* callbacks are the receiver's events; they run on the generation's
// own threads, and a subclass overrides those it needs.
//
// A subclass that overrides callbacks calls ReleaseClients() first in its
// destructor, so no generation thread calls into a part already destroyed.
//
// The lock rule of the SDK: state changes under a lock, the lock is let go,
// and only then does a callback run. A callback may disconnect, reconnect
// or destroy the client or a stream on the thread that called it; a lock
// still held there would be taken again by its own holder, or destroyed
// under it. A recursive mutex only hides that re-entry, so new locks are
// plain ones.
//
// Connect, Login and the queries are called by one thread at a time.
// CancelConnectAndJoinThread may come from any thread: it ends a running
// race and returns once every connecting thread is joined.
class Reflexon2ClientAll : public KSErrorHandler
{
public:
    static constexpr int kDefaultTimeoutSeconds = 10;
    static constexpr int kPollMs = 100;
    // A candidate's result before its connect returned ("no connection").
    static constexpr int kRaceLost = -6528001;

    Reflexon2ClientAll();
    ~Reflexon2ClientAll() override;

    // The combined log: written only when a file of this path exists when a
    // client is made (the application creates it, owner-only, in its log
    // folder in test mode). Empty (the default): no combined log.
    static void SetCombinedLogPath(const std::string& path);
    static std::string CombinedLogPath();

    virtual int GetPeerStreamID(std::vector<int>& ids);
    virtual int SetSenderProperty(const SenderProperty* property);
    virtual int Connect(const char* host, int port, int timeout);
    virtual int Connect(const char* host, int port, ProtocolTypeEnum type, int timeout);
    virtual int GetBaseStationProperty(BaseStationProperty* property);
    virtual int GetBaseStationCapability(BaseStationCapability* capability);
    virtual int Login(const char* user, const char* password);
    virtual int GetBaseStationStatus(BaseStationStatus* status);
    virtual int ForwardMessage(int id, unsigned long size, const char* data, std::string& reply);
    virtual int ForwardMessage(int id, unsigned long size, const char* data);
    virtual int OpenStream(ScreenStreamBase* stream, int streamId, bool audio, bool video);
    virtual void Disconnect();
    virtual bool IsConnected();

    virtual int ModerationStart(const char* password);
    virtual int ModerationStop();
    virtual int ModerationStreamStart(int streamId, PresentLevelTypeEnum level);
    virtual int ModerationStreamStop(int streamId);
    virtual int ModerationStreamClose(int streamId);
    virtual int ModerationRequestThumbnail(int streamId, VideoParamType param);
    virtual int ModerationStopThumbnail(int streamId);

    virtual void OnModerationStateChanged(ModerationState, ModeratorInformation) { }
    virtual void OnModerationStreamStatusChanged(ModerationStreamStatus) { }
    virtual void OnModerationThumbnail(int, VideoFrame) { }
    virtual void OnModerationClientLoggedIn(ModerationClientInformation) { }
    virtual void OnModerationClientLoggedOut(int) { }
    virtual void OnModerationStartResult(int, int) { }
    virtual void OnModerationStreamStartResult(int) { }
    virtual void OnModerationStreamStopResult(int) { }
    virtual void OnModerationStreamCloseResult(int) { }

    virtual void SendThumbnail(unsigned a, unsigned b, unsigned c, unsigned char* data);
    virtual void OnThumbnailRegistered(bool, unsigned, unsigned, unsigned) { }
    virtual int CheckModerationMode() const;
    virtual const char* StartModeration();
    virtual void StopModeration(const char* moderationId);
    virtual void OnModerationStateChanged(bool) { }
    virtual bool OnRequestNewStream(int, StreamGenderTypeEnum, bool, bool) { return false; }
    virtual void OnConnectClose() { }
    virtual void OnForwardMessage(int, unsigned long, const char*, std::string&) { }

    // 0 before a connect and after a failed automatic choice, else 10, 20 or 30.
    int GetProtocolType() const { return m_protocolType.load(); }
    bool GetSecure() const;
    void CancelConnectAndJoinThread();

    // Test seam: the length of one protocol second for the clients that a
    // later Connect creates (their time-outs keep their values in seconds).
    void SetSecondLength(int ms) { m_secondMs = ms > 0 ? ms : 1000; }

protected:
    // Ends a race and destroys the active client (joining its threads).
    void ReleaseClients();

private:
    struct Candidate
    {
        std::shared_ptr<Reflexon2ClientBase> client;
        std::thread thread;
        std::atomic<bool> done{false};
        // A unified receiver answered with a certificate we do not trust.
        std::atomic<bool> untrusted{false};
        // What its connect returned; read once its thread is joined.
        std::atomic<int> result{kRaceLost};
    };

    class RaceGuard
    {
    public:
        explicit RaceGuard(Reflexon2ClientAll& self);
        ~RaceGuard();

    private:
        Reflexon2ClientAll& m_self;
    };

    std::shared_ptr<Reflexon2ClientBase> Active() const;
    void SetActive(std::shared_ptr<Reflexon2ClientBase> client);
    std::shared_ptr<Reflexon2ClientBase> CreateClient(int type);
    std::shared_ptr<ClientAdaptorToV2> ActiveNative() const;
    // The winner's protocol type (0: none) and what its connect returned.
    int ConnectEachProtocolInThread(int& connected);
    void ConnectingThreadFun(Candidate& candidate, const std::string& host, int port, int timeout);
    // Ends what is left of a race: cancels the unconnected candidates until
    // their threads are done, joins the threads and releases the candidates.
    void EndRace();
    void ReconnectNative();
    int NoConnection();
    // The generation client's own result for the call just made on it.
    int From(const std::shared_ptr<Reflexon2ClientBase>& client, int result);

    SenderProperty m_sender;
    std::string m_userName;
    mutable std::mutex m_activeLock;
    std::shared_ptr<Reflexon2ClientBase> m_active;
    std::atomic<int> m_protocolType{0};
    Logger m_log;
    std::string m_host;
    std::atomic<int> m_port{0};
    std::atomic<int> m_timeout{kDefaultTimeoutSeconds};
    std::atomic<int> m_secondMs{1000};

    std::mutex m_raceLock;
    std::condition_variable m_raceChanged;
    std::vector<std::shared_ptr<Candidate>> m_candidates;
    int m_racing = 0;
    bool m_cancel = false;
};

} // namespace Reflexon2
