/*
 * Adapts session-client callbacks to the SDK. Connection, share and moderation-ready events go to
 * the owning Reflexon2ClientUP. Display lists, source lists, thumbnails, wallpapers, files and
 * resolution changes are turned into SDK types and passed through the owner's WithStream to the
 * bound SendScreenStreamUP. Display lists carry a serial that is checked under m_displayListLock,
 * so an older list arriving after a newer one is dropped. Image data is wrapped in a VideoFrame
 * that lives on the stack only for the stream call.
 */
#include "sdk/unified/MyUnifiedClient.h"

#include "common/reflexon2/DisplayObject.h"
#include "common/reflexon2/ScreenParamType.h"
#include "mirroring/VideoFrame.h"
#include "sdk/SdkResult.h"
#include "sdk/unified/Reflexon2ClientUP.h"
#include "sdk/unified/SendScreenStreamUP.h"

#include <algorithm>

namespace Reflexon2
{

namespace
{
ScreenParamType DefaultScreenParam()
{
    ScreenParamType param;
    param.bAudio = true;
    param.bVideo = true;
    // The defaults are a 1920 by 1080 H.264 video at 30 and PCM audio at 44100 Hz with 2 channels
    // of 16 bits; the other arguments are passed as they stand.
    param.VideoParam = VideoParamType(1920, 1080, VIDEO_CODEC_H264, 30, 1, 80, 0, false);
    param.AudioParam = AudioParamType(AUDIO_CODEC_PCM, 44100, 2, 16);
    return param;
}

// An image of the receiver as a frame that lives for one stream call.
VideoFrame ImageFrame(unsigned width, unsigned height, const char* data, unsigned size, VIDEO_CODEC_FORMAT codec)
{
    VideoFrame frame;
    frame.SetWidth(width);
    frame.SetHeight(height);
    frame.SetData(data, nullptr);
    frame.SetDataSize(size);
    frame.SetTimestamp(0);
    frame.SetType(FRAME_TYPE_THUMBNAIL);
    frame.SetCodecFormat(codec);
    return frame;
}
} // namespace

MyUnifiedClient::MyUnifiedClient(Reflexon2ClientUP* owner) : m_owner(owner)
{
}

MyUnifiedClient::~MyUnifiedClient()
{
    // No callback may run on this half-destroyed object.
    shutdown();
}

void MyUnifiedClient::onThumbnailRegistery(bool registered, unifiedprotocol::RegisterSourceForThumbnailParams params)
{
    // The flag is stored before the owner is told, so ThumbnailsRegistered already gives the new
    // value inside OnThumbnailRegistered.
    m_thumbnailsRegistered = registered;
    m_owner->OnThumbnailRegistered(registered, params.horResolution, params.verResolution, params.timeInterval);
}

void MyUnifiedClient::upsenderOnConnectionStateChanged(unifiedprotocol::CONNECTION_STATE)
{
    // The owner is signalled on every state change, before the loss check.
    m_owner->SignalConnection();
    // A failed attempt (1 to 0) and our own disconnect are no loss.
    if (getCurrentConnectionState() == unifiedprotocol::CONNECTION_IDLE &&
        getLastConnectionState() != unifiedprotocol::CONNECTION_CONNECTING && !m_owner->DisconnectRequested())
        m_owner->OnConnectClose();
}

void MyUnifiedClient::upsenderOnMediaConnectionLost(unifiedprotocol::STREAM_TYPE type)
{
    if (Logger* logger = GetLogger())
        logger->Write(__FILE__, __LINE__, LOGLEVEL_WARN, "%s media connection %d lost", "upsenderOnMediaConnectionLost",
                      static_cast<int>(type));
    // A receiver that dropped our media is lost as much as one that dropped the session.
    if (getCurrentConnectionState() == unifiedprotocol::CONNECTION_CONNECTED && !m_owner->DisconnectRequested())
        m_owner->OnConnectClose();
}

void MyUnifiedClient::upsenderOnShareStateChanged(unifiedprotocol::SourceState state)
{
    m_owner->SetShareState(static_cast<int>(state));
}

void MyUnifiedClient::upsenderOnResolutionDidChange(int width, int height)
{
    OnResolutionChanged(width, height);
}

void MyUnifiedClient::upSenderOnModerationControlReady(bool ready, unifiedprotocol::ErrorCodes code)
{
    // On an error the owner is not told, so its moderation state stays as it was; the error is
    // only logged.
    if (code == unifiedprotocol::UP_NO_ERROR) {
        m_owner->OnModerationStateChanged(ready);
        return;
    }
    if (Logger* logger = GetLogger())
        logger->Write(__FILE__, __LINE__, LOGLEVEL_WARN, "%s error: %s", "upSenderOnModerationControlReady",
                      unifiedprotocol::errorCodesToString(code).c_str());
}

void MyUnifiedClient::upSenderOnModerationDisplayList(
    int serial, const std::vector<unifiedprotocol::DisplayObjectsParams>& displays)
{
    {
        std::lock_guard<std::mutex> lock(m_displayListLock);
        // Lower serials are dropped and an equal serial is accepted. The serial starts at 0, so
        // the first non-negative list always passes. The lock is released before the list is built
        // and delivered.
        if (serial < m_displayListSerial) {
            if (Logger* logger = GetLogger())
                logger->Write(__FILE__, __LINE__, LOGLEVEL_DEBUG, "%s:%d, Skip display notification:%d (current:%d).",
                              "upSenderOnModerationDisplayList", __LINE__, serial, m_displayListSerial);
            return;
        }
        m_displayListSerial = serial;
    }
    std::vector<DisplayObject> list;
    for (const auto& display : displays) {
        DisplayObject object;
        object.DisplayId = display.displayID;
        object.Name = display.name;
        object.PositionX = display.positionX;
        object.PositionY = display.positionY;
        object.Width = display.width;
        object.Height = display.height;
        for (const auto& source : display.sources) {
            DisplayObject::Source entry;
            entry.SourceId = source.moderationSourceID;
            // Source geometry comes as fractions of the display and is scaled to pixels,
            // truncated. For example, positionX 0.5 on a 1920 wide display gives X 960.
            entry.X = static_cast<int>(source.positionX * display.width);
            entry.Y = static_cast<int>(source.positionY * display.height);
            entry.Width = static_cast<int>(source.width * display.width);
            entry.Height = static_cast<int>(source.height * display.height);
            entry.AnimationType = source.animationType;
            entry.AnimationTime = source.animationTime;
            object.Sources.push_back(entry);
        }
        // Sources are ordered by Y from high to low, then by X from low to high. For example,
        // (0,540) comes before (0,0). The stable sort keeps the received order for exact ties.
        std::stable_sort(object.Sources.begin(), object.Sources.end(),
                         [](const DisplayObject::Source& a, const DisplayObject::Source& b) {
                             return a.Y != b.Y ? a.Y > b.Y : a.X < b.X;
                         });
        list.push_back(object);
    }
    // list is a local; the stream gets a pointer that is valid only during this call.
    m_owner->WithStream([&](SendScreenStreamUP* stream) { stream->OnDisplayNotification(&list); });
}

void MyUnifiedClient::upSenderOnModerationSourceList(
    const std::vector<unifiedprotocol::SourcesNotificationParams>& sources)
{
    m_owner->WithStream([&](SendScreenStreamUP* stream) {
        for (const auto& source : sources) {
            const int action = static_cast<int>(source.action);
            // Actions 1 to 3 map to the SourceAction of the same value; any other value becomes
            // SOURCE_ACTION_INVALID.
            const SourceAction sdkAction =
                action >= 1 && action <= 3 ? static_cast<SourceAction>(action) : SOURCE_ACTION_INVALID;
            stream->OnSourceNotification(source.moderationSourceID.c_str(), source.name.c_str(), sdkAction);
        }
    });
}

void MyUnifiedClient::upSenderOnModerationThumbnailReceived(unifiedprotocol::ModerationSendThumbnailParams params,
                                                            unsigned size, char* data)
{
    // An unknown image type is logged but still delivered, with VIDEO_CODEC_ANY.
    VIDEO_CODEC_FORMAT codec = VIDEO_CODEC_ANY;
    if (params.mimeType == unifiedprotocol::MIME_IMAGE_JPG)
        codec = VIDEO_CODEC_JPEG;
    else if (params.mimeType == unifiedprotocol::MIME_IMAGE_PNG)
        codec = VIDEO_CODEC_IMAGE2;
    else if (Logger* logger = GetLogger())
        logger->Write(__FILE__, __LINE__, LOGLEVEL_WARN, "Thumbnail format unknown.");
    m_owner->WithStream([&](SendScreenStreamUP* stream) {
        VideoFrame frame = ImageFrame(params.horResolution, params.verResolution, data, size, codec);
        stream->OnThumbnailReceived(params.moderationSourceID.c_str(), &frame);
    });
}

void MyUnifiedClient::upSenderOnModerationWallpaperReceived(const unifiedprotocol::WallpaperNotificationParams& params,
                                                            const char* data, const unsigned& size)
{
    VIDEO_CODEC_FORMAT codec = VIDEO_CODEC_ANY;
    if (params.mimeType == unifiedprotocol::MIME_IMAGE_JPG) {
        codec = VIDEO_CODEC_JPEG;
    } else if (params.mimeType == unifiedprotocol::MIME_IMAGE_PNG) {
        codec = VIDEO_CODEC_IMAGE2;
    } else if (Logger* logger = GetLogger()) {
        // MIME_ANY is logged only at debug level; other unknown types are logged as warnings.
        if (params.mimeType == unifiedprotocol::MIME_ANY)
            logger->Write(__FILE__, __LINE__, LOGLEVEL_DEBUG, "Wallpaper format is ANY.");
        else
            logger->Write(__FILE__, __LINE__, LOGLEVEL_WARN, "Wallpaper format unknown.");
    }
    m_owner->WithStream([&](SendScreenStreamUP* stream) {
        VideoFrame frame = ImageFrame(params.horResolution, params.verResolution, data, size, codec);
        stream->OnWallpaperReceived(params.displayID.c_str(), &frame);
    });
}

void MyUnifiedClient::upSenderOnFileAttached(FileMetaData metadata)
{
    m_owner->WithStream([&](SendScreenStreamUP* stream) { stream->OnFileAttached(metadata); });
}

void MyUnifiedClient::OnResolutionChanged(int width, int height)
{
    m_owner->WithStream([&](SendScreenStreamUP* stream) { stream->OnResolutionChanged(width, height); });
}

void MyUnifiedClient::OnStreamStartStop(bool start)
{
    // A start passes the default screen parameters with LAYOUT_AUTO, and a stop calls OnStop.
    m_owner->WithStream([&](SendScreenStreamUP* stream) {
        if (start) {
            ScreenParamType param = DefaultScreenParam();
            stream->OnStart(&param, LAYOUT_AUTO);
        } else {
            stream->OnStop();
        }
    });
}

void MyUnifiedClient::OnStreamStart(bool start)
{
    // Unlike OnStreamStartStop, a false is ignored here.
    if (!start)
        return;
    m_owner->WithStream([&](SendScreenStreamUP* stream) {
        ScreenParamType param = DefaultScreenParam();
        stream->OnStart(&param, LAYOUT_AUTO);
    });
}

} // namespace Reflexon2
