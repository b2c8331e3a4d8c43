/*
 * Keeps the shared part of a native screen stream: the video and audio connections, the stream
 * state and the link to the command client. Requests to the peer hold m_clientLock shared around
 * the client pointer, so SetClientBasePtr, which takes it exclusively, cannot swap or clear the
 * client during a call; the client's error is then copied into this stream's record. Connection
 * losses come in through OnVideoDisconnect and OnAudioDisconnect. ClaimLoss lets only the second
 * of the two go on to OnDisconnect and CloseStream, once per ArmLossReport.
 */
#include "mirroring/ScreenStream.h"

#include "mirroring/ClientBase.h"
#include "mirroring/ErrorRecord.h"

namespace Reflexon2
{

ScreenStream::ScreenStream()
{
    // Both connections report back to this stream; DetachConnections undoes this link before the
    // stream goes.
    m_video.SetScreenStream(this);
    m_audio.SetScreenStream(this);
}

ScreenStream::~ScreenStream()
{
    // Detached first, so no connection calls back into this stream while the client link is being
    // dropped.
    DetachConnections();
    {
        std::shared_lock<std::shared_mutex> lock(m_clientLock);
        if (m_client)
            m_client->DisassociateScreenStream(this);
    }
}

void ScreenStream::DetachConnections()
{
    m_video.SetScreenStream(nullptr);
    m_audio.SetScreenStream(nullptr);
}

bool ScreenStream::IsVideoConnected()
{
    return m_video.IsConnected();
}

bool ScreenStream::IsAudioConnected()
{
    return m_audio.IsConnected();
}

int ScreenStream::SendPointerNotification(PointerParamType param)
{
    RFX_LOG(LOGLEVEL_DEBUG, "SendPointerNotification x:%d y:%d id:%d this:%p", param.x, param.y, param.id,
            static_cast<void*>(this));
    std::shared_lock<std::shared_mutex> lock(m_clientLock);
    // Without a client the notification is dropped and an OK result is recorded.
    if (!m_client)
        return RFX_RECORD_OK();
    m_client->SendPointerNotification(GetStreamID(), param);
    CopyError(m_client);
    return GetErrorCode();
}

bool ScreenStream::TryJoinThreads()
{
    // Short-circuits: when the video threads cannot be joined yet, the audio ones are not tried.
    return m_video.TryJoinThreads() && m_audio.TryJoinThreads();
}

void ScreenStream::CloseStream()
{
    RFX_LOG(LOGLEVEL_INFO, "CloseStream this:%p", static_cast<void*>(this));
    // The exchange makes closing happen once. Example: a loss-driven OnDisconnect and a user
    // CloseStream race; only the first finds a state other than 200 and closes both connections,
    // and the second finds 200 and closes nothing.
    if (m_state.exchange(200) != 200) {
        m_video.CloseConnect();
        m_audio.CloseConnect();
    }
}

int ScreenStream::GetStreamStatus()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_state;
}

void ScreenStream::UpdateStreamStatus()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    // With both connections down the stream is closed (200). If either is up, a closed stream
    // becomes open but not running (0), and a running or paused state stays.
    if (!m_video.IsConnected() && !m_audio.IsConnected())
        m_state = 200;
    else if (m_state == 200)
        m_state = 0;
}

void ScreenStream::ArmLossReport()
{
    std::lock_guard<std::mutex> lock(m_disconnectLock);
    // Cleared so that the next loss after a reopen reaches OnDisconnect again; it is taken under
    // the same lock as ClaimLoss.
    m_lossClaimed = false;
}

int ScreenStream::OnStop()
{
    // A closed stream stays closed; any other state becomes open but not running.
    if (m_state != 200) {
        m_state = 0;
        RFX_LOG(LOGLEVEL_INFO, "OnStop this:%p", static_cast<void*>(this));
    }
    return 0;
}

int ScreenStream::OnPause()
{
    int running = 1;
    // Only running (1) becomes paused (2); from any other state nothing changes and nothing is
    // logged.
    if (m_state.compare_exchange_strong(running, 2))
        RFX_LOG(LOGLEVEL_INFO, "OnPause this:%p", static_cast<void*>(this));
    return 0;
}

