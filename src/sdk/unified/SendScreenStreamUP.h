/*
 * Declares the send stream that works through a bound Reflexon2ClientUP, overriding the
 * SendScreenStreamBase interface. SetReflexon2ClientUP stores the client in an atomic pointer, so
 * readers of it need no lock. The current screen parameters are kept under m_paramLock.
 * CurrentScreenParam hands them out by value.
 */
#pragma once

#include "common/reflexon2/ScreenParamType.h"
#include "common/reflexon2/SendScreenStreamBase.h"

#include <atomic>
#include <mutex>

namespace Reflexon2
{

// Only a forward declaration, since the stream holds nothing but a pointer to the client.
class Reflexon2ClientUP;

// The SDK's send stream for unified-protocol receivers: a thin translator
// onto the bound client's session, without queue or thread of its own.
class SendScreenStreamUP : public virtual SendScreenStreamBase
{
public:
    SendScreenStreamUP();
    ~SendScreenStreamUP() override;

    int SetRetransmit(bool enable) override;
    int Start(ScreenParamType* param, LayoutActionTypeEnum layout) override;
    int ChangeLayout(LayoutActionTypeEnum layout) override;
    int NotifyScreenParamChanged(ScreenParamType param) override;
    int VolumeNotification(unsigned short volume) override;
    int SendVideo(const VideoFrame* frame, unsigned long ignored, unsigned long timeLimitMs) override;
    int GetSendVideoQueueUsed() override;
    bool WaitSendVideoQueue(unsigned long most, unsigned long timeoutMs) override;
    int SendAudio(const AudioFrame* frame) override;
    bool OnStart(ScreenParamType* param, LayoutActionTypeEnum layout) override;
    bool OnRequestFullFrame() override;
    bool OnRequestChangeScreenParam(ScreenParamType param) override;
    // Every mute request is refused and its argument ignored.
    bool OnRequestMute(bool) override { return false; }
    bool OnPeerGenderChanged() override;
    int Stop(unsigned long timeout) override;
    int Pause() override;
    int Resume() override;
    bool IsVideoConnected() override;
    bool IsAudioConnected() override;
    int SendPointerNotification(PointerParamType param) override;
    void CloseStream() override;
    int OnStop() override;
    int OnPause() override;
    int OnResume() override;
    void OnDisconnect() override;
    void OnVideoDisconnect() override;
    void OnAudioDisconnect() override;
    int OnPointerNotification(PointerParamType param) override;
    int SendThumbnail(unsigned width, unsigned height, unsigned size, unsigned char* data) override;
    int AddSourceToDisplay(const char* source, const char* display, int positionX, int positionY,
                           bool fullscreen) override;
    int RemoveSourceFromDisplay(const char* source, const char* display) override;
    void SetThumbnailFormat(unsigned width, unsigned height, unsigned intervalMs, VIDEO_CODEC_FORMAT format,
                            const char* sourceId) override;
    const char* GetAttachedFile(int id, int* size) override;
    FileMetaData* GetAttachedFileList(int* count) override;
    void OnDisplayNotification(std::vector<DisplayObject>* displays) override;
    void OnThumbnailReceived(const char* sourceId, const VideoFrame* frame) override;
    void OnWallpaperReceived(const char* displayId, const VideoFrame* frame) override;
    void OnSourceNotification(const char* sourceId, const char* name, SourceAction action) override;
    void OnFileAttached(FileMetaData file) override;

    // Binds the stream to a client, or unbinds it with null; stored atomically so other threads
    // see the change without m_paramLock.
    void SetReflexon2ClientUP(Reflexon2ClientUP* client);
    void OnResolutionChanged(int width, int height);
    // Returns by value, so the caller gets a copy that later parameter changes cannot alter.
    ScreenParamType CurrentScreenParam();

private:
    int NotImplemented();
    // The bound client; calls that use it hold m_clientUse so that unbinding
    // waits for them.
    Reflexon2ClientUP* Client() const { return m_pClient.load(); }

    // Read through Client(); may be null while unbound, so each use has to check it.
    std::atomic<Reflexon2ClientUP*> m_pClient{nullptr};
    // Atomic so a stop can be flagged from one thread and seen by another without a lock.
    std::atomic<bool> m_bStop{false};
    // Guards m_ScreenParam, which is larger than an atomic can hold and is read and written from
    // different threads.
    std::mutex m_paramLock;
    ScreenParamType m_ScreenParam;
};

} // namespace Reflexon2
