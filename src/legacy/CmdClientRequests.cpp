/*
 * Sends requests to the receiver and collects their answers into the caller's variables. Each
 * request method takes m_clientRequestLock, builds a body and sends it through RequestInto or
 * Request1Byte with a timeout. The matching Recv*Param reader then runs on the network thread and
 * copies the answer to the waiting caller's output through m_reqOutput. Answer codes and errors
 * pass through Record. RecvDeviceCapParam also caches the flag bytes that the capability
 * predicates read. The input-event senders check IsSendInputEvent and write their frames through
 * SendCommandData instead of a request call.
 */
#include "legacy/CmdClient.h"
#include "legacy/LegacyLog.h"
#include "common/ErrorCodes.h"

#include "common/ByteOrder.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace
{

// A 32-byte name or value field from the caller's text, zero-padded.
// The caller's 32 bytes as given: names and values may hold zero bytes.
std::string field32(const char* bytes)
{
    // Exactly 32 bytes are copied, zeros included, so a non-null pointer must have 32 readable
    // bytes. A null pointer gives 32 zero bytes.
    std::string f(32, '\0');
    if (bytes)
        std::memcpy(&f[0], bytes, 32);
    return f;
}

} // namespace

// --- answer readers (network thread; the request lock of the waiting caller
// keeps the output alive) ------------------------------------------------------

int CmdClient::Recv1ByteParam(std::string& payload)
{
    const int r = RecvExact(payload, 1);
    if (r <= 0)
        return r;
    PLOG(LOGLEVEL_DEBUG, "Recv1ByteParam 0x%02X", static_cast<unsigned char>(payload[0]));
    // A null m_reqOutput means no caller wants the byte, but it is still consumed and returned in
    // payload.
    if (m_reqOutput)
        *static_cast<unsigned char*>(m_reqOutput) = static_cast<unsigned char>(payload[0]);
    return 1;
}

int CmdClient::Recv2ByteParam(std::string& payload)
{
    const int r = RecvExact(payload, 2);
    if (r <= 0)
        return r;
    PLOG(LOGLEVEL_DEBUG, "Recv2ByteParam 0x%02X 0x%02X", static_cast<unsigned char>(payload[0]),
         static_cast<unsigned char>(payload[1]));
    if (m_reqOutput)
        std::memcpy(m_reqOutput, payload.data(), 2);
    // These readers return the byte count (2 or 4) rather than 1.
    return 2;
}

int CmdClient::Recv4ByteParam(std::string& payload)
{
    const int r = RecvExact(payload, 4);
    if (r <= 0)
        return r;
    const auto* b = reinterpret_cast<const unsigned char*>(payload.data());
    PLOG(LOGLEVEL_DEBUG, "Recv4ByteParam 0x%02X 0x%02X 0x%02X 0x%02X", b[0], b[1], b[2], b[3]);
    if (m_reqOutput)
        std::memcpy(m_reqOutput, payload.data(), 4);
    return 4;
}

