#pragma once

#include "common/reflexon2/RemoteSendScreenStreamBase.h"
#include "sdk/Reflexon2ClientToV1.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace Reflexon2
{

class MyAudioProto;
class MyIBSender;

// The sending stream of a first-generation receiver: asks the receiver to
// start image play in a layout, negotiates its frame buffer, opens the
// image-block channel (with the receiver key block) and the audio channel on
// 1688, fits the picture into the receiver's frame area and hands every
// encoded frame to the image-block sender (enciphered as agreed at login)
// and every audio frame to the audio sender. Bound to its client adaptor by
// OpenStream.
//
// A channel that closes by itself is reported once per opening, to
// OnVideoDisconnect or OnAudioDisconnect, on that channel's close thread with
// no lock held and as the last thing that thread does with the stream: the
// owner may close and destroy the stream from the report.
class SendScreenStreamToV1 : public virtual SendScreenStreamBase, public virtual RemoteSendScreenStreamBase
{
public:
    // Image channel ports before the one the receiver announces.
    static constexpr unsigned short kImagePorts[] = {515, 8080};

    SendScreenStreamToV1();
    ~SendScreenStreamToV1() override;

    void SetLogger(Logger* logger) override;
    void SetReflexon2ClientToV1(Reflexon2ClientToV1* client);
    void SetEncryptionMode(RFX1EncryptionMode mode);
    virtual void SetAspectRatio(bool keep);
    // A start the receiver asked for (its image play already runs).
    virtual int ConferenceStart(ScreenParamType* param, LayoutActionTypeEnum layout);

    int SetRetransmit(bool enable) override;
    int Start(ScreenParamType* param, LayoutActionTypeEnum layout) override;
    int ChangeLayout(LayoutActionTypeEnum layout) override;
    int NotifyScreenParamChanged(ScreenParamType param) override;
    int VolumeNotification(unsigned short volume) override;
    int SendVideo(const VideoFrame* frame, unsigned long queue, unsigned long value) override;
    int GetSendVideoQueueUsed() override;
    bool WaitSendVideoQueue(unsigned long most, unsigned long timeoutMs) override;
    int SendAudio(const AudioFrame* frame) override;
    int Stop(unsigned long timeout) override;
    int Pause() override;
    int Resume() override;
    bool IsVideoConnected() override;
    bool IsAudioConnected() override;
    int SendPointerNotification(PointerParamType param) override;
    void CloseStream() override;
    int SendKeyboardLEDStateNotification(KeyboardLEDStateParams params) override;

    bool OnStart(ScreenParamType* param, LayoutActionTypeEnum layout) override;
    bool OnRequestFullFrame() override;
    bool OnRequestChangeScreenParam(ScreenParamType param) override;
    bool OnPeerGenderChanged() override;
    int OnStop() override;
    int OnPause() override;
    int OnResume() override;
    void OnDisconnect() override;
    void OnVideoDisconnect() override;
    void OnAudioDisconnect() override;
    int OnPointerNotification(PointerParamType param) override;
    void OnTouchNotification(TouchNotificationParams params) override;
    void OnKeyboardNotification(KeybordNotificationParams params) override;
    void OnKeyboardStringNotification(std::string text) override;
    void OnMouseNotification(MouseNotificationParams params) override;
    int OnABSMouseNotification(int x, int y) override;

    // The stop sequence without the start lock.
    void StopImp(unsigned long timeout);

    // From the senders' close threads, once their connection is closed.
    void ReportVideoLoss();
    void ReportAudioLoss();

    // Test view of the running play.
    int OffsetX() const { return m_offsetX.load(); }
    int OffsetY() const { return m_offsetY.load(); }
    RFX1EncryptionMode GetEncryptionMode() const;

protected:
    // Ends the senders' threads; the most-derived destructor calls it first,
    // so no close thread reports to a part that is already destroyed.
    void DetachChannels();

private:
    int StartImp(ScreenParamType* param, LayoutActionTypeEnum layout, bool conference);
    void StopSequence();
    int OpenImageChannel(Reflexon2ClientToV1& client);
    int ChangeFrameBuffer(const ScreenParamType& param, unsigned char layout);
    void CalcSetFbSize(const CmdClient::DeviceCapType& cap, int aw, int ah, int ow, int oh, int& w, int& h);
    void StartAudio(Reflexon2ClientToV1& client, ScreenParamType* param);
    // Arms a channel's loss report after it was opened.
    void ArmLoss(bool& armed);
    // True for the one report of an armed channel that is down.
    bool ClaimLoss(bool& armed, bool stillConnected);
    int NotImplemented(const char* name);

    std::atomic<Reflexon2ClientToV1*> m_client{nullptr};
    std::unique_ptr<MyIBSender> m_ib;
    std::unique_ptr<MyAudioProto> m_audio;
    // Held while the audio sender is (re)initialised.
    std::mutex m_audioLock;
    std::mutex m_lossLock;
    bool m_videoLossArmed = false; // guarded by m_lossLock
    bool m_audioLossArmed = false; // guarded by m_lossLock
    std::atomic<unsigned int> m_audioBytesPerSecond{0};
    std::atomic<in_addr_t> m_imageAddress{0};
    std::atomic<int> m_layout{0};
    std::mutex m_paramLock;
    ScreenParamType m_param;
    std::atomic<int> m_offsetX{0};
    std::atomic<int> m_offsetY{0};
    std::atomic<bool> m_started{false};
    std::atomic<unsigned long> m_queueSize{0};
    std::atomic<bool> m_keepAspect{true};
    std::mutex m_stateLock;
    std::mutex m_startLock;
};

} // namespace Reflexon2