int ScreenStream::OnResume()
{
    int paused = 2;
    // Only paused (2) returns to running (1).
    if (m_state.compare_exchange_strong(paused, 1))
        RFX_LOG(LOGLEVEL_INFO, "OnResume this:%p", static_cast<void*>(this));
    return 0;
}

void ScreenStream::OnDisconnect()
{
    RFX_LOG(LOGLEVEL_INFO, "OnDisconnect this:%p", static_cast<void*>(this));
    CloseStream();
}

void ScreenStream::OnVideoDisconnect()
{
    RFX_LOG(LOGLEVEL_INFO, "OnVideoDisconnect this:%p", static_cast<void*>(this));
    // Last: the owner may destroy this stream from its loss report.
    if (ClaimLoss(m_audio))
        OnDisconnect();
}

void ScreenStream::OnAudioDisconnect()
{
    RFX_LOG(LOGLEVEL_INFO, "OnAudioDisconnect this:%p", static_cast<void*>(this));
    // Mirrors OnVideoDisconnect: only a loss that finds video down too can end the stream.
    if (ClaimLoss(m_video))
        OnDisconnect();
}

bool ScreenStream::ClaimLoss(ProtocolBase2& other)
{
    std::lock_guard<std::mutex> lock(m_disconnectLock);
    // Example: video drops while audio runs, so the video loss finds audio connected and returns
    // false. When audio then drops it finds video down and no claim yet, so it wins. If both drop
    // at once, both see the other down, and the flag under the lock lets only one through.
    if (m_lossClaimed || other.IsConnected())
        return false;
    m_lossClaimed = true;
    return true;
}

int ScreenStream::OnPointerNotification(PointerParamType)
{
    RFX_LOG(LOGLEVEL_DEBUG, "OnPointerNotification this:%p", static_cast<void*>(this));
    return 0;
}

int ScreenStream::OnKeyboardLEDStateNotification(bool num, bool caps, bool scroll)
{
    RFX_LOG(LOGLEVEL_DEBUG, "OnKeyboardLEDStateNotification this:%p %d %d %d", static_cast<void*>(this), num, caps,
            scroll);
    return 0;
}

int ScreenStream::OnTouchNotification(int state, int id, int x, int y)
{
    RFX_LOG(LOGLEVEL_DEBUG, "OnTouchNotification this:%p %d %d %d %d", static_cast<void*>(this), state, id, x, y);
    return 0;
}

int ScreenStream::OnKeyboardNotification(unsigned short code, int state, bool shift, bool ctrl, bool alt)
{
    RFX_LOG(LOGLEVEL_DEBUG, "OnKeyboardNotification this:%p %d %d %d %d %d", static_cast<void*>(this), code, state,
            shift, ctrl, alt);
    return 0;
}

void ScreenStream::OnKeyboardStringNotification(std::string text)
{
    // Typed text may be a password: only its length is logged.
    RFX_LOG(LOGLEVEL_DEBUG, "OnKeyboardStringNotification this:%p length:%d", static_cast<void*>(this),
            static_cast<int>(text.size()));
}

int ScreenStream::OnMouseNotification(int x, int y, bool button1, bool button2, bool button3, int wheel)
{
    RFX_LOG(LOGLEVEL_DEBUG, "OnMouseNotification this:%p %d %d %d %d %d %d", static_cast<void*>(this), x, y, button1,
            button2, button3, wheel);
    return 0;
}

int ScreenStream::OnABSMouseNotification(int x, int y)
{
    RFX_LOG(LOGLEVEL_DEBUG, "OnABSMouseNotification this:%p %d %d", static_cast<void*>(this), x, y);
    return 0;
}

void ScreenStream::SetLogger(Logger* logger)
{
    KSErrorHandler::SetLogger(logger);
    // Both connections log to the same logger as the stream.
    m_video.SetLogger(logger);
    m_audio.SetLogger(logger);
}

void ScreenStream::SetClientBasePtr(ClientBase* client)
{
    std::unique_lock<std::shared_mutex> lock(m_clientLock);
    m_client = client;
}

void ScreenStream::SetReadyToRecvCondition(std::condition_variable_any* condition)
{
    // Both connections are given the same condition.
    m_video.SetReadyToRecvCondition(condition);
    m_audio.SetReadyToRecvCondition(condition);
}

} // namespace Reflexon2
