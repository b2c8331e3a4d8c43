#pragma once

#include "common/reflexon2/SendScreenStreamAllBase.h"

#include <atomic>

namespace Reflexon2
{

// The one sending stream the sender opens on a receiver, whatever its
// generation: the client facade's OpenStream creates the generation's inner
// stream, and every operation goes to it with its error state copied here.
// The inner stream's events arrive at the On* callbacks, on its threads; a
// subclass that overrides them calls ReleaseInnerStream() first in its
// destructor.
class SendScreenStreamAll : public SendScreenStreamAllBase
{
public:
    SendScreenStreamAll();
    ~SendScreenStreamAll() override;

    // Creates the inner stream of this generation (replacing an older one).
    // Waits for the process-wide SDK lock at most its limit; -6527007 when
    // it stays busy, and nothing changes.
    int InstantiateScreenStream(ProtocolTypeEnum type);
    SendScreenStreamBase* InnerStream() const { return m_inner.load(); }

    bool IsThumbnailConnected() override;
    void OnThumbnailDisconnect() override { }
    using SendScreenStreamBase::SendThumbnail;
    int SendThumbnail(const VideoFrame* frame) override;
    bool OnRequestThumbnail(VideoParamType) override { return false; }
    void OnStopThumbnail() override { }
    void SetStreamID(int id) override;
    int GetStreamID() override;
    int SetRetransmit(bool enable) override;
    virtual void SetAspectRatio(bool keep);
    int Start(ScreenParamType* param, LayoutActionTypeEnum layout) override;
    int Pause() override;
    int Resume() override;
    int Stop(unsigned long timeout) override;
    int ChangeLayout(LayoutActionTypeEnum layout) override;
    int NotifyScreenParamChanged(ScreenParamType param) override;
    int SendVideo(const VideoFrame* frame, unsigned long queue, unsigned long value) override;
    int GetSendVideoQueueUsed() override;
    bool WaitSendVideoQueue(unsigned long most, unsigned long timeoutMs) override;
    int SendAudio(const AudioFrame* frame) override;
    int VolumeNotification(unsigned short volume) override;
    int SendKeyboardLEDStateNotification(KeyboardLEDStateParams params) override;
    int SendPointerNotification(PointerParamType param) override;
    bool IsVideoConnected() override;
    bool IsAudioConnected() override;
    void CloseStream() override;
    int SendThumbnail(unsigned a, unsigned b, unsigned c, unsigned char* data) override;
    int AddSourceToDisplay(const char* a, const char* b, int c, int d, bool e) override;
    int RemoveSourceFromDisplay(const char* a, const char* b) override;
    void SetThumbnailFormat(unsigned a, unsigned b, unsigned c, VIDEO_CODEC_FORMAT codec, const char* d) override;
    const char* GetAttachedFile(int index, int* size) override;
    FileMetaData* GetAttachedFileList(int* count) override;

    bool OnStart(ScreenParamType*, LayoutActionTypeEnum) override { return false; }
    void OnStarted(ScreenParamType*, LayoutActionTypeEnum, bool) override { }
    int OnStop() override { return 0; }
    int OnPause() override { return 0; }
    int OnResume() override { return 0; }
    virtual void OnResolutionChanged(unsigned, unsigned) { }
    bool OnRequestChangeScreenParam(ScreenParamType param) override;
    bool OnRequestMute(bool) override { return false; }
    bool OnRequestFullFrame() override { return false; }
    void OnDisconnect() override { }
    void OnVideoDisconnect() override { }
    void OnAudioDisconnect() override { }
    int OnPointerNotification(PointerParamType) override { return 0; }
    void OnTouchNotification(TouchNotificationParams) override { }
    void OnKeyboardNotification(KeybordNotificationParams) override { }
    void OnKeyboardStringNotification(std::string) override { }
    void OnMouseNotification(MouseNotificationParams) override { }
    int OnABSMouseNotification(int, int) override { return 0; }
    bool OnPeerGenderChanged() override { return false; }

protected:
    void ReleaseInnerStream();

private:
    // A negative inner result is copied with the inner error state; any
    // other result records 0.
    int RuleR(int result);
    // No inner stream.
    int RuleE();
    bool IsUnified() const;

    std::atomic<SendScreenStreamBase*> m_inner{nullptr};
};

} // namespace Reflexon2
