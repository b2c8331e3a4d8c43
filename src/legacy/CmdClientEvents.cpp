/*
 * Reads incoming event bodies from the command socket, turns them into typed handler calls, and
 * sends acknowledgements. On the network thread, each Recv*Data reader pulls either a fixed-size
 * body or a head whose length field sizes the rest. On the dispatcher thread, each On*Impl wrapper
 * splits a body at fixed offsets and calls the matching On* handler. The default handlers log the
 * event and, under m_clientRequestLock, update m_status or queue m_ackExtra. HandleRetVal turns a
 * code and a value into an ack frame, and the Is* predicates derive features from V() and the
 * m_fbf1..m_fbf3 flag bytes.
 */
#include "legacy/CmdClient.h"
#include "legacy/LegacyLog.h"

#include "common/ByteOrder.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace
{

// Path bytes a stop-video event can hold after its 3-byte head.
constexpr size_t kStopVideoPathBytes = 256;

} // namespace

// --- event readers (network thread) -------------------------------------------

int CmdClient::Recv1ByteData(std::string& payload)
{
    // A positive result means the byte arrived, so payload[0] is read only in that case; zero or
    // negative results are passed back unchanged.
    const int r = RecvExact(payload, 1);
    if (r > 0)
        PLOG(LOGLEVEL_DEBUG, "Recv1ByteData 0x%02X", static_cast<unsigned char>(payload[0]));
    return r;
}

int CmdClient::Recv7BytesData(std::string& payload)
{
    return RecvExact(payload, 7);
}

int CmdClient::Recv15ByteData(std::string& payload)
{
    PLOG(LOGLEVEL_DEBUG, "Recv15ByteData");
    return RecvExact(payload, 15);
}

int CmdClient::Recv19BytesData(std::string& payload)
{
    return RecvExact(payload, 19);
}

int CmdClient::Recv80BytesData(std::string& payload)
{
    return RecvExact(payload, 80);
}

int CmdClient::RecvChangeValueData(std::string& payload)
{
    PLOG(LOGLEVEL_DEBUG, "RecvChangeValueData");
    return RecvExact(payload, 64);
}

int CmdClient::RecvStopVideoData(std::string& payload)
{
    PLOG(LOGLEVEL_DEBUG, "RecvStopVideoData");
    std::string head;
    // The body arrives in two reads of 3 and 260 bytes, so it is 263 bytes long. OnStopVideoImpl
    // reads the path from bytes 3..258 and four extra bytes from offset 259.
    int r = RecvExact(head, 3);
    if (r <= 0)
        return r;
    std::string rest;
    if ((r = RecvExact(rest, 260)) <= 0)
        return r;
    payload = head + rest;
    return 1;
}

int CmdClient::RecvForwardMessageData(std::string& payload)
{
    std::string head;
    int r = RecvExact(head, 32);
    if (r <= 0)
        return r;
    // Bytes 4..7 of the 32-byte head give the length of the data that follows. Joining the head
    // and the data keeps the data at offset 32, which is where OnForwardMessageImpl looks for it.
    const unsigned long length = readGu32(&head[4]);
    std::string data;
    if ((r = RecvExact(data, length)) <= 0)
        return r;
    payload = head + data;
    return 1;
}

int CmdClient::RecvStringInputData(std::string& payload)
{
    std::string head;
    int r = RecvExact(head, 16);
    if (r <= 0)
        return r;
    // The length is a 16-bit field in bytes 2..3, so at most 65535 bytes follow the 16-byte head.
    const unsigned long length = readGu16(&head[2]);
    std::string data;
    if ((r = RecvExact(data, length)) <= 0)
        return r;
    payload = head + data;
    return 1;
}

// --- handler wrappers (dispatcher thread) --------------------------------------

int CmdClient::OnRefreshScreenImpl(void* body)
{
    return OnRefreshScreen(static_cast<char*>(body));
}