int CmdClient::RecvDeviceCapParam(std::string& payload)
{
    std::string head;
    // The head is 42 bytes and byte 41 counts the first list. Then come 2 count bytes, a list of
    // 20-byte entries and a 256-byte block. For example, n1=3 and n2=2 give 42+3+2+40+256 = 343
    // bytes.
    int r = RecvExact(head, 42);
    if (r <= 0)
        return r;
    const unsigned char n1 = static_cast<unsigned char>(head[41]);
    std::string list1;
    if ((r = RecvExact(list1, n1)) <= 0)
        return r;
    std::string counts;
    if ((r = RecvExact(counts, 2)) <= 0)
        return r;
    const unsigned char n2 = static_cast<unsigned char>(counts[1]);
    std::string list2;
    // n2 is at most 255, so the read is at most 5100 bytes.
    if ((r = RecvExact(list2, 20UL * n2)) <= 0)
        return r;
    std::string block;
    if ((r = RecvExact(block, 256)) <= 0)
        return r;
    char* h = &head[0];
    DeviceCapType cap;
    cap.w = readGu16(h);
    cap.h = readGu16(h + 2);
    cap.bpp = static_cast<unsigned char>(h[4]);
    std::memcpy(cap.unnamed1, h + 5, 3);
    cap.iw = readGu16(h + 8);
    cap.ih = readGu16(h + 10);
    cap.iabpp = static_cast<unsigned char>(h[12]);
    cap.fbf = static_cast<unsigned char>(h[13]);
    cap.abpp = static_cast<unsigned char>(h[14]);
    cap.cs = static_cast<unsigned char>(h[15]);
    cap.fbf2 = static_cast<unsigned char>(h[16]);
    cap.fps = static_cast<unsigned char>(h[17]);
    cap.fbf3 = static_cast<unsigned char>(h[18]);
    std::memcpy(cap.unnamed2, h + 19, 18);
    cap.max_vol = static_cast<unsigned char>(h[37]);
    cap.cur_vol = static_cast<unsigned char>(h[38]);
    std::memcpy(cap.unnamed3, h + 39, 2);
    cap.codecs.assign(list1.begin(), list1.end());
    cap.single = static_cast<unsigned char>(counts[0]);
    cap.list2.resize(n2);
    for (size_t i = 0; i < n2; ++i)
        std::memcpy(cap.list2[i].data(), list2.data() + 20 * i, 20);
    std::memcpy(cap.block.data(), block.data(), 256);
    // The flags are cached even when no output is set, because the Is* predicates rely on them.
    m_fbf1 = cap.fbf;
    m_fbf2 = cap.fbf2;
    m_fbf3 = cap.fbf3;
    PLOG(LOGLEVEL_DEBUG,
         "RecvDeviceCapParam w:%d h:%d bpp:%d abpp:%d iw:%d ih:%d iabpp:%d fbf:0x%02X fbf2:0x%02X fbf3:0x%02X "
         "max_vol:%d cur_vol:%d fps:%d",
         cap.w, cap.h, cap.bpp, cap.abpp, cap.iw, cap.ih, cap.iabpp, cap.fbf, cap.fbf2, cap.fbf3, cap.max_vol,
         cap.cur_vol, cap.fps);
    if (m_reqOutput)
        *static_cast<DeviceCapType*>(m_reqOutput) = std::move(cap);
    // The decoded record goes only to the output, so the raw payload is not kept.
    payload.clear();
    return 1;
}

int CmdClient::RecvConnectToDeviceThruIPParam(std::string& payload)
{
    const int r = RecvExact(payload, kAnnounceSize);
    if (r <= 0)
        return r;
    PLOG(LOGLEVEL_DEBUG, "RecvConnectToDeviceThruIPParam");
    if (m_reqOutput)
        *static_cast<std::string*>(m_reqOutput) = payload;
    return 1;
}

int CmdClient::RecvGetValueParam(std::string& payload)
{
    const int r = RecvExact(payload, 32);
    if (r <= 0)
        return r;
    PLOG(LOGLEVEL_DEBUG, "RecvGetValueParam");
    if (m_reqOutput)
        *static_cast<std::string*>(m_reqOutput) = payload;
    return 1;
}

int CmdClient::RecvVideoDurationParam(std::string& payload)
{
    int r = RecvExact(payload, 4);
    if (r <= 0)
        return r;
    std::string scratch;
    // The trailing 16 bytes are read and discarded to keep the stream aligned; only the first 4
    // bytes reach the caller.
    if ((r = RecvExact(scratch, 16)) <= 0)
        return r;
    PLOG(LOGLEVEL_DEBUG, "RecvVideoDurationParam");
    if (m_reqOutput)
        std::memcpy(m_reqOutput, payload.data(), 4);
    return 1;
}

int CmdClient::RecvSetFrameBufferParam(std::string& payload)
{
    const int r = RecvExact(payload, 21);
    if (r <= 0)
        return r;
    PLOG(LOGLEVEL_DEBUG, "RecvSetFrameBufferParam");
    if (m_reqOutput)
        std::memcpy(m_reqOutput, payload.data(), 21);
    return 1;
}

int CmdClient::RecvForwardMessageReplyParam(std::string& payload)
{
    std::string head;
    int r = RecvExact(head, 16);
    if (r <= 0)
        return r;
    // The length comes from the first 4 bytes of a 16-byte head. The head is dropped, and only the
    // data is stored in payload and the output.
    const unsigned long length = readGu32(&head[0]);
    PLOG(LOGLEVEL_DEBUG, "RecvForwardMessageReplyParam size:%d", static_cast<int>(length));
    if ((r = RecvExact(payload, length)) <= 0)
        return r;
    if (m_reqOutput)
        *static_cast<std::string*>(m_reqOutput) = payload;
    return 1;
}

// --- requests ----------------------------------------------------------------

