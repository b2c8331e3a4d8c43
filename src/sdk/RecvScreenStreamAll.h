/*
 * Declares the receiving stream facade: its stream operations go to an owned inner native stream,
 * while its peer-event callbacks are answered inline with fixed values.
 */
#pragma once

#include "common/reflexon2/RemoteRecvScreenStreamBase.h"

#include <atomic>

namespace Reflexon2
{

class MyRecvScreenStreamToV2;
class SendScreenStreamBase;

// The receiving stream facade. Only the native generation has receiving
// streams: on the others it stays empty and its operations fail or answer
// neutrally.
class RecvScreenStreamAll : public RemoteRecvScreenStreamBase
{
public:
    RecvScreenStreamAll();
    // Deletes the inner stream through ReleaseInnerStream.
    ~RecvScreenStreamAll() override;

    // As the send-stream facade's; creates an inner stream only for type 30.
    int InstantiateScreenStream(ProtocolTypeEnum type);
    // The returned pointer stays owned by the facade and becomes invalid once the inner stream is
    // replaced or released.
    ScreenStreamBase* InnerStream() const;

    // Each of these loads the inner stream once and forwards to it when present.
    int Start(ScreenParamType* param) override;
    int RequestChangeScreenParam(ScreenParamType param) override;
    int RequestMute(bool mute) override;
    int RequestFullFrame(unsigned long timeout) override;
    int GetRecvVideoQueueUsed() override;
    bool IsReadyToRecvVideo(unsigned long timeoutMs) override;
    int RecvVideo(VideoFrame* frame, unsigned long timeoutMs) override;
    int GetRecvAudioQueueUsed() override;
    void SetRecvAudioQueueSize(unsigned long size) override;
    bool IsReadyToRecvAudio(unsigned long timeoutMs) override;
    int RecvAudio(AudioFrame* frame, unsigned long timeoutMs) override;
    bool IsReadyToRecv(unsigned long timeoutMs) override;
    int SendTouchNotification(TouchNotificationParams params) override;
    int SendKeyboardNotification(KeybordNotificationParams params) override;
    int SendKeyboardStringNotification(std::string text) override;
    int SendMouseNotification(MouseNotificationParams params) override;
    int SendABSMouseNotification(int x, int y) override;
    void SetStreamID(int id) override;
    int GetStreamID() override;
    int Pause() override;
    int Resume() override;
    int Stop(unsigned long timeout) override;
    bool IsVideoConnected() override;
    bool IsAudioConnected() override;
    int SendPointerNotification(PointerParamType param) override;
    void CloseStream() override;
    // Not an override; every call records not implemented.
    virtual int ChangeGenderToSendScreenStream(SendScreenStreamBase* stream);

    // These callbacks never reach the inner stream. Start, layout and gender-change requests are
    // accepted with true, integer callbacks return 0, and the rest do nothing.
    bool OnStart(ScreenParamType*, LayoutActionTypeEnum) override { return true; }
    int OnSetRetransmit(bool) override { return 0; }
    bool OnChangeLayout(LayoutActionTypeEnum) override { return true; }
    bool OnPeerGenderChanged() override { return true; }
    void OnScreenParamChanged(ScreenParamType) override { }
    int OnVolumeNotification(unsigned short) override { return 0; }
    void OnKeyboardLEDStateNotification(KeyboardLEDStateParams) override { }
    int OnStop() override { return 0; }
    int OnPause() override { return 0; }
    int OnResume() override { return 0; }
    void OnDisconnect() override { }
    void OnVideoDisconnect() override { }
    void OnAudioDisconnect() override { }
    int OnPointerNotification(PointerParamType) override { return 0; }

protected:
    // For a subclass's destructor, as the send-stream facade's.
    void ReleaseInnerStream();

private:
    // Turns an inner stream's result into the facade's: a negative one carries the inner error
    // details, and any other becomes a recorded success.
    int RuleR(int result);
    // Records init failure, the answer for calls made while no inner stream exists.
    int RuleE();

    // The native receive stream (owned); null before a native OpenStream.
    std::atomic<MyRecvScreenStreamToV2*> m_inner{nullptr};
};

} // namespace Reflexon2
