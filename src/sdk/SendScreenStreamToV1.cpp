/*
 * Sends a screen to a receiver of the legacy generation. The client's command channel negotiates
 * image play and the frame buffer, m_ib carries video frames, and m_audio carries sound.
 * SetReflexon2ClientToV1 must come first; without a client, Start, SendVideo and ChangeFrameBuffer
 * record kInitFailed. Start and ConferenceStart take m_startLock without waiting, and StartImp
 * negotiates under m_stateLock before publishing m_param, m_layout, the offsets and m_started.
 * SendVideo and SendAudio work from a copy of m_param, teardown goes through StopSequence, and
 * ArmLoss with ClaimLoss makes each channel loss report once.
 */
#include "sdk/SendScreenStreamToV1.h"

#include "mirroring/VideoFrame.h"
#include "mirroring/AudioFrame.h"
#include "sdk/MyAudioProto.h"
#include "sdk/MyIBSender.h"
#include "sdk/SdkResult.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

namespace Reflexon2
{

namespace
{
// Layout value meaning the whole screen; 1 to 4 select a quarter.
constexpr int kFullScreen = 128;
constexpr int kRetransmitMessageId = 0x1000001;
constexpr unsigned short kAudioPort = 1688;

// The frame area of a layout: the whole frame buffer, or a quarter of it
// rounded down to whole 16-pixel blocks.
void FrameArea(const CmdClient::DeviceCapType& cap, int layout, int& w, int& h)
{
    if (layout == kFullScreen) {
        w = cap.w;
        h = cap.h;
    } else {
        // Halving and then clearing the low four bits rounds down to a multiple of 16: a 1366-wide
        // buffer gives 683, then 672.
        w = (cap.w / 2) & ~15;
        h = (cap.h / 2) & ~15;
    }
}
} // namespace

constexpr unsigned short SendScreenStreamToV1::kImagePorts[];

SendScreenStreamToV1::SendScreenStreamToV1()
    : m_ib(std::make_unique<MyIBSender>(this)), m_audio(std::make_unique<MyAudioProto>(this))
{
    SetGenderType(STREAM_GENDER_SEND);
    m_param.bAudio = true;
    m_param.bVideo = true;
}

SendScreenStreamToV1::~SendScreenStreamToV1()
{
    DetachChannels();
    m_audio.reset();
    m_ib.reset();
}

void SendScreenStreamToV1::DetachChannels()
{
    m_audio->Detach();
    m_ib->Detach();
}

// Marks a channel as freshly opened so that its next loss may be reported; it is called after each
// successful open or reopen.
void SendScreenStreamToV1::ArmLoss(bool& armed)
{
    std::lock_guard<std::mutex> lock(m_lossLock);
    armed = true;
}

// Returns true at most once per arming and disarms the flag, so two threads noticing the same loss
// report it only once.
bool SendScreenStreamToV1::ClaimLoss(bool& armed, bool stillConnected)
{
    std::lock_guard<std::mutex> lock(m_lossLock);
    // A channel opened again meanwhile is not lost.
    if (!armed || stillConnected)
        return false;
    armed = false;
    return true;
}

void SendScreenStreamToV1::ReportVideoLoss()
{
    // Last: the owner may destroy this stream from its report.
    if (ClaimLoss(m_videoLossArmed, m_ib->IsConnected()))
        OnVideoDisconnect();
}

void SendScreenStreamToV1::ReportAudioLoss()
{
    if (ClaimLoss(m_audioLossArmed, m_audio->IsConnected()))
        OnAudioDisconnect();
}

void SendScreenStreamToV1::SetLogger(Logger* logger)
{
    KSErrorHandler::SetLogger(logger);
    m_ib->SetLogger(GetLogger());
    m_audio->SetLogger(GetLogger());
}

void SendScreenStreamToV1::SetReflexon2ClientToV1(Reflexon2ClientToV1* client)
{
    m_client = client;
}

void SendScreenStreamToV1::SetEncryptionMode(RFX1EncryptionMode mode)
{
    m_ib->SetEncryptionMode(mode);
}

RFX1EncryptionMode SendScreenStreamToV1::GetEncryptionMode() const
{
    return m_ib->GetEncryptionMode();
}

void SendScreenStreamToV1::SetAspectRatio(bool keep)
{
    SDK_LOG(LOGLEVEL_INFO, "SetAspectRatio %d", keep ? 1 : 0);
    m_keepAspect = keep;
}

int SendScreenStreamToV1::NotImplemented(const char* name)
{
    return SDK_RECORD(sdkerr::kNotImplemented, name, "");
}

// The try-lock makes a second Start, ConferenceStart or Stop running at the same time fail at once
// with kBusy instead of waiting.
int SendScreenStreamToV1::Start(ScreenParamType* param, LayoutActionTypeEnum layout)
{
    if (!param)
        return SDK_RECORD(sdkerr::kNullParam, "", "");
    SDK_LOG(LOGLEVEL_INFO, "Start %d %d %d", param->VideoParam.usWidth, param->VideoParam.usHeight,
            static_cast<int>(layout));
    std::unique_lock<std::mutex> lock(m_startLock, std::try_to_lock);
    if (!lock.owns_lock())
        return SDK_RECORD(sdkerr::kBusy, "", "");
    // StartImp may shrink the width and height in *param, so OnStarted sees the sizes actually
    // negotiated.
    const int result = StartImp(param, layout, false);
    lock.unlock();
    if (result < 0)
        return result;
    // Last, with no lock held: the owner may stop, restart or close the stream from it.
    OnStarted(param, layout, true);
    return result;
}

// Differs from Start only in passing conference as true, which skips the NCC and error checks and
// the stop on a layout change.
int SendScreenStreamToV1::ConferenceStart(ScreenParamType* param, LayoutActionTypeEnum layout)
{
    if (!param)
        return SDK_RECORD(sdkerr::kNullParam, "", "");
    SDK_LOG(LOGLEVEL_INFO, "ConferenceStart %d %d %d", param->VideoParam.usWidth, param->VideoParam.usHeight,
            static_cast<int>(layout));
    std::unique_lock<std::mutex> lock(m_startLock, std::try_to_lock);
    if (!lock.owns_lock())
        return SDK_RECORD(sdkerr::kBusy, "", "");
    const int result = StartImp(param, layout, true);
    lock.unlock();
    if (result < 0)
        return result;
    OnStarted(param, layout, true);
    return result;
}

int SendScreenStreamToV1::StartImp(ScreenParamType* param, LayoutActionTypeEnum requested, bool conference)
{
    // m_stateLock keeps StartImp and NotifyScreenParamChanged from changing the state at once;
    // both take it before m_paramLock.
    std::lock_guard<std::mutex> state(m_stateLock);
    SDK_LOG(LOGLEVEL_DEBUG, "StartImp w:%d h:%d layout:%d, formate:%d, cc:%d", param->VideoParam.usWidth,
            param->VideoParam.usHeight, static_cast<int>(requested), static_cast<int>(param->VideoParam.VideoCodec),
            conference ? 1 : 0);
    Reflexon2ClientToV1* client = m_client.load();
    if (!client)
        return SDK_RECORD(sdkerr::kInitFailed, "m_pClient", "");
    CmdClient& cmd = client->Command();
    if (!cmd.IsConnected())
        return SDK_RECORD(sdkerr::kCommandLost, "", "");
    // Layouts 1 to 4 are kept; any other value asks for the whole screen.
    int layout = requested >= 1 && requested <= 4 ? static_cast<int>(requested) : kFullScreen;
    // With forced full screen, an out-of-range layout is capped instead: a requested 0 stays 0 and
    // a requested 200 becomes 128.
    if (cmd.IsForceFullScreen() && !(requested >= 1 && requested <= 4))
        layout = std::min(static_cast<int>(requested), kFullScreen);
    // Fails with -6528324 before any play starts when the receiver cannot decode the requested
    // codec.
    if (!client->CanDevDecode(param->VideoParam.VideoCodec))
        return SDK_RECORD(-6528324, "", "");
    if (!conference) {
        // Outside conferences, a CheckNCC answer of 255 fails with -6528316, and any error the
        // command channel already holds is copied and returned.
        if (cmd.CheckNCC() == 255)
            return SDK_RECORD(-6528316, "", "");
        if (cmd.GetErrorCode() < 0) {
            CopyError(&cmd);
            return GetErrorCode();
        }
        // A new layout first tears down the current play and its channels.
        if (layout != m_layout.load())
            StopSequence();
    }
    if (param->bVideo) {
        // Image play is asked for only when it is not already running; if it is, the layout keeps
        // its computed value.
        if (cmd.GetStatus() != CmdClient::STATUS_IMAGE_PLAY) {
            const unsigned char l = static_cast<unsigned char>(layout);
            if (cmd.IsStartPlayAckImage())
                cmd.StartPlayAckImage(l);
            else
                cmd.StartPlayImage(l);
            const int granted = cmd.GetErrorCode();
            if (granted < 0) {
                // For -6528101 the play is also stopped, and the error is backed up and restored
                // around the stop so that the copied error is the start's.
                if (granted == -6528101) {
                    cmd.BackupError();
                    cmd.StopPlayImage(kFullScreen, true);
                    cmd.RestoreError();
                }
                CopyError(&cmd);
                return GetErrorCode();
            }
            // 0 means the receiver granted no layout; a positive answer replaces the requested
            // one.
            if (granted == 0)
                return SDK_RECORD(sdkerr::kImagePlayRefused, "", "");
            layout = granted;
        }
        // A non-persistent image channel is closed before the frame buffer changes, so the check
        // below opens it again.
        if (!cmd.IsPersistentIB())
            m_ib->CloseConnect();
        ChangeFrameBuffer(*param, static_cast<unsigned char>(layout));
        client->RefreshCapability();
        const CmdClient::DeviceCapType cap = client->Capability();
        int fw, fh;
        FrameArea(cap, layout, fw, fh);
        const int width = param->VideoParam.usWidth;
        const int height = param->VideoParam.usHeight;
        int pw = width, ph = height;
        // A picture larger than the frame area is scaled by its larger ratio: 1280x720 into
        // 960x528 gives ratios 1.333 and 1.364, so the height wins and the picture becomes
        // 938x528.
        if (fw > 0 && fh > 0 && (width > fw || height > fh)) {
            const double rw = static_cast<double>(width) / fw;
            const double rh = static_cast<double>(height) / fh;
            if (rh > rw) {
                pw = static_cast<int>(width / rh);
                ph = fh;
            } else if (rw > rh) {
                pw = fw;
                ph = static_cast<int>(height / rw);
            } else {
                pw = fw;
                ph = fh;
            }
        }
        const in_addr receiver = client->ReceiverAddress();
        // Reconnects when the channel is down or the receiver address changed since the last open;
        // on failure, image play is stopped and the error OpenImageChannel copied is returned.
        if (!m_ib->IsConnected() || m_imageAddress.load() != receiver.s_addr) {
            if (OpenImageChannel(*client) < 0) {
                cmd.StopPlayImage(kFullScreen, false);
                return GetErrorCode();
            }
        }
        // Keeping aspect centres the fitted picture in the layout's area: with a 1920x1080 buffer
        // and a quarter layout the area is 960x540, so 938x528 gets offsets 11 and 6. Without it,
        // the picture fills the frame area at offset 0.
        if (m_keepAspect.load()) {
            const int aw = layout == kFullScreen ? cap.w : cap.w / 2;
            const int ah = layout == kFullScreen ? cap.h : cap.h / 2;
            m_offsetX = (aw - pw) / 2;
            m_offsetY = (ah - ph) / 2;
            param->VideoParam.usWidth = static_cast<unsigned short>(pw);
            param->VideoParam.usHeight = static_cast<unsigned short>(ph);
        } else {
            m_offsetX = 0;
            m_offsetY = 0;
            param->VideoParam.usWidth = static_cast<unsigned short>(fw);
            param->VideoParam.usHeight = static_cast<unsigned short>(fh);
        }
    }
    // Sound goes only with the full screen and the first quarter.
    if (param->bAudio && (layout == 1 || layout == kFullScreen))
        StartAudio(*client, param);
    // The layout and parameters are published before m_started, and m_param is written under
    // m_paramLock because SendVideo and SendAudio copy it.
    m_layout = layout;
    {
        std::lock_guard<std::mutex> lock(m_paramLock);
        m_param = *param;
    }
    m_started = true;
    return SDK_RECORD(0, nullptr, nullptr);
}

int SendScreenStreamToV1::OpenImageChannel(Reflexon2ClientToV1& client)
{
    // The port the receiver announced is appended after the fixed ones.
    std::vector<unsigned short> ports(std::begin(kImagePorts), std::end(kImagePorts));
    ports.push_back(client.Announcement().imagePort);
    const in_addr receiver = client.ReceiverAddress();
    if (m_ib->OpenConnect(receiver, ports) < 0) {
        CopyError(m_ib.get());
        return GetErrorCode();
    }
    ArmLoss(m_videoLossArmed);
    // When the command channel asks for a key, a 32-byte block follows at once: the 8 bytes of
    // SenderId, 4 bytes of the receiver key, then zeros. The send result is ignored, and
    // MSG_NOSIGNAL keeps a closed socket from raising SIGPIPE.
    if (client.Command().IsGetKey()) {
        char block[32] = {0};
        std::memcpy(block, "SenderId", 8);
        const std::string key = client.ReceiverKey();
        std::memcpy(block + 8, key.data(), 4);
        (void)::send(m_ib->GetSocket(), block, sizeof block, MSG_NOSIGNAL);
    }
    // Remembered so that a later start reopens the channel only when the receiver address changes.
    m_imageAddress = receiver.s_addr;
    return SDK_RECORD(0, nullptr, nullptr);
}

void SendScreenStreamToV1::StartAudio(Reflexon2ClientToV1& client, ScreenParamType* param)
{
    std::lock_guard<std::mutex> audio(m_audioLock);
    const AudioParamType& a = param->AudioParam;
    // For example, 2 channels at 48000 Hz and 16 bits give 2*48000*16/8 = 192000 bytes per second.
    m_audioBytesPerSecond = static_cast<unsigned int>(a.nChannels * a.nSampleRate * a.nBitsPerSample / 8);
    char host[INET_ADDRSTRLEN] = {0};
    const in_addr receiver = client.ReceiverAddress();
    inet_ntop(AF_INET, &receiver, host, sizeof host);
    // Without sound the play still goes on.
    if (m_audio->Init(-1, host, kAudioPort, static_cast<unsigned long>(a.nSampleRate), static_cast<int>(a.nChannels),
                      static_cast<int>(a.nBitsPerSample)) < 0)
        param->bAudio = false;
    else
        ArmLoss(m_audioLossArmed);
}

// Does nothing and records 0 when the receiver cannot change its frame buffer; otherwise the
// command channel's error after SetFrameBuffer is copied and returned.
int SendScreenStreamToV1::ChangeFrameBuffer(const ScreenParamType& param, unsigned char layout)
{
    SDK_LOG(LOGLEVEL_INFO, "ChangeFrameBuffer w:%d h:%d l:%d", param.VideoParam.usWidth, param.VideoParam.usHeight,
            layout);
    Reflexon2ClientToV1* client = m_client.load();
    if (!client)
        return SDK_RECORD(sdkerr::kInitFailed, "m_pClient", "");
    CmdClient& cmd = client->Command();
    if (!cmd.IsFrameBufferChangeable())
        return SDK_RECORD(0, nullptr, nullptr);
    const bool scale = cmd.IsHardwareScaler();
    const CmdClient::DeviceCapType cap = client->Capability();
    int width, height;
    unsigned char abpp, cs, cd;
    unsigned short aw = 0, ah = 0;
    const int codec = static_cast<int>(param.VideoParam.VideoCodec);
    // Full screen takes its size from CalcSetFbSize with no padding and passes the picture size as
    // aw and ah; codec values 4, 7 and 8 force cs to 2, and the codec itself goes as cd.
    if (layout == kFullScreen) {
        CalcSetFbSize(cap, param.VideoParam.usWidth, param.VideoParam.usHeight, 0, 0, width, height);
        abpp = cap.abpp;
        cs = (codec == 4 || codec == 7 || codec == 8) ? 2 : cap.cs;
        cd = static_cast<unsigned char>(codec);
        aw = param.VideoParam.usWidth;
        ah = param.VideoParam.usHeight;
    } else {
        // A quarter layout uses the receiver's iw x ih, or its w x h when either of those is
        // larger, with fixed values 32, 2 and 0 and no picture size.
        width = cap.iw;
        height = cap.ih;
        if (cap.w && cap.h && (cap.h > cap.ih || cap.w > cap.iw)) {
            width = cap.w;
            height = cap.h;
        }
        abpp = 32;
        cs = 2;
        cd = 0;
    }
    unsigned short w = static_cast<unsigned short>(width);
    unsigned short h = static_cast<unsigned short>(height);
    cmd.SetFrameBuffer(w, h, abpp, cs, scale, cd, aw, ah, 0);
    CopyError(&cmd);
    return GetErrorCode();
}

// ow and oh pad each side, so the size checked is aw+2*ow by ah+2*oh. A size larger than iw x ih,
// or one that is not positive, falls back to iw x ih. A padded size, or any size when aspect is
// not kept, is used as it is.
void SendScreenStreamToV1::CalcSetFbSize(const CmdClient::DeviceCapType& cap, int aw, int ah, int ow, int oh, int& w,
                                         int& h)
{
    SDK_LOG(LOGLEVEL_INFO, "CalcSetFbSize aw:%d ah:%d ow:%d oh:%d", aw, ah, ow, oh);
    const int width = aw + 2 * ow;
    const int height = ah + 2 * oh;
    const int iw = cap.iw;
    const int ih = cap.ih;
    if (width > iw || height > ih || width <= 0 || height <= 0) {
        w = iw;
        h = ih;
    } else if (ow > 0 || oh > 0 || !m_keepAspect.load()) {
        w = width;
        h = height;
    } else {
        // Grow the requested size to the receiver's aspect ratio.
        const double rw = static_cast<double>(iw) / width;
        const double rh = static_cast<double>(ih) / height;
        w = width;
        h = height;
        // For example, 1280x960 on a 1920x1080 receiver gives ratios 1.5 and 1.125, so the width
        // grows to 1920/1.125 = 1706 and the size becomes 1706x960.
        if (rw > rh)
            w = static_cast<int>(iw / rh);
        else if (rh > rw)
            h = static_cast<int>(ih / rw);
    }
}

void SendScreenStreamToV1::StopImp(unsigned long)
{
    StopSequence();
}

void SendScreenStreamToV1::StopSequence()
{
    // Cleared first, so frames arriving during the teardown get kFrameBeforeStart.
    m_started = false;
    m_audio->CloseConnect();
    if (Reflexon2ClientToV1* client = m_client.load()) {
        client->Command().StopPlayImage(kFullScreen, false);
        // A persistent image channel stays open across stops, and the next start reuses it while
        // the receiver address is unchanged.
        if (!client->Command().IsPersistentIB())
            m_ib->CloseConnect();
    }
    // Clearing both flags makes SendVideo record 0 and SendAudio skip until the next start.
    std::lock_guard<std::mutex> lock(m_paramLock);
    m_param.bAudio = false;
    m_param.bVideo = false;
}

int SendScreenStreamToV1::Stop(unsigned long)
{
    // Fails with kBusy while a start holds m_startLock; the timeout is not used, and every other
    // path returns 0.
    std::unique_lock<std::mutex> lock(m_startLock, std::try_to_lock);
    if (!lock.owns_lock())
        return SDK_RECORD(sdkerr::kBusy, "", "");
    if (!m_client.load()) {
        SDK_LOG(LOGLEVEL_NOTICE, "StopSend NULL m_pClient");
        return 0;
    }
    StopSequence();
    return 0;
}

int SendScreenStreamToV1::SendVideo(const VideoFrame* frame, unsigned long queue, unsigned long value)
{
    if (!m_client.load())
        return SDK_RECORD(sdkerr::kInitFailed, "m_pClient", "");
    if (!frame)
        return SDK_RECORD(sdkerr::kNullParam, "", "");
    // A lost image channel returns its own error, or kCommandLost when it holds none.
    if (!m_ib->IsConnected()) {
        CopyError(m_ib.get());
        return GetErrorCode() < 0 ? GetErrorCode() : SDK_RECORD(sdkerr::kCommandLost, "", "");
    }
    ScreenParamType param;
    {
        std::lock_guard<std::mutex> lock(m_paramLock);
        param = m_param;
    }
    // With video off, frames are dropped and 0 is recorded before the started check.
    if (!param.bVideo)
        return SDK_RECORD(0, nullptr, nullptr);
    if (!m_started.load())
        return SDK_RECORD(sdkerr::kFrameBeforeStart, "", "");
    // A frame must fit the negotiated size and use the negotiated codec: after a start fitted to
    // 938x528, a 1280-wide frame fails with kFrameMismatch.
    if (frame->GetWidth() > param.VideoParam.usWidth || frame->GetHeight() > param.VideoParam.usHeight ||
        frame->GetCodecFormat() != param.VideoParam.VideoCodec)
        return SDK_RECORD(sdkerr::kFrameMismatch, "", "");
    // The queue size is passed to the channel only when it changes.
    if (queue != m_queueSize.load()) {
        m_queueSize = queue;
        m_ib->SetIbQueueSize(static_cast<int>(queue));
    }
    int x = m_offsetX.load();
    int y = m_offsetY.load();
    // Only JPEG frames add their own position to the centring offset.
    if (frame->GetCodecFormat() == VIDEO_CODEC_JPEG) {
        x += static_cast<int>(frame->GetX());
        y += static_cast<int>(frame->GetY());
    }
    const CmdClient::DeviceCapType cap = m_client.load()->Capability();
    const int result = m_ib->SendImageData(frame->PeekData(), static_cast<int>(frame->GetDataSize()), x, y,
                                           static_cast<int>(frame->GetWidth()), static_cast<int>(frame->GetHeight()),
                                           static_cast<unsigned char>(frame->GetCodecFormat()), cap.w, cap.h,
                                           static_cast<unsigned char>(m_layout.load()), static_cast<int>(value));
    if (result < 0) {
        CopyError(m_ib.get());
        return GetErrorCode();
    }
    return RecordResult(result, nullptr, nullptr, __LINE__, __FILE__);
}

int SendScreenStreamToV1::GetSendVideoQueueUsed()
{
    if (!m_client.load())
        return SDK_RECORD(sdkerr::kInitFailed, "m_pClient", "");
    if (!m_ib->IsConnected()) {
        CopyError(m_ib.get());
        return GetErrorCode();
    }
    return static_cast<int>(m_ib->GetSendVideoQueueUsed());
}

bool SendScreenStreamToV1::WaitSendVideoQueue(unsigned long most, unsigned long timeoutMs)
{
    if (!m_client.load() || !m_ib->IsConnected())
        return false;
    return m_ib->WaitSendVideoQueue(most, timeoutMs);
}

int SendScreenStreamToV1::SendAudio(const AudioFrame* frame)
{
    bool audioOn;
    {
        std::lock_guard<std::mutex> lock(m_paramLock);
        audioOn = m_param.bAudio;
    }
    // Chunks are dropped silently when there is no frame, audio is off or the channel is down; the
    // call always records 0.
    if (frame && audioOn && m_audio->IsConnected()) {
        const int sent = m_audio->SendAudioChunk(frame->GetDataSize(), frame->GetData(), frame->GetTimestamp());
        // A dropped chunk (flow control) is no reason to reconnect.
        if (sent < 0) {
            // After a failed send, the channel is reinitialised under m_audioLock and armed again
            // for loss reports when that succeeds.
            std::lock_guard<std::mutex> audio(m_audioLock);
            if (m_audio->ReInit() >= 0)
                ArmLoss(m_audioLossArmed);
        }
    }
    return SDK_RECORD(0, nullptr, nullptr);
}

int SendScreenStreamToV1::NotifyScreenParamChanged(ScreenParamType param)
{
    {
        std::lock_guard<std::mutex> state(m_stateLock);
        std::lock_guard<std::mutex> lock(m_paramLock);
        // The same codec and size leave the stream running and record 0.
        if (param.VideoParam.VideoCodec == m_param.VideoParam.VideoCodec &&
            param.VideoParam.usWidth == m_param.VideoParam.usWidth &&
            param.VideoParam.usHeight == m_param.VideoParam.usHeight)
            return SDK_RECORD(0, nullptr, nullptr);
        // Otherwise the stream is marked stopped with both media off, then restarted through Start
        // with the current layout, which can still fail with kBusy.
        m_started = false;
        m_param.bAudio = false;
        m_param.bVideo = false;
    }
    m_audio->CloseConnect();
    return Start(&param, static_cast<LayoutActionTypeEnum>(m_layout.load()));
}

int SendScreenStreamToV1::SetRetransmit(bool enable)
{
    if (Reflexon2ClientToV1* client = m_client.load()) {
        const char* text = enable ? "BS_ENABLE" : "BS_DISABLE";
        // The length excludes the terminating zero; without a client nothing is sent, and 0 is
        // still recorded.
        client->ForwardMessage(kRetransmitMessageId, std::strlen(text), text);
    }
    return SDK_RECORD(0, nullptr, nullptr);
}

bool SendScreenStreamToV1::IsVideoConnected()
{
    return m_ib->IsConnected();
}

bool SendScreenStreamToV1::IsAudioConnected()
{
    return m_audio->IsConnected();
}

void SendScreenStreamToV1::CloseStream()
{
    if (Reflexon2ClientToV1* client = m_client.load())
        client->UnbindStream(this);
    m_ib->CloseConnect();
    m_audio->CloseConnect();
}

int SendScreenStreamToV1::ChangeLayout(LayoutActionTypeEnum)
{
    // Each operation the legacy generation lacks records kNotImplemented with its own name.
    return NotImplemented("ScreenStreamToV1::ChangeLayout()");
}

int SendScreenStreamToV1::Pause()
{
    return NotImplemented("ScreenStreamToV1::Pause()");
}

int SendScreenStreamToV1::Resume()
{
    return NotImplemented("ScreenStreamToV1::Resume()");
}

int SendScreenStreamToV1::VolumeNotification(unsigned short)
{
    return NotImplemented("ScreenStreamToV1::VolumeNotification()");
}

int SendScreenStreamToV1::SendPointerNotification(PointerParamType)
{
    return NotImplemented("ScreenStreamToV1::SendPointerNotification()");
}

int SendScreenStreamToV1::SendKeyboardLEDStateNotification(KeyboardLEDStateParams)
{
    // Unlike the calls above, this one succeeds silently without recording anything.
    return 0;
}

// Default handlers: every request is refused with false, and every notice is ignored or answered
// with 0.
bool SendScreenStreamToV1::OnStart(ScreenParamType*, LayoutActionTypeEnum)
{
    return false;
}

bool SendScreenStreamToV1::OnRequestFullFrame()
{
    return false;
}

bool SendScreenStreamToV1::OnRequestChangeScreenParam(ScreenParamType)
{
    return false;
}

bool SendScreenStreamToV1::OnPeerGenderChanged()
{
    return false;
}

int SendScreenStreamToV1::OnStop()
{
    return 0;
}
int SendScreenStreamToV1::OnPause()
{
    return 0;
}
int SendScreenStreamToV1::OnResume()
{
    return 0;
}
void SendScreenStreamToV1::OnDisconnect()
{
}
void SendScreenStreamToV1::OnVideoDisconnect()
{
}
void SendScreenStreamToV1::OnAudioDisconnect()
{
}
int SendScreenStreamToV1::OnPointerNotification(PointerParamType)
{
    return 0;
}
void SendScreenStreamToV1::OnTouchNotification(TouchNotificationParams)
{
}
void SendScreenStreamToV1::OnKeyboardNotification(KeybordNotificationParams)
{
}
void SendScreenStreamToV1::OnKeyboardStringNotification(std::string)
{
}
void SendScreenStreamToV1::OnMouseNotification(MouseNotificationParams)
{
}
int SendScreenStreamToV1::OnABSMouseNotification(int, int)
{
    return 0;
}

} // namespace Reflexon2
