/*
 * Adds ciphering, thumbnails and remote input on top of the receiving stream. Start fetches the
 * peer's property through the ClientBaseUPC, applies its active cipher to both the client and this
 * stream, runs the plain RecvScreenStream start, and then configures secure video from the frame
 * nonce. OnStart does the same setup for peer-initiated starts. Each received video frame is then
 * passed through Transform in place. Input events are packed into JSON objects and sent with
 * SendNotification under a fixed name.
 */
#include "mirroring/RecvScreenStreamUPC.h"
#include "common/ErrorCodes.h"

#include "mirroring/ClientBaseUPC.h"
#include "mirroring/ClientBase.h"
#include "mirroring/ErrorRecord.h"
#include "mirroring/VideoFrame.h"

namespace Reflexon2
{

// Hands ScreenStreamUPC the ScreenStream reached through RecvScreenStream, which is built first
// because it is listed first among the bases.
RecvScreenStreamUPC::RecvScreenStreamUPC() : ScreenStreamUPC(static_cast<ScreenStream&>(*this))
{
}

// The routing and the connections are stopped before the cipher part goes.
RecvScreenStreamUPC::~RecvScreenStreamUPC()
{
    {
        std::shared_lock<std::shared_mutex> lock(m_clientLock);
        if (m_client)
            m_client->DisassociateScreenStream(this);
    }
    DetachConnections();
}

// Lets ScreenStreamUPC reach the client without seeing m_clientLock; call receives m_client as it
// is, null included, and runs while the lock is held.
int RecvScreenStreamUPC::WithClient(const std::function<int(ClientBase*)>& call)
{
    std::shared_lock<std::shared_mutex> lock(m_clientLock);
    return call(m_client);
}

int RecvScreenStreamUPC::Start(ScreenParamType* param)
{
    if (!param)
        return RFX_RECORD(ErrorCode::kSizeLimit, "RecvScreenStreamUPC::Start", "");
    CipherProperty peerCipher;
    {
        std::shared_lock<std::shared_mutex> lock(m_clientLock);
        if (!m_client)
            return RFX_RECORD(ErrorCode::kInitObject, "m_pClientBase is NULL", "");
        // The peer property is only available through ClientBaseUPC; a client of another type gets
        // the same error as a missing one.
        auto* upc = dynamic_cast<ClientBaseUPC*>(m_client);
        if (!upc)
            return RFX_RECORD(ErrorCode::kInitObject, "m_pClientBase is NULL", "");
        CommonProperty peer;
        if (upc->GetPeerPropertyImp() < 0 || upc->GetPeerProperty(&peer) < 0) {
            CopyError(upc);
            return GetErrorCode();
        }
        // The peer's active cipher is set on the client and copied out while the lock is held;
        // SetCipherProp runs after it is released.
        upc->SetActiveCipherProp(peer.ActiveCipherProp);
        peerCipher = peer.ActiveCipherProp;
    }
    SetCipherProp(peerCipher);
    // The base Start takes m_clientLock itself, which is why the lock scope above is closed first.
    const int result = RecvScreenStream::Start(param);
    if (result != 0)
        return result;
    // Secure setup runs only when video is on, the cipher is enabled and the video is marked
    // secure; a failure turns the cipher off and returns kCipherSetup while the halves stay
    // started.
    if (param->bVideo && GetCipherProp().enabled && param->VideoParam.bSecure) {
        if (!ConfigureSecure(param->VideoParam.nonce)) {
            RFX_LOG(LOGLEVEL_ERROR, "failed in configure secure");
            DisableCipher();
            return RFX_RECORD(ErrorCode::kCipherSetup, "", "");
        }
    }
    return 0;
}

bool RecvScreenStreamUPC::OnStart(ScreenParamType* param, LayoutActionTypeEnum layout)
{
    if (!RecvScreenStream::OnStart(param, layout))
        return false;
    // Without a param, video or cipher there is nothing to set up and the start is accepted; with
    // the cipher on, video not marked secure is refused like a failed setup.
    if (!param || !param->bVideo || !GetCipherProp().enabled)
        return true;
    if (param->VideoParam.bSecure && ConfigureSecure(param->VideoParam.nonce))
        return true;
    RFX_LOG(LOGLEVEL_ERROR, "failed in configure secure");
    DisableCipher();
    return false;
}

int RecvScreenStreamUPC::RecvVideo(VideoFrame* frame, unsigned long ms)
{
    const int result = RecvScreenStream::RecvVideo(frame, ms);
    // Only a successful read into a frame is deciphered, in place over the buffer returned by
    // PeekData.
    if (result >= 0 && frame)
        Transform(const_cast<char*>(frame->PeekData()), frame->GetDataSize(), false);
    return result;
}

int RecvScreenStreamUPC::RequestThumbnail(VideoParamType param)
{
    RFX_LOG(LOGLEVEL_INFO, "RequestThumbnail %d %d this:%p", param.usWidth, param.usHeight, static_cast<void*>(this));
    // The video half is prepared first; if it fails the client is never asked.
    if (m_video.RequestThumbnail(param) < 0) {
        CopyError(&m_video);
        return GetErrorCode();
    }
    std::shared_lock<std::shared_mutex> lock(m_clientLock);
    // Without a client the request stays local and succeeds.
    if (!m_client)
        return RFX_RECORD_OK();
    m_client->RequestThumbnail(GetStreamID(), param);
    CopyError(m_client);
    return GetErrorCode();
}

void RecvScreenStreamUPC::StopThumbnail()
{
    RFX_LOG(LOGLEVEL_INFO, "StopThumbnail this:%p", static_cast<void*>(this));
    // The local half stops even when no client is attached.
    m_video.StopThumbnail();
    std::shared_lock<std::shared_mutex> lock(m_clientLock);
    if (m_client)
        m_client->StopThumbnail(GetStreamID());
}

bool RecvScreenStreamUPC::IsReadyToRecvThumbnail(unsigned long ms)
{
    return m_video.IsReadyToRecvThumbnail(ms);
}

int RecvScreenStreamUPC::RecvThumbnail(VideoFrame* frame, unsigned long ms)
{
    const int result = m_video.RecvThumbnail(frame, ms);
    CopyError(&m_video);
    return result;
}

int RecvScreenStreamUPC::SendTouchNotification(TouchNotificationParams params)
{
    // A touch at (10, 20) with id 1 becomes {"TouchState":state,"id":1,"x":10,"y":20}.
    Json::Value json(Json::objectValue);
    json["TouchState"] = static_cast<int>(params.state);
    json["id"] = params.id;
    json["x"] = params.x;
    json["y"] = params.y;
    return SendNotification("TouchNotification", json);
}

int RecvScreenStreamUPC::SendKeyboardNotification(KeybordNotificationParams params)
{
    Json::Value json(Json::objectValue);
    // bStringCode separates this scan-code form from the string form that
    // SendKeyboardStringNotification sends under the same name.
    json["bStringCode"] = false;
    json["KeybordState"] = static_cast<int>(params.state);
    json["ScanCode"] = params.code;
    // Modifier keys are sent only when bModifiers is set; otherwise the fields are absent, not
    // false.
    if (params.bModifiers) {
        json["bShiftKeyDown"] = params.mods.shift;
        json["bCtlKeyDown"] = params.mods.ctrl;
        json["bAltKeyDown"] = params.mods.alt;
    }
    return SendNotification("KeybordNotification", json);
}

int RecvScreenStreamUPC::SendKeyboardStringNotification(std::string text)
{
    Json::Value json(Json::objectValue);
    json["bStringCode"] = true;
    json["StringCode"] = text;
    return SendNotification("KeybordNotification", json);
}

int RecvScreenStreamUPC::SendMouseNotification(MouseNotificationParams params)
{
    Json::Value json(Json::objectValue);
    // bABScoordinate false marks the non-absolute form, which carries buttons and wheel;
    // SendABSMouseNotification sends true with only x and y.
    json["bABScoordinate"] = false;
    json["x"] = params.x;
    json["y"] = params.y;
    json["bMouseButtonDown1"] = params.bButton1;
    json["bMouseButtonDown2"] = params.bButton2;
    json["bMouseButtonDown3"] = params.bButton3;
    json["MouseWheel"] = params.wheel;
    return SendNotification("MouseNotification", json);
}

int RecvScreenStreamUPC::SendABSMouseNotification(int x, int y)
{
    Json::Value json(Json::objectValue);
    json["bABScoordinate"] = true;
    json["x"] = x;
    json["y"] = y;
    return SendNotification("MouseNotification", json);
}

void RecvScreenStreamUPC::OnKeyboardLEDStateNotification(KeyboardLEDStateParams)
{
}

int RecvScreenStreamUPC::OnKeyboardLEDStateNotification(bool num, bool caps, bool scroll)
{
    // The base handler runs first, then the struct overload, which is empty here but virtual.
    ScreenStream::OnKeyboardLEDStateNotification(num, caps, scroll);
    OnKeyboardLEDStateNotification(KeyboardLEDStateParams(num, caps, scroll));
    return 0;
}

} // namespace Reflexon2