int CmdClient::GetDeviceCap(DeviceCapType& cap)
{
    PLOG(LOGLEVEL_INFO, "GetDeviceCap");
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    const int r = RequestInto(&cap, 0x80, "GetDeviceCap", std::string(), 10);
    return r;
}

int CmdClient::GetDeviceStatus(char* status)
{
    PLOG(LOGLEVEL_INFO, "GetDeviceStatus");
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    // Answers go into a local buffer first, so the caller's buffer changes only when the request
    // succeeds.
    char answer[2] = {0, 0};
    const int r = RequestInto(answer, 0x82, "GetDeviceStatus", std::string(), 10);
    if (r >= 0 && status)
        std::memcpy(status, answer, 2);
    return r;
}

int CmdClient::GetKey(char* key)
{
    PLOG(LOGLEVEL_INFO, "GetKey");
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    char answer[4] = {0, 0, 0, 0};
    const int r = RequestInto(answer, 0xB2, "GetKey", std::string(), 10);
    if (r >= 0 && key)
        std::memcpy(key, answer, 4);
    return r;
}

int CmdClient::ImagePlayRequest(int code, const char* name, unsigned char param, int newStatus)
{
    PLOG(LOGLEVEL_INFO, "%s 0x%02X %d", name, param, m_status.load());
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    // The new status is set before the request and restored on a transport error or a zero answer.
    // For example, StartPlayImage from idle stays in STATUS_IMAGE_PLAY on answer 1 and returns to
    // idle on answer 0.
    const int previous = m_status;
    m_status = newStatus;
    unsigned char answer = 0;
    const int r = Request1Byte(code, name, std::string(1, static_cast<char>(param)), 10, answer);
    if (r < 0) {
        m_status = previous;
        return r;
    }
    PLOG(LOGLEVEL_DEBUG, "%s RET 0x%02X", name, answer);
    if (answer == 0)
        m_status = previous;
    return Record(answer, "", "", __LINE__, __FILE__);
}

int CmdClient::StartPlayImage(unsigned char param)
{
    return ImagePlayRequest(0x86, "StartPlayImage", param, STATUS_IMAGE_PLAY);
}

int CmdClient::StartPlayAckImage(unsigned char param)
{
    return ImagePlayRequest(0x8C, "StartPlayAckImage", param, STATUS_IMAGE_PLAY);
}

int CmdClient::PausePlayImage(unsigned char param)
{
    return ImagePlayRequest(0x94, "PausePlayImage", param, STATUS_IMAGE_PAUSED);
}

int CmdClient::StopPlayImage(unsigned char param, bool force)
{
    PLOG(LOGLEVEL_INFO, "StopPlayImage 0x%02X %d", param, m_status.load());
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    const int previous = m_status;
    // A stop that is not forced returns 1 without contacting the receiver unless an image is
    // playing or paused.
    if (!force && previous != STATUS_IMAGE_PLAY && previous != STATUS_IMAGE_PAUSED)
        return Record(1, "", "", __LINE__, __FILE__);
    m_status = STATUS_IDLE;
    unsigned char answer = 0;
    const int r = Request1Byte(0x88, "StopPlayImage", std::string(1, static_cast<char>(param)), 10, answer);
    if (r < 0) {
        // On kNoAnswer the status stays idle; any other failure restores the earlier status.
        if (r != ErrorCode::kNoAnswer)
            m_status = previous;
        return r;
    }
    PLOG(LOGLEVEL_DEBUG, "StopPlayImage RET 0x%02X", answer);
    if (answer == 0)
        m_status = previous;
    return Record(answer, "", "", __LINE__, __FILE__);
}

int CmdClient::CheckNCC()
{
    PLOG(LOGLEVEL_INFO, "CheckNCC %d %d", m_status.load(), m_ignoreNCC ? 1 : 0);
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    // With the ignore flag set, the check reports success without sending anything.
    if (m_ignoreNCC)
        return Record(1, "", "", __LINE__, __FILE__);
    unsigned char answer = 0;
    const int r = Request1Byte(0x8A, "CheckNCC", std::string(), 10, answer);
    if (r < 0)
        return r;
    PLOG(LOGLEVEL_DEBUG, "CheckNCC RET 0x%02X", answer);
    return Record(answer, "", "", __LINE__, __FILE__);
}

void CmdClient::SetIgnoreNCC(bool ignore)
{
    PLOG(LOGLEVEL_INFO, "SetIgnoreNCC %d", ignore ? 1 : 0);
    m_ignoreNCC = ignore;
}

bool CmdClient::GetIgnoreNCC()
{
    return m_ignoreNCC;
}

