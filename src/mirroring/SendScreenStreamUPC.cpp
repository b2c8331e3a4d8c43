/*
 * Adds the JSON-RPC side to a sending screen stream: video frames are enciphered while the cipher
 * property is enabled, and keyboard LED state goes out as a notification. m_startLock orders
 * starts against frames. Start and OnStart set up a new nonce under it, and each frame is
 * enciphered and handed to the video connection under it, so no frame mixes two nonces. Input
 * notifications from the receiver are logged by the base class and then turned into typed
 * parameters for the typed overloads, which do nothing here.
 */
#include "mirroring/SendScreenStreamUPC.h"
#include "common/ErrorCodes.h"

#include "mirroring/ClientBase.h"
#include "mirroring/ErrorRecord.h"
#include "mirroring/VideoFrame.h"

#include <utility>

namespace Reflexon2
{

// Hands the cipher part a reference to this object's own ScreenStream part; its constructor only
// stores the reference.
SendScreenStreamUPC::SendScreenStreamUPC() : ScreenStreamUPC(static_cast<ScreenStream&>(*this))
{
}

// The routing and the connections are stopped before the cipher part goes.
SendScreenStreamUPC::~SendScreenStreamUPC()
{
    {
        // The client forgets this stream first, and only then do the connections stop calling
        // back.
        std::shared_lock<std::shared_mutex> lock(m_clientLock);
        if (m_client)
            m_client->DisassociateScreenStream(this);
    }
    DetachConnections();
}

int SendScreenStreamUPC::WithClient(const std::function<int(ClientBase*)>& call)
{
    // The shared lock is held for the whole call, so SetClientBasePtr waits until the call
    // returns.
    std::shared_lock<std::shared_mutex> lock(m_clientLock);
    return call(m_client);
}

int SendScreenStreamUPC::Start(ScreenParamType* param, LayoutActionTypeEnum layout)
{
    // Through the receiver's answer: no frame is written while the start,
    // with its nonce and its numbering from 1, is on its way.
    std::lock_guard<std::mutex> start(m_startLock);
    // ConfigureSecure may rewrite param's nonce, so the start request carries the nonce actually
    // in use.
    if (param && param->bVideo && GetCipherProp().enabled) {
        if (!ConfigureSecure(param->VideoParam.nonce)) {
            RFX_LOG(LOGLEVEL_ERROR, "failed in configure secure");
            // On failure the cipher is switched off, and neither the connections nor the client
            // are asked to start.
            DisableCipher();
            return RFX_RECORD(ErrorCode::kCipherSetup, "", "");
        }
        param->VideoParam.bSecure = true;
    }
    return SendScreenStream::Start(param, layout);
}

bool SendScreenStreamUPC::OnStart(ScreenParamType* param, LayoutActionTypeEnum layout)
{
    std::lock_guard<std::mutex> start(m_startLock);
    if (!SendScreenStream::OnStart(param, layout))
        return false;
    // Without video, or with the cipher disabled, the start is accepted without setting up a
    // cipher.
    if (!param || !param->bVideo || !GetCipherProp().enabled)
        return true;
    if (!ConfigureSecure(param->VideoParam.nonce)) {
        RFX_LOG(LOGLEVEL_ERROR, "failed in configure secure");
        return false;
    }
    param->VideoParam.bSecure = true;
    return true;
}

int SendScreenStreamUPC::SendVideo(const VideoFrame* frame, unsigned long latencyBuffer, unsigned long waitMs)
{
    int result;
    {
        // Enciphered, numbered and written under one nonce: a start waits
        // for the frame, and the frame for a start.
        std::lock_guard<std::mutex> start(m_startLock);
        // A waitMs of 0 keeps the base from waiting here. The acknowledgement wait runs after
        // m_startLock is released, so a start is not held up by it.
        result = SendUnderOneStart(frame, latencyBuffer);
    }
    // The wait follows only a send that returned zero or more.
    if (result >= 0)
        GetVideoStream().WaitAcknowledged(latencyBuffer, waitMs);
    return result;
}

int SendScreenStreamUPC::SendUnderOneStart(const VideoFrame* frame, unsigned long latencyBuffer)
{
    // Frames without data, or sent while the cipher is disabled, go to the base unchanged.
    if (!frame || !frame->PeekData() || frame->GetDataSize() == 0 || !GetCipherProp().enabled)
        return SendScreenStream::SendVideo(frame, latencyBuffer, 0);
    // The caller's bytes may be shared with other receivers' streams, each
    // with its own nonce: enciphered into a buffer of this stream's own,
    // taken out of its spare so that a concurrent call gets another.
    const unsigned long size = frame->GetDataSize();
    CipherBuffer buffer;
    {
        std::lock_guard<std::mutex> lock(m_spareLock);
        // Example: with two concurrent frames, the first takes the spare and the second finds an
        // empty one (capacity 0) and allocates its own.
        std::swap(buffer, m_spare);
    }
    // A buffer only grows. A 100 KB spare serves any frame up to that size without a new
    // allocation.
    if (buffer.capacity < size) {
        buffer.bytes.reset(new char[size]);
        buffer.capacity = size;
    }
    int result;
    if (Transform(frame->PeekData(), buffer.bytes.get(), size, true)) {
        // A new frame carries the source's metadata and points at the enciphered bytes, so the
        // caller's frame stays untouched.
        VideoFrame enciphered;
        enciphered.SetCodecFormat(frame->GetCodecFormat());
        enciphered.SetWidth(frame->GetWidth());
        enciphered.SetHeight(frame->GetHeight());
        enciphered.SetX(frame->GetX());
        enciphered.SetY(frame->GetY());
        enciphered.SetType(frame->GetType());
        enciphered.SetTimestamp(frame->GetTimestamp());
        enciphered.SetData(buffer.bytes.get(), nullptr);
        enciphered.SetDataSize(size);
        result = SendScreenStream::SendVideo(&enciphered, latencyBuffer, 0);
    } else {
        result = SendScreenStream::SendVideo(frame, latencyBuffer, 0);
    }
    std::lock_guard<std::mutex> lock(m_spareLock);
    // The larger of the two buffers is kept as the spare, and the other is freed when buffer
    // leaves scope. Example: returning a 200 KB buffer while the spare holds 64 KB keeps the 200
    // KB one.
    if (buffer.capacity > m_spare.capacity)
        std::swap(buffer, m_spare);
    return result;
}

int SendScreenStreamUPC::SendThumbnail(const VideoFrame* frame)
{
    // The error comes from the video connection.
    const int result = m_video.SendThumbnail(frame);
    CopyError(&m_video);
    return result;
}

int SendScreenStreamUPC::SendKeyboardLEDStateNotification(KeyboardLEDStateParams params)
{
    Json::Value json(Json::objectValue);
    json["bNumLock"] = params.bNumLock;
    json["bCapsLock"] = params.bCapsLock;
    json["bScrollLock"] = params.bScrollLock;
    // Sent as KeyboardLEDNotification, with the stream id added by SendNotification.
    return SendNotification("KeyboardLEDNotification", json);
}

void SendScreenStreamUPC::OnTouchNotification(TouchNotificationParams)
{
}
void SendScreenStreamUPC::OnKeyboardNotification(KeybordNotificationParams)
{
}
void SendScreenStreamUPC::OnMouseNotification(MouseNotificationParams)
{
}

int SendScreenStreamUPC::OnTouchNotification(int state, int id, int x, int y)
{
    ScreenStream::OnTouchNotification(state, id, x, y);
    // The base logs the touch, then the typed overload gets the values as TouchNotificationParams;
    // the result is 0 whatever the typed overload does.
    OnTouchNotification(TouchNotificationParams(static_cast<unsigned int>(id), static_cast<unsigned int>(x),
                                                static_cast<unsigned int>(y), static_cast<TouchStateEnum>(state)));
    return 0;
}

int SendScreenStreamUPC::OnKeyboardNotification(unsigned short code, int state, bool shift, bool ctrl, bool alt)
{
    ScreenStream::OnKeyboardNotification(code, state, shift, ctrl, alt);
    KeybordNotificationParams params(code, static_cast<KeybordStateEnum>(state), true);
    // Shift, ctrl and alt are folded into one modifier value.
    params.mods = KeybordNotificationParams::modifiers(shift, ctrl, alt);
    OnKeyboardNotification(params);
    return 0;
}

int SendScreenStreamUPC::OnMouseNotification(int x, int y, bool button1, bool button2, bool button3, int wheel)
{
    ScreenStream::OnMouseNotification(x, y, button1, button2, button3, wheel);
    OnMouseNotification(MouseNotificationParams(x, y, button1, button2, button3, wheel));
    return 0;
}

} // namespace Reflexon2