int CmdClient::OnLoginImpl(void* body)
{
    // The login text occupies bytes 52..79. strnlen stops at the first zero or after 28 bytes, so
    // a field that fills all 28 bytes still gives a bounded string.
    const char* text = static_cast<const char*>(body) + 52;
    return OnLogin(std::string(text, strnlen(text, 80 - 52)).c_str());
}

int CmdClient::OnStartPlayImageImpl(void* body)
{
    return OnStartPlayImage(static_cast<unsigned char*>(body));
}

int CmdClient::OnStopPlayImageImpl(void* body)
{
    return OnStopPlayImage(static_cast<unsigned char*>(body));
}

int CmdClient::OnPausePlayImageImpl(void* body)
{
    return OnPausePlayImage(static_cast<unsigned char*>(body));
}

int CmdClient::OnChangeValueImpl(void* body)
{
    PLOG(LOGLEVEL_DEBUG, "OnChangeValueImpl");
    const char* b = static_cast<const char*>(body);
    // The first 32 bytes are the name and the next 32 are the value, which is the 64-byte size
    // that RecvChangeValueData reads.
    return OnChangeValue(b, b + 32);
}

int CmdClient::OnDeviceNoticeImpl(void* body)
{
    return OnDeviceNotice(static_cast<unsigned char*>(body));
}

int CmdClient::OnStopVideoImpl(void* body)
{
    PLOG(LOGLEVEL_DEBUG, "OnStopVideoImpl");
    char* b = static_cast<char*>(body);
    // The path length is read in reverse byte order from bytes 1..2. It is capped at 256 so the
    // path never runs into the extra bytes at 259. For example, a length of 300 becomes 256, and a
    // zero byte inside the field ends the path earlier.
    size_t length = readGu16_rev(b + 1);
    if (length > kStopVideoPathBytes)
        length = kStopVideoPathBytes;
    const std::string path(b + 3, strnlen(b + 3, length));
    return OnStopVideo(static_cast<unsigned char>(b[0]), path.c_str(), b + 259);
}

int CmdClient::OnForwardMessageImpl(void* body)
{
    char* b = static_cast<char*>(body);
    // The fields are the id at offset 0, the length at 4 and the no-reply flag at 8. The data
    // starts at offset 32.
    const int id = static_cast<int>(readGu32(b));
    const unsigned long length = readGu32(b + 4);
    const unsigned char noReply = static_cast<unsigned char>(b[8]);
    PLOG(LOGLEVEL_INFO, "OnForwardMessageImpl id:%d size:%d dontrep:0x%02X", id, static_cast<int>(length), noReply);
    std::string reply;
    OnForwardMessage(id, length, b + 32, reply);
    // The callback may have reconnected or destroyed the client.
    if (ConnectionThreads::MustLeave())
        return -1;
    // The reply frame is a 16-byte head holding the reply length in its first 4 bytes, followed by
    // the reply. This is the same layout RecvForwardMessageReplyParam parses.
    if (noReply == 0) {
        std::string answer(16, '\0');
        writeGu32(&answer[0], static_cast<unsigned>(reply.size()));
        answer += reply;
        AckCommand(0xC1, "OnForwardMessage", answer);
    }
    // -1 is outside the 0..255 range that HandleRetVal acknowledges, so no generic ack is sent
    // after this handler's own 0xC1 answer.
    return -1;
}

int CmdClient::OnSidebarImpl(void* body)
{
    return OnSidebar(static_cast<unsigned char*>(body));
}

int CmdClient::OnRelayCommandImpl(void* body)
{
    return OnRelayCommand(static_cast<char*>(body));
}

int CmdClient::OnKeyboardCommandImpl(void* body)
{
    return OnKeyboardCommand(static_cast<char*>(body));
}

int CmdClient::OnMouseCommandImpl(void* body)
{
    return OnMouseCommand(static_cast<char*>(body));
}

