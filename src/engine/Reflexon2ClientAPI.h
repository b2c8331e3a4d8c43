#pragma once

#include "engine/RecvScreenStreamAPI.h"
#include "engine/SendScreenStreamAPI.h"
#include "mirroring/AudioFrame.h"
#include "sdk/Reflexon2ClientAll.h"

#include <QObject>
#include <QSize>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Reflexon2
{

// The engine's one door to the SDK for one receiver: the client facade
// itself, plus its media streams by id, the preferred capture size, and
// every callback the engine needs as a Qt signal. Stream operations return
// -1 when not logged in or when no stream has the id; SDK codes pass on.
//
// The stream maps are read under a lock and a stream stays alive while an
// operation uses it, so a disconnect on one thread never frees a stream a
// pipeline thread is sending on.
//
// Signals are sent after every lock of this class is released: a slot
// connected directly may disconnect or log in again. The calls that wait for
// the receiver (Login, StartSend, StopSend, ...) are plain timed waits on the
// calling thread; the engine makes them on the receiver's queue, never on the
// window thread.
class Reflexon2ClientAPI : public QObject, public Reflexon2ClientAll
{
    Q_OBJECT
public:
    static constexpr unsigned long kStopTimeoutMs = 10000;

    Reflexon2ClientAPI();
    ~Reflexon2ClientAPI() override;

    int Login(const char* user, const char* code) override;
    void Disconnect() override;
    int ForwardMessage(int id, unsigned long size, const char* data, std::string& reply) override;
    int ForwardMessage(int id, unsigned long size, const char* data) override;
    bool isLoggedIn() const { return mLoggedIn.load(); }

    virtual int OpenSendStream(int id, bool audio, bool video);
    virtual int OpenRecvStream(int id, bool audio, bool video);
    virtual int StartSend(int id, int width, int height, VIDEO_CODEC_FORMAT codec);
    virtual int StartSend(int id, int width, int height, LayoutActionTypeEnum layout, VIDEO_CODEC_FORMAT codec);
    virtual int Pause(int id);
    virtual int Resume(int id);
    virtual int StopSend(int id);
    virtual int StartRecv(int id, int& width, int& height, VIDEO_CODEC_FORMAT codec);
    virtual int StopRecv(int id);
    virtual int changeLayout(int id, LayoutActionTypeEnum layout);
    virtual int RequestFullFrame(int id);
    virtual bool IsReadyToRecvVideo(int id);
    virtual int RecvVideo(int id, VideoFrame* frame);
    virtual int SendPointerNotification(int id, PointerParamType pointer);
    virtual int SendVideo(int id, const VideoFrame* frame, unsigned long latency, unsigned long waitMs);
    virtual int SendAudio(int id, const AudioFrame* frame);
    virtual int SendThumbnail(int id, const VideoFrame* frame);
    virtual int CloseSendStream(int id);
    // Opens the SDK's own log (no path: standard error) and makes the client
    // and the protocol clients it creates from now on write into it. 1 when
    // opened now, 0 when it was open already or the file cannot be opened.
    int SetLog(const char* path, LogLevel level, bool append);
    virtual int CloseRecvStream(int id);
    virtual int GetSendVideoQueueUsed(int id);
    virtual bool WaitSendVideoQueue(int id, unsigned long most, unsigned long timeoutMs);

    virtual int getSendStreamStatus(int id);
    virtual int getRecvStreamStatus(int id);
    virtual int setWebSlide(int id, bool on);
    virtual bool isMuteByReceiver(int id);
    virtual QSize calcPreferredSizeByStream(int id, QSize source);
    virtual QSize getScaleSize(QSize source, QSize boundary);
    virtual void setKeepAspectRatio(int id, bool keep);

    // Null when no stream has the id. The pointer is valid until the stream
    // is closed or the adapter disconnects.
    SendScreenStreamAPI* getSendStream(int id);
    RecvScreenStreamAPI* getRecvStream(int id);

    void OnConnectClose() override;
    void OnForwardMessage(int id, unsigned long size, const char* data, std::string& reply) override;
    void OnModerationStartResult(int errorCode, int clientId) override;
    void OnModerationStreamStatusChanged(ModerationStreamStatus status) override;
    void OnModerationThumbnail(int globalStreamId, VideoFrame thumbnail) override;
    void OnModerationClientLoggedIn(ModerationClientInformation info) override;
    void OnModerationClientLoggedOut(int clientId) override;
    void OnModerationStateChanged(ModerationState state, ModeratorInformation moderator) override;
    void OnThumbnailRegistered(bool registered, unsigned int width, unsigned int height,
                               unsigned int intervalMs) override;

Q_SIGNALS:
    void sgOnConnectClose();
    void sgOnForwardMessage(int nRecipientID, size_t nSize, const char* sSendMessage, std::string& strReplyMessage);
    bool sgOnSenderStart(int nStreamID, Reflexon2::ScreenParamType* pScreenParam,
                         Reflexon2::LayoutActionTypeEnum nLayoutAction);
    void sgOnSenderStop(int nStreamID);
    void sgOnSenderPause(int nStreamID);
    void sgOnSenderResume(int nStreamID);
    void sgOnSenderResolutionChanged(int nStreamID, uint nWidth, uint nHeight);
    bool sgOnSenderRequestChangeScreenParam(int nStreamID, Reflexon2::ScreenParamType ScreenParam);
    bool sgOnSenderRequestMute(int nStreamID, bool bMute);
    bool sgOnSenderRequestFullFrame(int nStreamID);
    void sgOnSenderDisconnect(int nStreamID);
    void sgOnSenderVideoDisconnect(int nStreamID);
    void sgOnSenderAudioDisconnect(int nStreamID);
    void sgOnSenderPointerNotification(int nStreamID, Reflexon2::PointerParamType PointerParam);
    void sgOnSenderTouchNotification(int nStreamID, Reflexon2::TouchNotificationParams params);
    void sgOnSenderKeyboardNotification(int nStreamID, Reflexon2::KeybordNotificationParams params);
    void sgOnSenderKeyboardStringNotification(int nStreamID, std::string stringCode);
    void sgOnSenderMouseNotification(int nStreamID, Reflexon2::MouseNotificationParams params);
    void sgOnSenderABSMouseNotification(int nStreamID, int x, int y);
    int sgOnSenderRequestThumbnail(int nStreamID, Reflexon2::VideoParamType ThumbnailParam);
    void sgOnSenderStopThumbnail(int nStreamID);
    void sgOnSenderThumbnailDisconnect(int nStreamID);
    bool sgOnSenderPeerGenderChanged(int nStreamID);
    void sgOnModerationStartResult(int nErrorCode, int nClientID);
    void sgOnModerationStreamStatusChanged(Reflexon2::ModerationStreamStatus newStreamStatus);
    void sgOnModerationThumbnail(int nGlobalStreamID, Reflexon2::VideoFrame thumbnail);
    void sgOnModerationClientLoggedIn(Reflexon2::ModerationClientInformation info);
    void sgOnModerationClientLoggedOut(int nClientID);
    void sgOnModerationStateChanged(Reflexon2::ModerationState nModerationState,
                                    Reflexon2::ModeratorInformation moderatorInfo);

private:
    std::shared_ptr<SendScreenStreamAPI> sendStream(int id);
    std::shared_ptr<RecvScreenStreamAPI> recvStream(int id);
    void relay(SendScreenStreamAPI* stream);

    std::atomic<bool> mLoggedIn{false};
    std::mutex mLogLock;
    std::unique_ptr<Logger> mSdkLog;
    // Keeps Disconnect and OnConnectClose apart; never held by a stream operation.
    std::mutex mCloseLock;
    std::mutex mMapLock;
    std::map<int, std::shared_ptr<SendScreenStreamAPI>> mSendStreams;
    std::map<int, std::shared_ptr<RecvScreenStreamAPI>> mRecvStreams;
};

} // namespace Reflexon2
