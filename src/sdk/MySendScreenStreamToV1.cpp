/*
 * Routes every event of the first-generation send stream to the send-stream facade. Start, input
 * and stop events go to the facade alone. The three disconnect events run the base handler first
 * and the facade second. The destructor detaches the channels while this class's overrides still
 * exist.
 */
#include "sdk/MySendScreenStreamToV1.h"

#include "sdk/SendScreenStreamAll.h"

namespace Reflexon2
{

MySendScreenStreamToV1::MySendScreenStreamToV1(SendScreenStreamAll* owner) : m_owner(owner)
{
}

MySendScreenStreamToV1::~MySendScreenStreamToV1()
{
    DetachChannels();
}

bool MySendScreenStreamToV1::OnStart(ScreenParamType* param, LayoutActionTypeEnum layout)
{
    // Returns the facade's answer unchanged.
    return m_owner->OnStart(param, layout);
}

void MySendScreenStreamToV1::OnStarted(ScreenParamType* param, LayoutActionTypeEnum layout, bool success)
{
    m_owner->OnStarted(param, layout, success);
}

bool MySendScreenStreamToV1::OnRequestFullFrame()
{
    return m_owner->OnRequestFullFrame();
}

void MySendScreenStreamToV1::OnTouchNotification(TouchNotificationParams params)
{
    m_owner->OnTouchNotification(params);
}

void MySendScreenStreamToV1::OnKeyboardNotification(KeybordNotificationParams params)
{
    m_owner->OnKeyboardNotification(params);
}

void MySendScreenStreamToV1::OnKeyboardStringNotification(std::string text)
{
    m_owner->OnKeyboardStringNotification(text);
}

void MySendScreenStreamToV1::OnMouseNotification(MouseNotificationParams params)
{
    m_owner->OnMouseNotification(params);
}

int MySendScreenStreamToV1::OnABSMouseNotification(int x, int y)
{
    return m_owner->OnABSMouseNotification(x, y);
}

int MySendScreenStreamToV1::OnStop()
{
    return m_owner->OnStop();
}

// The owner's report comes last in each: it may destroy this stream.
void MySendScreenStreamToV1::OnDisconnect()
{
    SendScreenStreamToV1::OnDisconnect();
    // Nothing may touch this object after the facade's call returns.
    m_owner->OnDisconnect();
}

void MySendScreenStreamToV1::OnVideoDisconnect()
{
    SendScreenStreamToV1::OnVideoDisconnect();
    // The base's video handling completes before the facade may destroy the stream.
    m_owner->OnVideoDisconnect();
}

void MySendScreenStreamToV1::OnAudioDisconnect()
{
    SendScreenStreamToV1::OnAudioDisconnect();
    // The base's audio handling completes before the facade may destroy the stream.
    m_owner->OnAudioDisconnect();
}

} // namespace Reflexon2
