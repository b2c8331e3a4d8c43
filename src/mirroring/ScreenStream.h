#pragma once

#include "mirroring/AudioStream.h"
#include "common/reflexon2/ScreenStreamBase.h"
#include "mirroring/VideoStream.h"

#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <string>

class Logger;

namespace Reflexon2
{

class ClientBase;

// One native screen stream: a video and an audio connection to the same
// receiver under one stream id and one state (200 closed, 0 open,
// 1 running, 2 paused), tied to the command connection that carries its
// control requests. Told by its connections when they close by themselves;
// the loss goes to OnDisconnect once, with no lock held, as the last thing
// the connection's thread does with this stream: the owner may destroy or
// reopen the stream from it.
class ScreenStream : public virtual ScreenStreamBase
{
public:
    ScreenStream();
    ~ScreenStream() override;

    bool IsVideoConnected() override;
    bool IsAudioConnected() override;
    int SendPointerNotification(PointerParamType param) override;
    virtual bool TryJoinThreads();
    void CloseStream() override;
    virtual int GetStreamStatus();
    int OnStop() override;
    int OnPause() override;
    int OnResume() override;
    void OnDisconnect() override;
    void OnVideoDisconnect() override;
    void OnAudioDisconnect() override;
    int OnPointerNotification(PointerParamType param) override;
    virtual int OnKeyboardLEDStateNotification(bool num, bool caps, bool scroll);
    virtual int OnTouchNotification(int state, int id, int x, int y);
    virtual int OnKeyboardNotification(unsigned short code, int state, bool shift, bool ctrl, bool alt);
    virtual void OnKeyboardStringNotification(std::string text);
    virtual int OnMouseNotification(int x, int y, bool button1, bool button2, bool button3, int wheel);
    virtual int OnABSMouseNotification(int x, int y);
    void SetLogger(Logger* logger) override;
    virtual void SetClientBasePtr(ClientBase* client);

    void UpdateStreamStatus();
    // Called once the connections were opened (again): their next loss is a
    // new one.
    void ArmLossReport();
    void SetReadyToRecvCondition(std::condition_variable_any* condition);
    VideoStream& GetVideoStream() { return m_video; }
    AudioStream& GetAudioStream() { return m_audio; }

    int Stop(unsigned long) override { return 0; }
    int Pause() override { return 0; }
    int Resume() override { return 0; }

protected:
    // Stops the connections from calling back into this stream. The
    // most-derived destructor calls it first, so no connection thread runs a
    // virtual operation of a part that is already destroyed.
    void DetachConnections();
    // True for the one connection that ends the stream: the other is down
    // too and no loss was reported since the stream was opened.
    bool ClaimLoss(ProtocolBase2& other);

    VideoStream m_video;
    AudioStream m_audio;
    ClientBase* m_client = nullptr;
    std::atomic<int> m_state{200};
    std::shared_mutex m_clientLock;
    std::mutex m_disconnectLock;
    bool m_lossClaimed = false; // guarded by m_disconnectLock
    std::mutex m_stateLock;
};

} // namespace Reflexon2