int CmdClient::ConnectToDeviceThruIP(DevAnnounceType& record)
{
    PLOG(LOGLEVEL_INFO, "ConnectToDeviceThruIP");
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    std::string raw;
    const int r = RequestInto(&raw, 0x90, "ConnectToDeviceThruIP", std::string(), 10);
    if (r < 0)
        return r;
    sockaddr_in peer;
    socklen_t length = sizeof peer;
    std::memset(&peer, 0, sizeof peer);
    in_addr source;
    source.s_addr = 0;
    // The source address is the socket's IPv4 peer when that is available. Otherwise it is bytes
    // 4..7 of a full-size announce, and otherwise it stays zero.
    const bool havePeer =
        getpeername(GetSocket(), reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET;
    if (havePeer)
        source = peer.sin_addr;
    else if (raw.size() == static_cast<size_t>(kAnnounceSize))
        std::memcpy(&source.s_addr, raw.data() + 4, 4);
    // An announce that TakeInAnnounce rejects is reported as kConnectionLost.
    if (!TakeInAnnounce(raw.data(), raw.size(), false, source, record))
        return Record(ErrorCode::kConnectionLost, "", "", __LINE__, __FILE__);
    PLOG(LOGLEVEL_DEBUG, "DevAnnounce %s %hu %hu %hu %hu", record.Name().c_str(), record.firstPort, record.imagePort,
         record.thirdPort, record.fourthPort);
    // The receiver version and encryption offers are cached on the client from the accepted
    // announce.
    m_receiverVersion = record.Version();
    m_partialEncryption = record.OffersPartialEncryption();
    m_fullEncryption = record.OffersFullEncryption();
    PLOG(LOGLEVEL_DEBUG, "partial encryption %d, full encryption %d", m_partialEncryption ? 1 : 0,
         m_fullEncryption ? 1 : 0);
    return r;
}

int CmdClient::ChangeValue(const char* name, const char* value, int timeoutSeconds)
{
    // The body is 64 bytes: a 32-byte name field followed by a 32-byte value field.
    const std::string body = field32(name) + field32(value);
    PLOG(LOGLEVEL_INFO, "ChangeValue %s %s", Hex32(body.data()).c_str(), Hex32(body.data() + 32).c_str());
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    unsigned char answer = 0;
    const int r = Request1Byte(0x96, "ChangeValue", body, timeoutSeconds, answer);
    if (r < 0)
        return r;
    PLOG(LOGLEVEL_DEBUG, "ChangeValue RET 0x%02X", answer);
    return Record(answer, "", "", __LINE__, __FILE__);
}

int CmdClient::GetValue(const char* name, std::string& value, int timeoutSeconds)
{
    const std::string body = field32(name);
    PLOG(LOGLEVEL_INFO, "GetValue %s", Hex32(body.data()).c_str());
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    std::string answer;
    const int r = RequestInto(&answer, 0x98, "GetValue", body, timeoutSeconds);
    // value is replaced only by an answer of exactly 32 bytes; otherwise the caller's string is
    // left unchanged.
    if (r >= 0 && answer.size() == 32)
        value = answer;
    return r;
}

int CmdClient::ForwardMessage(int id, unsigned long length, const char* data, std::string& reply, bool noReply)
{
    PLOG(LOGLEVEL_INFO, "ForwardMessage: id=%d, size=%d dontrep=%d", id, static_cast<int>(length), noReply ? 1 : 0);
    // Both argument checks run before the lock is taken: null data with a nonzero length is
    // rejected, and lengths above kMaxPeerPayload are refused.
    if (data == nullptr && length > 0)
        return Record(ErrorCode::kInitObject, "data", "", __LINE__, __FILE__);
    if (length > kMaxPeerPayload)
        return Record(ErrorCode::kOutOfMemory, std::to_string(length).c_str(), "", __LINE__, __FILE__);
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    // The 32-byte head holds the id at 0, the length at 4 and the no-reply flag at 8, with zeros
    // after that; the data follows. This is the layout OnForwardMessageImpl decodes.
    std::string body(32, '\0');
    writeGu32(&body[0], static_cast<unsigned>(id));
    writeGu32(&body[4], static_cast<unsigned>(length));
    body[8] = noReply ? 1 : 0;
    if (length > 0)
        body.append(data, length);
    std::string answer;
    // A timeout of 0 is used when no reply is wanted, and reply is then left untouched.
    const int r = RequestInto(&answer, 0xC0, "ForwardMessage", body, noReply ? 0 : 15);
    if (r >= 0 && !noReply)
        reply = answer;
    return r;
}

int CmdClient::HideScreen(unsigned char param)
{
    PLOG(LOGLEVEL_INFO, "HideScreen");
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    unsigned char answer = 0;
    const int r = Request1Byte(0x9C, "HideScreen", std::string(1, static_cast<char>(param)), 10, answer);
    if (r < 0)
        return r;
    PLOG(LOGLEVEL_DEBUG, "HideScreen RET 0x%02X", answer);
    return Record(answer, "", "", __LINE__, __FILE__);
}

int CmdClient::ClearScreen(unsigned char param, int timeoutSeconds)
{
    PLOG(LOGLEVEL_INFO, "ClearScreen 0x%02X %d", param, timeoutSeconds);
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    unsigned char answer = 0;
    const int r = Request1Byte(0xB6, "ClearScreen", std::string(1, static_cast<char>(param)), timeoutSeconds, answer);
    if (r < 0)
        return r;
    PLOG(LOGLEVEL_DEBUG, "ClearScreen RET 0x%02X", answer);
    return Record(answer, "", "", __LINE__, __FILE__);
}

int CmdClient::TestPort(unsigned short port)
{
    PLOG(LOGLEVEL_INFO, "TestPort %hu", port);
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    std::string body(3, '\0');
    // The body is a marker byte followed by the 16-bit port; the second byte of the 2-byte answer
    // is the result.
    body[0] = static_cast<char>(0xA0);
    writeGu16(&body[1], port);
    unsigned char answer[2] = {0, 0};
    const int r = RequestInto(answer, 0x9E, "TestPort", body, 10);
    if (r < 0)
        return r;
    return Record(answer[1], "", "", __LINE__, __FILE__);
}

int CmdClient::GetSenderCount()
{
    PLOG(LOGLEVEL_INFO, "GetSenderCount");
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    char answer[4] = {0, 0, 0, 0};
    const int r = RequestInto(answer, 0xBC, "GetSenderCount", std::string(), 10);
    if (r < 0)
        return r;
    const int count = static_cast<int>(readGu32(answer));
    PLOG(LOGLEVEL_DEBUG, "GetSenderCount SCNT_RET %d", count);
    return Record(count, "", "", __LINE__, __FILE__);
}

int CmdClient::SetFrameBuffer(unsigned short& width, unsigned short& height, unsigned char& abpp, unsigned char& cs,
                              bool scale, unsigned char& cd, unsigned short aw, unsigned short ah,
                              unsigned char rotation)
{
    PLOG(LOGLEVEL_INFO, "SetFrameBuffer w:%hu h:%hu abpp:%d cs:%d scl:%d cd:%d aw:%hu ah:%hu rot:%d", width, height,
         abpp, cs, scale ? 1 : 0, cd, aw, ah, rotation);
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    // The cap is written back through the caller's width and height references before the request
    // is sent, so it sticks even if the request fails.
    if (IsLimitedFHD()) {
        if (width > 1920)
            width = 1920;
        if (height > 1080)
            height = 1080;
    }
    char body[21] = {0};
    writeGu16(body, width);
    writeGu16(body + 2, height);
    body[4] = static_cast<char>(abpp);
    body[5] = static_cast<char>(cs);
    body[6] = scale ? 1 : 0;
    body[7] = static_cast<char>(cd);
    writeGu16(body + 8, aw);
    writeGu16(body + 10, ah);
    body[12] = static_cast<char>(rotation);
    // body serves as both the request and the output, so the 21-byte answer overwrites it.
    const int r = RequestInto(body, 0xBA, "SetFrameBuffer", std::string(body, sizeof body), 10);
    if (r < 0)
        return r;
    // A nonzero status in answer byte 6 is returned, and the caller's other outputs keep their
    // sent values.
    const unsigned char status = static_cast<unsigned char>(body[6]);
    if (status != 0)
        return Record(status, "", "", __LINE__, __FILE__);
    width = readGu16(body);
    height = readGu16(body + 2);
    abpp = static_cast<unsigned char>(body[4]);
    cs = static_cast<unsigned char>(body[5]);
    // cd is updated only when the answer carries a nonzero value.
    if (body[7] != 0)
        cd = static_cast<unsigned char>(body[7]);
    PLOG(LOGLEVEL_DEBUG, "SetFrameBuffer recv %hu %hu %d %d %d", width, height, abpp, cs, cd);
    return Record(0, "", "", __LINE__, __FILE__);
}

int CmdClient::SupervisorLogin(const char* password)
{
    // The password never reaches the log.
    PLOG(LOGLEVEL_INFO, "SupervisorLogin %s", "***");
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    std::string body(20, '\0');
    // The password is truncated to 20 bytes and padded with zeros; a null password sends 20 zero
    // bytes.
    if (password)
        std::memcpy(&body[0], password, strnlen(password, 20));
    unsigned char answer = 0;
    const int r = Request1Byte(0xB0, "SupervisorLogin", body, 10, answer);
    if (r < 0)
        return r;
    return Record(answer, "", "", __LINE__, __FILE__);
}

int CmdClient::SendTouchEvent(unsigned char id, unsigned short x, unsigned short y, unsigned char state)
{
    PLOG(LOGLEVEL_INFO, "SendTouchEvent id:%d x:%d y:%d st:0x%02X", id, x, y, state);
    // Each input sender checks the version before taking the lock and rejects older receivers with
    // kReceiverTooOld.
    if (!IsSendInputEvent())
        return Record(ErrorCode::kReceiverTooOld, "SendTouchEvent", "", __LINE__, __FILE__);
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    // The frame is opcode 0xF3, the id, x at 2..3, y at 4..5, the state at 6 and one trailing zero
    // byte.
    char frame[8] = {static_cast<char>(0xF3), static_cast<char>(id), 0, 0, 0, 0, static_cast<char>(state), 0};
    writeGu16(frame + 2, x);
    writeGu16(frame + 4, y);
    return SendCommandData(frame, sizeof frame, 0, false);
}

int CmdClient::SendMouseEvent(bool left, bool right, bool middle, char dx, char dy, char wheel)
{
    PLOG(LOGLEVEL_INFO, "SendMouseEvent l:%d r:%d m:%d dx:%d dy:%d wh:%d", left ? 1 : 0, right ? 1 : 0, middle ? 1 : 0,
         dx, dy, wheel);
    if (!IsSendInputEvent())
        return Record(ErrorCode::kReceiverTooOld, "SendMouseEvent", "", __LINE__, __FILE__);
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    // The button bits are 1 for left, 2 for right and 4 for middle, so left plus middle gives 5.
    const char buttons = static_cast<char>((left ? 1 : 0) | (right ? 2 : 0) | (middle ? 4 : 0));
    const char frame[5] = {static_cast<char>(0xF2), buttons, dx, dy, wheel};
    return SendCommandData(frame, sizeof frame, 0, false);
}

int CmdClient::SendInputEvent(unsigned short type, unsigned short code, unsigned int value)
{
    PLOG(LOGLEVEL_INFO, "SendInputEvent type:%d code:%d value:%d", type, code, static_cast<int>(value));
    if (!IsSendInputEvent())
        return Record(ErrorCode::kReceiverTooOld, "SendInputEvent", "", __LINE__, __FILE__);
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    char frame[9];
    // The frame is 9 bytes: the opcode, 16-bit type, 16-bit code and 32-bit value.
    frame[0] = static_cast<char>(0xF6);
    writeGu16(frame + 1, type);
    writeGu16(frame + 3, code);
    writeGu32(frame + 5, value);
    return SendCommandData(frame, sizeof frame, 0, false);
}

int CmdClient::SetPenAttribute(unsigned char* colour, unsigned char width)
{
    // A null colour sends zero for all three colour bytes.
    const unsigned char c0 = colour ? colour[0] : 0;
    const unsigned char c1 = colour ? colour[1] : 0;
    const unsigned char c2 = colour ? colour[2] : 0;
    PLOG(LOGLEVEL_INFO, "SetPenAttribute cl:%02X%02X%02X w:%d", c0, c1, c2, width);
    if (!IsSendInputEvent())
        return Record(ErrorCode::kReceiverTooOld, "SetPenAttribute", "", __LINE__, __FILE__);
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    // Only bytes 0..3 are set; bytes 4..31 of the 32-byte body stay zero.
    std::string body(32, '\0');
    body[0] = static_cast<char>(c0);
    body[1] = static_cast<char>(c1);
    body[2] = static_cast<char>(c2);
    body[3] = static_cast<char>(width);
    unsigned char answer = 0;
    const int r = Request1Byte(0xBE, "SetPenAttribute", body, 10, answer);
    if (r < 0)
        return r;
    return Record(answer, "", "", __LINE__, __FILE__);
}
