#pragma once

#include "engine/ThreadMailbox.h"

#include <QObject>

#include <atomic>

// The engine's observable state. It changes on its own thread only: a setter
// called from another thread is queued there, so the coupled sharing type
// and stream state are never seen half-changed.
class ClientInfo : public QObject
{
    Q_OBJECT
    Q_PROPERTY(SharingType sharingType READ sharingType WRITE setSharingType NOTIFY sharingTypeChanged)
    Q_PROPERTY(StreamState streamState READ streamState WRITE setStreamState NOTIFY streamStateChanged)
    Q_PROPERTY(LayoutType layoutType READ layoutType WRITE setLayoutType NOTIFY layoutTypeChanged)
    Q_PROPERTY(int videoProgress READ videoProgress WRITE setVideoProgress NOTIFY videoProgressChanged)
public:
    enum SharingType {
        SHARE_NONE = 401,
        SCREEN_MIRROR = 402,
        SHARE_IMAGE = 403,
        LIVE_CAMERA = 404,
        VIDEO_STREAM = 405,
    };
    Q_ENUM(SharingType)
    enum StreamState {
        STREAM_START = 501,
        STREAM_PAUSE = 502,
        STREAM_STOP = 503,
    };
    Q_ENUM(StreamState)
    enum LayoutType {
        AUTO_LAYOUT = 128,
        FULL_SCREEN = 512,
        TOP_LEFT = 1,
        TOP_RIGHT = 2,
        BOTTOM_LEFT = 3,
        BOTTOM_RIGHT = 4,
        ZOON_IN = 1280,
        ZOON_OUT = 1281,
    };
    Q_ENUM(LayoutType)
    enum NotifyType {
        CONFERENCE_CONTROL = -101,
        WRONG_HOST_OR_IP = -102,
        RECEIVER_DISCONNECT = -103,
        RECEIVER_MODERATING = -104,
        DUPLICATE_CONNECTION = -105,
        CONNECTION_FAILED = -106,
        COMPOSITION_FULL = -107,
        APP_PROJECTIONG = -108,
        RECEIVER_DIFFERENT_CAPIBILITY = -109,
        AUTHENTICATION_FAILED = -110,
        // Questions to the presenter; the message is the receiver's address.
        COMPANION_START_CONFIRM = -111,
        RECEIVER_LOGIN_SUGGESTION = -112,
        // The receiver's certificate is not trusted; the message is its address.
        RECEIVER_NOT_TRUSTED = -113,
        // A login without a code refused by the receiver (the window says it).
        LOGIN_REFUSED = -114,
        SOFTWARE_DOWNLOADING = -201,
        SOFTWARE_NEW_VERSION_AVALIABLE = -202,
        SOFTWARE_VERSION_UP_TO_DATE = -203,
        SOFTWARE_UPDATE_FAILED = -204,
        SOFTWARE_UPDATE_SUCCESS = -205,
        SOFTWARE_UPDATE_CHECKING = -206,
        DOWNLOAD_EXTEND_DISPLAY_DRIVER = -301,
        DOWNLOAD_AUDIO_DRIVER = -302,
        DOWNLOAD_UOIP_DRIVER = -303,
        UOIP_LOADING = -401,
        UOIP_LOAD_FAILED = -402,
        UOIP_REMOVING = -403,
        UOIP_OVER_ATTACH_COUNT = -404,
        UOIP_UNKNOWN_FAILED = -405,
        UOIP_WAIT_INSTALLATION = -406,
        UOIP_SOCKET_FAILED = -407,
        HOTKEY_RENEW_COMFORMATION = -601,
        STREAMING_ACTION_FAILED = -701,
        STREAMING_ACTION_TIMEOUT = -702,
        STREAMING_ACTION_NOT_SUPPORT = -703,
        STREAMING_AUDIO_FORMAT_NOT_SUPPORT = -704,
        STREAMING_VIDEO_FORMAT_NOT_SUPPORT = -705,
        STREAMING_NULL_RENDER = -706,
        STREAMING_PENDING = -707,
        ONE2MANY_NOT_SUPPORT = -801,
        ONE2MANY_SWITCH_CONFIRM = -802,
        ONE2MANY_CAPABILITY_LIMITATION = -803,
        ONE2MANY_DISABLE_MODERATION = -804,
        ONE2MANY_DISABLE_VIDEO_STREAMING = -805,
        ONE2MANY_DISABLE_MODERATION_AND_VIDEO_STREAMING = -806,
        ONE2MANY_MAXIMUM_CONFIRM = -807,
        ONE2MANY_AUDIO_SWITCH = -808,
        ONE2MANY_NOT_SUPPORT_VALDOR = -809,
        OTHER_USERNAME_TOOLONG = -901,
    };
    Q_ENUM(NotifyType)

    explicit ClientInfo(QObject* parent = nullptr) : QObject(parent) { }

    SharingType sharingType() const { return mSharingType; }
    StreamState streamState() const { return mStreamState; }
    LayoutType layoutType() const { return mLayoutType; }
    int videoProgress() const { return mVideoProgress; }

    void setSharingType(SharingType type);
    void setStreamState(StreamState state);
    void setLayoutType(LayoutType type);
    void setVideoProgress(int progress);

Q_SIGNALS:
    void sharingTypeChanged();
    void streamStateChanged();
    void layoutTypeChanged();
    void videoProgressChanged();

private:
    // True when the call ran here; false when it was queued to the owner thread.
    template <typename F>
    bool onOwnThread(F&& queued);

    // Written on the owner thread only, read from any (the facade reads its
    // receiver clients' state on the GUI thread).
    std::atomic<SharingType> mSharingType{SHARE_NONE};
    std::atomic<StreamState> mStreamState{STREAM_STOP};
    std::atomic<LayoutType> mLayoutType{AUTO_LAYOUT};
    std::atomic<int> mVideoProgress{0};
    // A setter from another thread reaches the owner thread through it; it
    // moves with this object.
    ThreadMailbox mMailbox{this};
};