int CmdClient::OnTouchEventImpl(void* body)
{
    char* b = static_cast<char*>(body);
    // The body holds the id at 0, x at 1..2, y at 3..4 and the state at 5. This matches the
    // SendTouchEvent frame with its one-byte opcode removed and no padding byte.
    OnTouchEvent(static_cast<unsigned char>(b[0]), readGu16(b + 1), readGu16(b + 3), static_cast<unsigned char>(b[5]));
    return -1;
}

int CmdClient::OnStringInputImpl(void* body)
{
    char* b = static_cast<char*>(body);
    // The two 16-bit head fields are decoded and written back in host representation, so
    // OnStringInput can read them directly.
    const unsigned short first = readGu16(b);
    const unsigned short second = readGu16(b + 2);
    std::memcpy(b, &first, 2);
    std::memcpy(b + 2, &second, 2);
    return OnStringInput(b);
}

// --- default event handlers ----------------------------------------------------

int CmdClient::OnRefreshScreen(char*)
{
    PLOG(LOGLEVEL_INFO, "OnRefreshScreen");
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    // HandleRetVal swaps these 14 zero bytes out and appends them to the next ack frame it sends.
    m_ackExtra.assign(14, '\0');
    return 1;
}

int CmdClient::OnLogin(const char* text)
{
    // The text may carry a login code: only its length is logged.
    PLOG(LOGLEVEL_INFO, "OnLogin *** (%d) sock:%d", static_cast<int>(text ? std::strlen(text) : 0), GetSocket());
    // The lock has no work inside it, but taking it waits for any request that is still in
    // progress.
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    return 1;
}

int CmdClient::OnStartPlayImage(unsigned char* param)
{
    PLOG(LOGLEVEL_INFO, "OnStartPlayImage 0x%02X %d", *param, m_status.load());
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    m_status = STATUS_IMAGE_PLAY;
    // The parameter byte itself becomes the return value; HandleRetVal acknowledges values 0..255.
    return *param;
}

int CmdClient::OnStopPlayImage(unsigned char* param)
{
    PLOG(LOGLEVEL_INFO, "OnStopPlayImage 0x%02X %d", *param, m_status.load());
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    // Only the two image states return to idle, so a video state is left alone.
    if (m_status == STATUS_IMAGE_PLAY || m_status == STATUS_IMAGE_PAUSED)
        m_status = STATUS_IDLE;
    return 1;
}

int CmdClient::OnPausePlayImage(unsigned char* param)
{
    PLOG(LOGLEVEL_INFO, "OnPausePlayImage 0x%02X %d", *param, m_status.load());
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    if (m_status == STATUS_IMAGE_PLAY)
        m_status = STATUS_IMAGE_PAUSED;
    return *param;
}

int CmdClient::OnChangeValue(const char* name, const char* value)
{
    PLOG(LOGLEVEL_INFO, "OnChangeValue %s %s", Hex32(name).c_str(), Hex32(value).c_str());
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    return 1;
}

int CmdClient::OnDeviceNotice(unsigned char* notice)
{
    PLOG(LOGLEVEL_INFO, "OnDeviceNotice 0x%02X", *notice);
    // Only notice byte 0xB6 sets the flag. The flag is set before SignalPreBuf, so a waiter woken
    // by the signal already sees it.
    if (*notice == 0xB6) {
        m_preBufDone = true;
        SignalPreBuf();
    }
    return 1;
}

int CmdClient::OnStopVideo(unsigned char param, const char* path, char* extra)
{
    const auto* e = reinterpret_cast<const unsigned char*>(extra);
    PLOG(LOGLEVEL_INFO, "OnStopVideo 0x%02X %s 0x%02X 0x%02X 0x%02X 0x%02X", param, path, e[0], e[1], e[2], e[3]);
    {
        std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
        if (m_status == STATUS_VIDEO_PLAY || m_status == STATUS_VIDEO_PAUSED)
            m_status = STATUS_IDLE;
    }
    // The signal wakes any pre-buffer waiter so that its thread can finish before
    // JoinPreBufThreads waits on it.
    SignalPreBuf();
    // Outside the request lock: the wait thread may end with a sound toggle
    // that needs it.
    JoinPreBufThreads();
    return 1;
}

