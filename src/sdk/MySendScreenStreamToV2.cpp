/*
 * Makes the native send stream usable through the SDK's send-stream base. The stream methods
 * forward explicitly to SendScreenStreamUPC, and the receiver's requests and input go to the
 * send-stream facade. For start, stop and disconnect the native handler runs first and the facade
 * gets the last word; the other events go to the facade alone. Destruction first removes the
 * stream from its client under the client lock, then detaches its connections.
 */
#include "sdk/MySendScreenStreamToV2.h"

#include "mirroring/ClientBase.h"
#include "sdk/SendScreenStreamAll.h"

namespace Reflexon2
{

MySendScreenStreamToV2::MySendScreenStreamToV2(SendScreenStreamAll* owner) : m_owner(owner)
{
    // The stream is marked as a sender in the constructor, before any client holds it.
    SetGenderType(STREAM_GENDER_SEND);
}

MySendScreenStreamToV2::~MySendScreenStreamToV2()
{
    // The callbacks below reach the facade; no connection or routing thread
    // may run them once this part is gone.
    {
        // A shared lock: other readers of m_client may proceed, but it cannot be replaced while
        // this stream is disassociated.
        std::shared_lock<std::shared_mutex> lock(m_clientLock);
        if (m_client)
            m_client->DisassociateScreenStream(this);
    }
    DetachConnections();
}

int MySendScreenStreamToV2::SetRetransmit(bool enable)
{
    // This and the overrides down to OnPeerGenderChanged name SendScreenStreamUPC explicitly, so a
    // call through SendScreenStreamBase reaches the native implementation.
    return SendScreenStreamUPC::SetRetransmit(enable);
}

int MySendScreenStreamToV2::Start(ScreenParamType* param, LayoutActionTypeEnum layout)
{
    return SendScreenStreamUPC::Start(param, layout);
}

int MySendScreenStreamToV2::ChangeLayout(LayoutActionTypeEnum layout)
{
    return SendScreenStreamUPC::ChangeLayout(layout);
}

int MySendScreenStreamToV2::NotifyScreenParamChanged(ScreenParamType param)
{
    return SendScreenStreamUPC::NotifyScreenParamChanged(param);
}

int MySendScreenStreamToV2::VolumeNotification(unsigned short volume)
{
    return SendScreenStreamUPC::VolumeNotification(volume);
}

int MySendScreenStreamToV2::SendVideo(const VideoFrame* frame, unsigned long queue, unsigned long value)
{
    return SendScreenStreamUPC::SendVideo(frame, queue, value);
}

int MySendScreenStreamToV2::GetSendVideoQueueUsed()
{
    return SendScreenStreamUPC::GetSendVideoQueueUsed();
}

bool MySendScreenStreamToV2::WaitSendVideoQueue(unsigned long most, unsigned long timeoutMs)
{
    return SendScreenStreamUPC::WaitSendVideoQueue(most, timeoutMs);
}

int MySendScreenStreamToV2::SendAudio(const AudioFrame* frame)
{
    return SendScreenStreamUPC::SendAudio(frame);
}

bool MySendScreenStreamToV2::OnPeerGenderChanged()
{
    return SendScreenStreamUPC::OnPeerGenderChanged();
}

bool MySendScreenStreamToV2::OnStart(ScreenParamType* param, LayoutActionTypeEnum layout)
{
    // The native handler's result is discarded; the facade's answer is returned.
    SendScreenStreamUPC::OnStart(param, layout);
    return m_owner->OnStart(param, layout);
}

int MySendScreenStreamToV2::OnStop()
{
    // The native stop runs first, its result discarded; the facade's result is returned.
    SendScreenStreamUPC::OnStop();
    return m_owner->OnStop();
}

bool MySendScreenStreamToV2::OnRequestFullFrame()
{
    return m_owner->OnRequestFullFrame();
}

bool MySendScreenStreamToV2::OnRequestChangeScreenParam(ScreenParamType param)
{
    return m_owner->OnRequestChangeScreenParam(param);
}

bool MySendScreenStreamToV2::OnRequestMute(bool mute)
{
    return m_owner->OnRequestMute(mute);
}

int MySendScreenStreamToV2::OnRequestThumbnail(VideoParamType param)
{
    // The facade's true becomes 0 and its false becomes -1.
    return m_owner->OnRequestThumbnail(param) ? 0 : -1;
}

void MySendScreenStreamToV2::OnStopThumbnail()
{
    m_owner->OnStopThumbnail();
}

int MySendScreenStreamToV2::OnPointerNotification(PointerParamType param)
{
    return m_owner->OnPointerNotification(param);
}

void MySendScreenStreamToV2::OnDisconnect()
{
    // Native handling first; the facade call comes last.
    SendScreenStreamUPC::OnDisconnect();
    m_owner->OnDisconnect();
}

void MySendScreenStreamToV2::OnTouchNotification(TouchNotificationParams params)
{
    // Input goes to the facade only; the native handlers for these overloads are not called.
    m_owner->OnTouchNotification(params);
}

void MySendScreenStreamToV2::OnKeyboardNotification(KeybordNotificationParams params)
{
    m_owner->OnKeyboardNotification(params);
}

void MySendScreenStreamToV2::OnMouseNotification(MouseNotificationParams params)
{
    m_owner->OnMouseNotification(params);
}

void MySendScreenStreamToV2::OnKeyboardStringNotification(std::string text)
{
    m_owner->OnKeyboardStringNotification(text);
}

int MySendScreenStreamToV2::OnABSMouseNotification(int x, int y)
{
    return m_owner->OnABSMouseNotification(x, y);
}

} // namespace Reflexon2
