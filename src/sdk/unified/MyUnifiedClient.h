/*
 * Declares the session client that calls back into Reflexon2ClientUP through a fixed back pointer.
 * The empty overrides drop errors, compositor-ready, remote-control and upSender
 * thumbnail-registry events. Thumbnail registration is instead recorded through
 * onThumbnailRegistery in an atomic flag that any thread can read with ThumbnailsRegistered. The
 * three virtual stream methods are the only new overridable hooks.
 */
#pragma once

#include "common/KSErrorHandler.h"
#include "unifiedclient/UPClient.h"

#include <atomic>
#include <mutex>

namespace Reflexon2
{

class Reflexon2ClientUP;

// The session client as the SDK client uses it: session events become the
// client's waits and callbacks and the bound stream's callbacks.
class MyUnifiedClient : public unifiedprotocol::UPClient, public KSErrorHandler
{
public:
    explicit MyUnifiedClient(Reflexon2ClientUP* owner);
    ~MyUnifiedClient() override;

    void upsenderOnConnectionStateChanged(unifiedprotocol::CONNECTION_STATE state) override;
    void upsenderOnShareStateChanged(unifiedprotocol::SourceState state) override;
    void upsenderOnResolutionDidChange(int width, int height) override;
    // These events are accepted and ignored; a subclass may override them.
    void upsenderOnError(int) override { }
    void upsenderOnSourceCompositorReady() override { }
    void upsenderOnRemotControl(bool) override { }
    void upSenderOnThumbnailRegistery(bool, unifiedprotocol::RegisterSourceForThumbnailParams) override { }
    void upSenderOnModerationControlReady(bool ready, unifiedprotocol::ErrorCodes code) override;
    void upSenderOnModerationDisplayList(int serial,
                                         const std::vector<unifiedprotocol::DisplayObjectsParams>& displays) override;
    void
    upSenderOnModerationSourceList(const std::vector<unifiedprotocol::SourcesNotificationParams>& sources) override;
    void upSenderOnModerationThumbnailReceived(unifiedprotocol::ModerationSendThumbnailParams params, unsigned size,
                                               char* data) override;
    void upSenderOnModerationWallpaperReceived(const unifiedprotocol::WallpaperNotificationParams& params,
                                               const char* data, const unsigned& size) override;
    void upSenderOnFileAttached(FileMetaData metadata) override;
    void upsenderOnMediaConnectionLost(unifiedprotocol::STREAM_TYPE type) override;
    // The compositor's registration, taken on the engine thread.
    void onThumbnailRegistery(bool registered, unifiedprotocol::RegisterSourceForThumbnailParams params) override;

    // OnStreamStartStop and OnStreamStart differ only in that OnStreamStart does nothing for
    // false.
    virtual void OnStreamStartStop(bool start);
    virtual void OnStreamStart(bool start);
    virtual void OnResolutionChanged(int width, int height);

    bool ThumbnailsRegistered() const { return m_thumbnailsRegistered.load(); }

private:
    // Set once in the constructor; every callback dereferences it, so the owner must outlive this
    // client.
    Reflexon2ClientUP* const m_owner;
    // Atomic because it is written on the engine thread and read through ThumbnailsRegistered from
    // other threads.
    std::atomic<bool> m_thumbnailsRegistered{false};
    std::mutex m_displayListLock;
    // The highest display-list serial accepted so far; it is read and written only under
    // m_displayListLock.
    int m_displayListSerial = 0;
};

} // namespace Reflexon2