int CmdClient::OnRelayCommand(char*)
{
    PLOG(LOGLEVEL_INFO, "OnRelayCommand");
    return -1;
}

int CmdClient::OnKeyboardCommand(char*)
{
    PLOG(LOGLEVEL_INFO, "OnKeyboardCommand");
    return -1;
}

int CmdClient::OnMouseCommand(char*)
{
    PLOG(LOGLEVEL_INFO, "OnMouseCommand");
    return -1;
}

void CmdClient::OnTouchEvent(unsigned char id, unsigned short x, unsigned short y, unsigned char state)
{
    PLOG(LOGLEVEL_INFO, "OnTouchEvent id:%d x:%d y:%d state:0x%02X", id, x, y, state);
}

int CmdClient::OnStringInput(char*)
{
    PLOG(LOGLEVEL_INFO, "OnStringInput");
    return -1;
}

void CmdClient::OnForwardMessage(int id, unsigned long length, const char*, std::string& reply)
{
    PLOG(LOGLEVEL_INFO, "OnForwardMessage id:%d size:%d reply:%d", id, static_cast<int>(length),
         static_cast<int>(reply.size()));
}

int CmdClient::OnSidebar(unsigned char* param)
{
    PLOG(LOGLEVEL_INFO, "OnSidebar 0x%02X", *param);
    return -1;
}

void CmdClient::OnAckError(unsigned char code, int value, int error)
{
    PLOG(LOGLEVEL_NOTICE, "OnAckError 0x%02X %d %d", code, value, error);
}

void CmdClient::HandleRetVal(unsigned char code, int value)
{
    std::string extra;
    {
        std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
        PLOG(LOGLEVEL_DEBUG, "HandleRetVal 0x%02X %d %d", code, value, static_cast<int>(m_ackExtra.size()));
        // The swap empties m_ackExtra while the lock is held, so queued extra bytes go out with at
        // most one ack. The send itself happens after the lock is released.
        extra.swap(m_ackExtra);
    }
    // An out-of-range value suppresses the ack, but the extra bytes taken above are still dropped.
    if (value < 0 || value > 255)
        return;
    // The ack code is the request code plus one, so 0x80 gives 0x81; 0xFF wraps to 0x00.
    const unsigned char ackCode = static_cast<unsigned char>(code + 1);
    // Bytes 8 and 9 of the reused header carry the ack code and the value.
    m_ackHeader[8] = static_cast<char>(ackCode);
    m_ackHeader[9] = static_cast<char>(value);
    PLOG(LOGLEVEL_INFO, "==> HandleRetVal ack event 0x%02X %d %d", ackCode, value, static_cast<int>(extra.size()));
    std::string frame(m_ackHeader, sizeof m_ackHeader);
    frame += extra;
    // A failed send is reported through OnAckError together with the errno value.
    if (m_Socket.send(frame.data(), static_cast<int>(frame.size()), 0) < 0)
        OnAckError(ackCode, value, errno);
}

// --- capability predicates -------------------------------------------------------

