#pragma once

#include "common/reflexon2/PointerParamType.h"
#include "mirroring/ProtocolBase2.h"
#include "common/reflexon2/ScreenParamType.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace Reflexon2
{

class ScreenStream;
class SendScreenStream;
class RecvScreenStream;

// Command side of one native-generation connection ("rfx2cmd1", keep-alive
// "rfx2live"): keep-alive frames every 3 s and a dead-peer check, forwarded
// messages (0xC0) both ways, and the table of the connection's streams with
// the routing of the receiver's requests to them.
//
// Routing does not hold the table lock while a stream runs: it pins the
// stream, calls it unlocked and unpins it. A stream's destructor
// (DisassociateScreenStream) waits for pins held by other threads only, so a
// callback may destroy its own stream; routing then no longer touches it.
// Streams are destroyed before their client or on the client's owner thread.
// The client itself may be disconnected, reconnected or destroyed from any of
// its callbacks (see ProtocolBase2).
class ClientBase : public ProtocolBase2
{
public:
    static constexpr unsigned int kMaxForwardMessageSize = 16 * 1024 * 1024;
    // First read of a forwarded body; later reads double what has arrived.
    static constexpr size_t kForwardReadStep = 64 * 1024;

    ClientBase();
    ~ClientBase() override;

    int InitThread(bool inlineDispatch) override;
    void OnConnectClose() override;
    bool TryJoinThreads() override;
    int OnCustCommand() override;
    void OnPeerAlive() override;

    virtual int GetPeerStreamID(std::vector<int>& ids);
    virtual int UpdateMyStreamID(const std::vector<int>& ids);
    virtual int OpenStream(ScreenStream* stream, int id);
    virtual int ShowMessage(const wchar_t* message, MessageLevelEnum level, const wchar_t* title);
    virtual int ForwardMessage(int id, unsigned long size, const char* data);
    virtual void Disconnect();
    virtual void OnDisconnect();
    virtual void SetAliveTimeout(int seconds);
    virtual int OnShowMessage(const wchar_t* message, MessageLevelEnum level, const wchar_t* title);
    virtual void OnGetMyStreamID(std::vector<int>& ids);
    virtual void OnPeerUpdateStreamID(const std::vector<int>& ids);
    virtual void OnForwardMessage(int id, unsigned long size, const char* data);
    virtual int SetRetransmit(int id, bool enable);
    virtual int StartSend(int id, ScreenParamType* param, LayoutActionTypeEnum layout);
    virtual int StopSend(int id, unsigned long timeout);
    virtual int PauseSend(int id);
    virtual int ResumeSend(int id);
    virtual int StartRecv(int id, ScreenParamType* param);
    virtual int StopRecv(int id, unsigned long timeout);
    virtual int PauseRecv(int id);
    virtual int ResumeRecv(int id);
    virtual int ChangeLayout(int id, LayoutActionTypeEnum layout);
    virtual int NotifyScreenParamChanged(int id, ScreenParamType param);
    virtual int RequestChangeScreenParam(int id, ScreenParamType param);
    virtual int RequestMute(int id, bool mute);
    virtual int VolumeNotification(int id, unsigned short volume);
    virtual int RequestFullFrame(int id, unsigned long timeout);
    virtual int RequestThumbnail(int id, VideoParamType param);
    virtual void StopThumbnail(int id);

    // Routing of the receiver's requests and events to one stream.
    virtual int OnStartSend(int id, ScreenParamType* param);
    virtual int OnStopSend(int id);
    virtual int OnPauseSend(int id);
    virtual int OnResumeSend(int id);
    virtual int OnStartRecv(int id, ScreenParamType* param, LayoutActionTypeEnum layout);
    virtual int OnStopRecv(int id);
    virtual int OnPauseRecv(int id);
    virtual int OnResumeRecv(int id);
    virtual int OnSetRetransmit(int id, bool enable);
    virtual bool OnChangeLayout(int id, LayoutActionTypeEnum layout);
    virtual int OnRequestChangeScreenParam(int id, ScreenParamType param);
    virtual bool OnRequestMute(int id, bool mute);
    virtual void OnScreenParamChanged(int id, ScreenParamType param);
    virtual int OnRequestFullFrame(int id);
    virtual int OnCloseStream(int id);
    virtual void OnDisconnectNotification();
    virtual int OnVolumeNotification(int id, int volume);
    virtual int SendPointerNotification(int id, PointerParamType param);
    virtual int OnPointerNotification(int id, PointerParamType param);
    virtual int OnKeyboardLEDStateNotification(int id, bool num, bool caps, bool scroll);
    virtual int OnTouchNotification(int id, int state, int touchId, int x, int y);
    virtual int OnKeyboardNotification(int id, unsigned short code, int state, bool shift, bool ctrl, bool alt);
    virtual void OnKeyboardStringNotification(int id, std::string text);
    virtual int OnMouseNotification(int id, int x, int y, bool button1, bool button2, bool button3, int wheel);
    virtual int OnABSMouseNotification(int id, int x, int y);
    virtual int OnRequestThumbnail(int id, VideoParamType param);
    virtual int OnStopThumbnail(int id);
    virtual int OnForwardMessageImpl(char* body);

    void AliveThread();
    int RecvForwardMessageData(std::string& body);
    void DisassociateScreenStream(ScreenStream* stream);

protected:
    // Closes the connection and joins every thread of this connection; the
    // most-derived destructor calls it before its own members go.
    void JoinClientThreads();

private:
    struct StreamUse
    {
        std::multiset<std::thread::id> callers;
        bool alive = true;
    };
    struct StreamEntry
    {
        bool associated = false;
        ScreenStream* stream = nullptr;
        std::shared_ptr<StreamUse> use;
    };
    class Pin;
    std::vector<int> AssociatedIds();
    // How many of this event for this stream were dropped on this
    // connection, this one included; `tracked` false when the table is full
    // and the count is that of every drop beyond it.
    unsigned long CountDrop(int id, const char* event, bool& tracked);

    std::mutex m_streamLock;
    std::condition_variable m_streamUseCond;
    std::map<int, StreamEntry> m_streams;
    std::mutex m_clientSendLock;
    std::mutex m_aliveLock;
    int m_aliveTimeout = 0;
    unsigned long long m_lastAlive = 0;
    static constexpr int kAliveThread = kFirstDerivedThread;

    // Receiver events dropped because their stream is not open, so that a
    // flood of them logs a few lines, not one each. The ids are the peer's:
    // the table is capped. The event names are the routing calls' literals,
    // so a drop during a flood allocates nothing.
    std::mutex m_dropLock;
    std::map<std::pair<int, std::string_view>, unsigned long> m_drops;
    unsigned long m_dropsUntracked = 0;
};

} // namespace Reflexon2