bool CmdClient::IsStartPlayAckImage()
{
    // Most predicates are pure version thresholds. Note that some use > and others use >=, so
    // IsFrameBufFPS starts at 288 while IsAdvancedIbAck starts at 289.
    return V() > 272;
}
bool CmdClient::IsPreBufDoneNotice()
{
    // Versions 277 and 278 have the feature without a flag; from 279 on, bit 0x01 of m_fbf1
    // decides.
    return V() == 277 || V() == 278 || (V() >= 279 && (m_fbf1 & 0x01));
}
bool CmdClient::IsGetVideoPos()
{
    return V() == 277 || V() == 278 || (V() >= 279 && (m_fbf1 & 0x02));
}
bool CmdClient::IsGetVideoDuration()
{
    // Version 277 lacks this feature, unlike the two predicates above.
    return V() == 278 || (V() >= 279 && (m_fbf1 & 0x04));
}
bool CmdClient::IsFrameBufferChangeable()
{
    return V() >= 279 && (m_fbf1 & 0x08);
}
bool CmdClient::IsRemoteDesktop()
{
    return V() >= 279 && (m_fbf1 & 0x10);
}
bool CmdClient::IsAudioProjection()
{
    return V() >= 279 && (m_fbf1 & 0x20);
}
bool CmdClient::IsSD8623()
{
    return V() >= 279 && (m_fbf1 & 0x40);
}
bool CmdClient::IsExtendIbBuf()
{
    return V() >= 279 && (m_fbf1 & 0x80);
}
bool CmdClient::IsExtendIbBuf5MB()
{
    return V() >= 279 && (m_fbf2 & 0x04);
}
bool CmdClient::IsDXECap()
{
    return V() >= 279 && (m_fbf2 & 0x08);
}
bool CmdClient::IsIgnoreSetFbReply()
{
    return V() > 280;
}
bool CmdClient::IsHardwareScaler()
{
    // Before 281 the result follows IsFrameBufferChangeable. From 281 on, a set bit 0x02 in m_fbf2
    // turns it off.
    if (V() < 281)
        return IsFrameBufferChangeable();
    return IsFrameBufferChangeable() && (m_fbf2 & 0x02) == 0;
}
bool CmdClient::IsIbHandshake()
{
    return V() > 281;
}
bool CmdClient::IsSetPreBufTime()
{
    return V() > 282;
}
bool CmdClient::IsGetKey()
{
    return V() > 283;
}
bool CmdClient::IsKeyboardLed()
{
    return V() > 284;
}
bool CmdClient::IsChangePreBufTime()
{
    return V() > 285;
}
bool CmdClient::IsForwardMessage()
{
    return V() > 286;
}
bool CmdClient::IsFrameBufFPS()
{
    return V() >= 288;
}
bool CmdClient::IsAdvancedIbAck()
{
    return V() > 288;
}
bool CmdClient::IsSetPreBufTimeEx()
{
    return V() >= 290;
}
unsigned short CmdClient::GetPreBufIbQueueSize()
{
    // A zero time gives zero. Otherwise the time is divided by 33 or by 10; for example, 330 gives
    // 10 with advanced ack and 33 without.
    const unsigned short t = GetPreBufTime();
    if (t == 0)
        return 0;
    return static_cast<unsigned short>(IsAdvancedIbAck() ? t / 33 : t / 10);
}
bool CmdClient::IsLoginEx()
{
    return V() > 290;
}
bool CmdClient::IsH264Preferred()
{
    return V() >= 279 && (m_fbf2 & 0x10);
}
bool CmdClient::IsPausePlayOk()
{
    return V() > 291;
}
bool CmdClient::IsRePlaySplitOk()
{
    return V() > 292;
}
bool CmdClient::IsFullscreenJPEG()
{
    return V() >= 279 && (m_fbf2 & 0x20);
}
bool CmdClient::IsDisableCursor()
{
    return V() >= 279 && (m_fbf2 & 0x40);
}
bool CmdClient::IsRotation()
{
    return V() >= 279 && (m_fbf2 & 0x80);
}
bool CmdClient::IsReuseIbConn()
{
    return V() > 293;
}
bool CmdClient::IsTouchPointInput()
{
    return V() > 294;
}
bool CmdClient::IsGetSenderCount()
{
    return V() > 295;
}
bool CmdClient::IsSendInputEvent()
{
    return V() > 297;
}
bool CmdClient::IsInputInjectionEnabled()
{
    // Both conditions are needed: a version above 297 and bit 0x01 of m_fbf3.
    return IsSendInputEvent() && (m_fbf3 & 0x01);
}
bool CmdClient::IsForceFullScreen()
{
    return V() > 298;
}
bool CmdClient::IsPersistentIB()
{
    return V() > 300;
}
bool CmdClient::IsLimitedFHD()
{
    // This is true below version 302, and SetFrameBuffer then caps the size at 1920x1080.
    return V() < 302;
}
