/*
 * Moves encoded video frames and thumbnails over one command channel with the prefix rfx2vido, in
 * both directions. The sender numbers each frame in m_sent and may wait until the receiver's
 * acknowledgements, recorded in m_acked, bring the number in flight down to a latency budget. The
 * receiver's command thread reads each header and body into a block of the frame buffer and queues
 * a VideoFrame over it. The consumer's ReleaseVideoFrame then frees the block and sends the
 * acknowledgement. Thumbnails use two slots instead, and at most one unclaimed thumbnail is queued
 * at a time.
 */
#include "mirroring/VideoStream.h"
#include "common/ErrorCodes.h"

#include "common/ByteOrder.h"
#include "common/PlatformCompat.h"
#include "mirroring/ErrorRecord.h"
#include "mirroring/NativeTimings.h"
#include "mirroring/ScreenStream.h"
#include "mirroring/SocketChannel.h"

#include <cstring>

namespace Reflexon2
{

namespace
{
constexpr unsigned char kCodeFrame = 0x08;
constexpr unsigned char kCodeAck = 0x10;
constexpr unsigned char kCodeThumbnail = 0x12;
constexpr int kSpaceWaitMs = 2;

// Bodies take blocks in multiples of 8 bytes: a 13-byte frame takes (13 + 7) & ~7 = 16.
unsigned int roundUp8(unsigned int size)
{
    return (size + 7u) & ~7u;
}
} // namespace

VideoStream::VideoStream()
{
    SetCmdPrefix("rfx2vido", 8);
    RegisterCommand(
        kCodeFrame, [this](std::string& body) { return RecvVideoFrameData(body); }, [](char*) { return -1; }, true);
    RegisterCommand(
        kCodeAck, [this](std::string& body) { return RecvVideoFrameAckData(body); }, [](char*) { return -1; }, true);
    RegisterCommand(
        kCodeThumbnail, [this](std::string& body) { return RecvThumbnailData(body); }, [](char*) { return -1; }, true);
    // The frame buffer is initialised for kMaxFrameSize bytes, the same one-frame limit that
    // SendVideo and RecvVideoFrameData enforce.
    m_frameBuffer.Init(nullptr, static_cast<int>(kMaxFrameSize));
}

VideoStream::~VideoStream()
{
    StopAndJoin();
}

// Writes seven 32-bit fields at offsets 0 to 24: size, codec, width, height, type, sequence number
// and timestamp. FillFromHeader reads them back at the same offsets.
std::string VideoStream::BuildHeader(const VideoFrame* frame, unsigned int sequence) const
{
    std::string header(kHeaderSize, '\0');
    char* p = &header[0];
    writeGu32(p, static_cast<unsigned int>(frame->GetDataSize()));
    writeGu32(p + 4, static_cast<unsigned int>(frame->GetCodecFormat()));
    writeGu32(p + 8, static_cast<unsigned int>(frame->GetWidth()));
    writeGu32(p + 12, static_cast<unsigned int>(frame->GetHeight()));
    writeGu32(p + 16, static_cast<unsigned int>(frame->GetType()));
    writeGu32(p + 20, sequence);
    writeGu32(p + 24, static_cast<unsigned int>(frame->GetTimestamp()));
    return header;
}

// The fields of a received header (all but the type), over the body block;
// tick is when the header started to arrive.
void VideoStream::FillFromHeader(VideoFrame& frame, char* header, char* block, unsigned int size, unsigned int tick)
{
    // With a null release callback the VideoFrame never frees the block itself, so the local and
    // queued copies can be destroyed freely. The block goes back only through ReleaseVideoFrame,
    // once RecvVideo has set the stream.
    frame.SetData(block, nullptr);
    frame.SetDataSize(size);
    frame.SetCodecFormat(static_cast<VIDEO_CODEC_FORMAT>(readGu32(header + 4)));
    frame.SetWidth(readGu32(header + 8));
    frame.SetHeight(readGu32(header + 12));
    frame.SetTimestamp(readGu32(header + 24));
    // The receive delay counts from before the header read to now, in 16 bits, so it covers both
    // header and body.
    frame.SetReceiveInfo(readGu32(header + 20), tick,
                         static_cast<unsigned short>(static_cast<unsigned int>(GetTickCount()) - tick));
}

// Writes one frame or thumbnail under the video send lock; the bytes written,
// or a recorded negative code (a short write included).
int VideoStream::SendFramed(unsigned char code, const char* name, const std::string& header, const VideoFrame* frame)
{
    std::lock_guard<std::mutex> lock(m_videoSendLock);
    const int result =
        AckCommandWithBinary(code, name, header, frame->PeekData(), static_cast<int>(frame->GetDataSize()), true);
    if (result < 0) {
        RFX_LOG(LOGLEVEL_ERROR, "%s fail len:%d channel:%p this:%p", name, GetErrorCode(),
                static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
        return RFX_RECORD(result, "", "");
    }
    // A count below the header size means not even the header went out, and it is reported as a
    // failed send.
    if (result < kHeaderSize)
        return RFX_RECORD(ErrorCode::kImageSendFailed, "", "");
    return result;
}

int VideoStream::StartSend(VideoParamType* param)
{
    RFX_LOG(LOGLEVEL_INFO, "StartSend w:%d h:%d vcd:%d channel:%p this:%p", param ? param->usWidth : 0,
            param ? param->usHeight : 0, param ? param->VideoCodec : 0, static_cast<void*>(GetChannel().get()),
            static_cast<void*>(this));
    {
        // Under the acknowledgement lock: an acknowledgement of the stream
        // before is either counted before the reset or seen as stale after it.
        std::lock_guard<std::mutex> lock(m_ackLock);
        m_sent = 0;
        m_acked = 0;
    }
    m_sending = 1;
    return RFX_RECORD_OK();
}

void VideoStream::StopSend()
{
    RFX_LOG(LOGLEVEL_INFO, "StopSend channel:%p this:%p", static_cast<void*>(GetChannel().get()),
            static_cast<void*>(this));
    m_sending = 0;
    // Wakes senders waiting in WaitAcknowledged or WaitSendVideoQueue so they see m_sending
    // cleared and return.
    m_ackCond.notify_all();
}

unsigned int VideoStream::GetSendVideoQueueUsed()
{
    // Counts frames sent but not yet acknowledged: after 10 sent and an acknowledgement of number
    // 7, it is 3.
    return m_sent.load() - m_acked.load();
}

int VideoStream::SendVideo(const VideoFrame* frame, unsigned long latencyBuffer, unsigned long waitMs)
{
    if (!frame)
        return RFX_RECORD(ErrorCode::kInitObject, "pVideoFrame", "");
    // Numbering starts at 1 after StartSend or InitThread resets m_sent, and the receiver echoes
    // this number back in its acknowledgement.
    const unsigned int sequence = ++m_sent;
    RFX_LOG(LOGLEVEL_VERBOSE, "SendVideo sn:%d lat_buf:%d wait:%d cd:%d w:%d h:%d tp:%d sz:%d ts:%d channel:%p this:%p",
            sequence, static_cast<int>(latencyBuffer), static_cast<int>(waitMs), frame->GetCodecFormat(),
            static_cast<int>(frame->GetWidth()), static_cast<int>(frame->GetHeight()), frame->GetType(),
            static_cast<int>(frame->GetDataSize()), static_cast<int>(frame->GetTimestamp()),
            static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
    if (frame->GetDataSize() > kMaxFrameSize)
        return RFX_RECORD(ErrorCode::kSizeLimit, "Video frame size exceeds the limit!", "");
    if (frame->GetDataSize() > 0 && !frame->PeekData())
        return RFX_RECORD(ErrorCode::kInitObject, "VideoFrame data", "");
    const int result = SendFramed(kCodeFrame, "SendVideoFrame", BuildHeader(frame, sequence), frame);
    if (result < 0)
        return result;
    WaitAcknowledged(latencyBuffer, waitMs);
    RFX_RECORD_OK();
    return result;
}

void VideoStream::WaitAcknowledged(unsigned long latencyBuffer, unsigned long waitMs)
{
    // Returns at once, without taking the lock, when waitMs is 0 or the unacknowledged count is
    // within latencyBuffer.
    if (waitMs == 0 || GetSendVideoQueueUsed() <= latencyBuffer)
        return;
    const unsigned long long start = GetTickCount();
    std::unique_lock<std::mutex> lock(m_ackLock);
    // With latencyBuffer 2 and 3 frames unacknowledged, it waits in 2 ms slices until an
    // acknowledgement brings the count to 2, waitMs passes, sending stops or m_running drops. The
    // send's result is the same either way.
    while (GetTickCount() - start <= waitMs && GetSendVideoQueueUsed() > latencyBuffer && m_sending == 1 && m_running)
        m_ackCond.wait_for(lock, std::chrono::milliseconds(kSpaceWaitMs));
}

bool VideoStream::WaitSendVideoQueue(unsigned long most, unsigned long timeoutMs)
{
    // Waits in slices of at most 100 ms and checks after each one. A timeoutMs of 250 waits 100,
    // 100 and 50 ms and then gives up with false. It returns true as soon as no more than most
    // frames are unacknowledged.
    long remaining = static_cast<int>(timeoutMs);
    if (remaining <= 0)
        return false;
    std::unique_lock<std::mutex> lock(m_ackLock);
    for (;;) {
        m_ackCond.wait_for(lock, std::chrono::milliseconds(std::min<long>(remaining, 100)));
        if (GetSendVideoQueueUsed() <= most)
            return true;
        // Stopped sending or a lost connection ends the wait early with false.
        if (m_sending != 1 || !IsConnected())
            return false;
        if (remaining <= 100)
            return false;
        remaining -= 100;
    }
}

int VideoStream::SendThumbnail(const VideoFrame* frame)
{
    if (!frame)
        return RFX_RECORD(ErrorCode::kInitObject, "pVideoFrame", "");
    // Thumbnails have their own numbering, which StartSend and InitThread do not reset. They are
    // not acknowledged, so SendThumbnail does not wait.
    const unsigned int sequence = ++m_thumbSent;
    RFX_LOG(LOGLEVEL_VERBOSE, "SendThumbnail sn:%d cd:%d w:%d h:%d tp:%d sz:%d ts:%d channel:%p this:%p", sequence,
            frame->GetCodecFormat(), static_cast<int>(frame->GetWidth()), static_cast<int>(frame->GetHeight()),
            frame->GetType(), static_cast<int>(frame->GetDataSize()), static_cast<int>(frame->GetTimestamp()),
            static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
    if (frame->GetDataSize() > kMaxThumbnailSize)
        return RFX_RECORD(ErrorCode::kSizeLimit, "Thumbnail size exceeds the limit!", "");
    if (frame->GetDataSize() > 0 && !frame->PeekData())
        return RFX_RECORD(ErrorCode::kInitObject, "VideoFrame data", "");
    const int result = SendFramed(kCodeThumbnail, "SendThumbnail", BuildHeader(frame, sequence), frame);
    if (result < 0)
        return result;
    RFX_RECORD_OK();
    return result;
}

int VideoStream::StartRecv(VideoParamType* param)
{
    RFX_LOG(LOGLEVEL_INFO, "StartRecv channel:%p this:%p", static_cast<void*>(GetChannel().get()),
            static_cast<void*>(this));
    // Fills the parameters with fixed values, 1920 by 1080 H.264, not with anything read from the
    // channel.
    if (param) {
        param->usWidth = 1920;
        param->usHeight = 1080;
        param->VideoCodec = VIDEO_CODEC_H264;
    }
    {
        // Frames still queued from an earlier receive are dropped without acknowledgement, and the
        // buffer is initialised anew.
        std::lock_guard<std::mutex> lock(m_frameQueueLock);
        m_frameQueue.clear();
        m_frameBuffer.Init(nullptr, static_cast<int>(kMaxFrameSize));
    }
    return RFX_RECORD_OK();
}

void VideoStream::StopRecv()
{
    RFX_LOG(LOGLEVEL_INFO, "StopRecv channel:%p this:%p", static_cast<void*>(GetChannel().get()),
            static_cast<void*>(this));
    m_sending = 0;
}

int VideoStream::GetRecvVideoQueueUsed()
{
    std::lock_guard<std::mutex> lock(m_frameQueueLock);
    return static_cast<int>(m_frameQueue.size());
}

void VideoStream::SetReadyToRecvCondition(std::condition_variable_any* condition)
{
    std::lock_guard<std::mutex> lock(m_readyLock);
    m_ready = condition;
}

void VideoStream::SetReadyToRecvThumbnailCondition(std::condition_variable_any* condition)
{
    std::lock_guard<std::mutex> lock(m_thumbReadyLock);
    m_thumbReady = condition;
}

bool VideoStream::IsReadyToRecvVideo(unsigned long ms)
{
    RFX_LOG(LOGLEVEL_VERBOSE, "IsReadyToRecvVideo ms:%d channel:%p this:%p", static_cast<int>(ms),
            static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
    return WaitForQueue(
        m_ready, m_readyLock, [this] { return GetRecvVideoQueueUsed() > 0; }, ms);
}

bool VideoStream::IsReadyToRecvThumbnail(unsigned long ms)
{
    return WaitForQueue(
        m_thumbReady, m_thumbReadyLock,
        [this] {
            std::lock_guard<std::mutex> lock(m_thumbLock);
            return !m_thumbQueue.empty();
        },
        ms);
}

int VideoStream::RecvVideo(VideoFrame* frame, unsigned long ms)
{
    RFX_LOG(LOGLEVEL_VERBOSE, "RecvVideo ms:%d channel:%p this:%p", static_cast<int>(ms),
            static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
    if (!IsConnected())
        return RFX_RECORD(ErrorCode::kInitObject, "IsConnected", "");
    // Waits only when the queue is empty. The queue is checked again under its lock, because
    // IsReadyToRecvVideo may return on a time-out or another consumer may have taken the frame.
    if (GetRecvVideoQueueUsed() == 0 && !IsReadyToRecvVideo(ms))
        return RFX_RECORD(ErrorCode::kInitObject, "dqVideoFrame.empty", "");
    if (!frame)
        return RFX_RECORD(ErrorCode::kInitObject, "pVideoFrame", "");
    VideoFrame taken;
    {
        std::lock_guard<std::mutex> lock(m_frameQueueLock);
        if (m_frameQueue.empty())
            return RFX_RECORD(ErrorCode::kInitObject, "dqVideoFrame.empty", "");
        taken = m_frameQueue.front();
        m_frameQueue.pop_front();
    }
    // Gives back whatever frame was held before overwriting it, so reusing one VideoFrame for
    // every call does not keep a block or skip its acknowledgement.
    frame->ReleaseData();
    *frame = taken;
    // Only the caller's copy knows the stream, so only its release frees the block and sends the
    // acknowledgement; the local copy destroyed on return does neither.
    frame->SetVideoStream(this);
    return RFX_RECORD_OK();
}

int VideoStream::RecvThumbnail(VideoFrame* frame, unsigned long ms)
{
    RFX_LOG(LOGLEVEL_VERBOSE, "RecvThumbnail ms:%d channel:%p this:%p", static_cast<int>(ms),
            static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
    if (!IsConnected())
        return RFX_RECORD(ErrorCode::kInitObject, "IsConnected", "");
    if (!IsReadyToRecvThumbnail(ms) || !frame)
        return RFX_RECORD(ErrorCode::kInitObject, "dqVideoFrame.empty", "");
    VideoFrame taken;
    {
        std::lock_guard<std::mutex> lock(m_thumbLock);
        if (m_thumbQueue.empty())
            return RFX_RECORD(ErrorCode::kInitObject, "dqVideoFrame.empty", "");
        QueuedThumbnail& queued = m_thumbQueue.front();
        taken = queued.frame;
        // Held slots are also listed in m_thumbHeld in the order they were taken, and
        // ReleaseThumbnail frees the oldest listed one. Thumbnails are therefore expected back in
        // the order taken. A thumbnail without a body lists slot -1.
        if (queued.slot >= 0)
            m_thumbState[queued.slot] = SlotHeld;
        m_thumbHeld.push_back(queued.slot);
        m_thumbQueue.pop_front();
    }
    frame->ReleaseData();
    *frame = taken;
    frame->SetVideoStream(this);
    return RFX_RECORD_OK();
}

int VideoStream::ReleaseVideoFrame(VideoFrame* frame)
{
    // Only frames with a body took a block in RecvVideoFrameData, so frames of size 0 free nothing
    // here.
    if (frame->GetDataSize() > 0)
        m_frameBuffer.FreeTailBlock();
    {
        // Taking and dropping m_spaceLock first makes the notify come after any receiver that held
        // the lock has begun its wait. The receiver's 2 ms wait slice bounds any other delay.
        std::lock_guard<std::mutex> lock(m_spaceLock);
    }
    m_spaceCond.notify_all();
    return AckVideoFrame(frame);
}

int VideoStream::AckVideoFrame(VideoFrame* frame)
{
    RFX_LOG(LOGLEVEL_VERBOSE, "AckVideoFrame sn:%d hd:%d pl:%d us:%d rl:%d channel:%p this:%p", frame->GetSerialNum(),
            frame->GetArrivalTick(), frame->GetReceiveDelay(), frame->GetFetchDelay(), frame->GetReleaseDelay(),
            static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
    // Fourteen bytes of fields: serial number and arrival tick in 32 bits, then the receive, fetch
    // and release delays in 16 bits. RecvVideoFrameAckData reads them back at the same offsets.
    std::string ack(kAckSize, '\0');
    char* p = &ack[0];
    writeGu32(p, frame->GetSerialNum());
    writeGu32(p + 4, frame->GetArrivalTick());
    writeGu16(p + 8, frame->GetReceiveDelay());
    writeGu16(p + 10, frame->GetFetchDelay());
    writeGu16(p + 12, frame->GetReleaseDelay());
    int result = AckCommand(kCodeAck, "AckVideoFrame", ack, true);
    // A short write of the acknowledgement is also reported as a failure. The frame's block has
    // already been freed either way.
    if (result < kAckSize) {
        RFX_LOG(LOGLEVEL_ERROR, "AckVideoFrame fail len:%d channel:%p this:%p", result,
                static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
        return RFX_RECORD(ErrorCode::kInitObject, "AckVideoFrame", "");
    }
    return RFX_RECORD_OK();
}

int VideoStream::RequestThumbnail(VideoParamType)
{
    RFX_LOG(LOGLEVEL_INFO, "RequestThumbnail channel:%p this:%p", static_cast<void*>(GetChannel().get()),
            static_cast<void*>(this));
    {
        // Drops any thumbnail not yet taken and frees its slot, so the next one received is fresh.
        // Held thumbnails stay held.
        std::lock_guard<std::mutex> lock(m_thumbLock);
        for (const QueuedThumbnail& queued : m_thumbQueue)
            if (queued.slot >= 0)
                m_thumbState[queued.slot] = SlotFree;
        m_thumbQueue.clear();
    }
    m_thumbSpaceCond.notify_all();
    return RFX_RECORD_OK();
}

void VideoStream::StopThumbnail()
{
    RFX_LOG(LOGLEVEL_INFO, "StopThumbnail channel:%p this:%p", static_cast<void*>(GetChannel().get()),
            static_cast<void*>(this));
}

void VideoStream::ReleaseThumbnail()
{
    {
        std::lock_guard<std::mutex> lock(m_thumbLock);
        // A release with nothing held does nothing.
        if (m_thumbHeld.empty())
            return;
        int slot = m_thumbHeld.front();
        m_thumbHeld.pop_front();
        if (slot >= 0)
            m_thumbState[slot] = SlotFree;
    }
    m_thumbSpaceCond.notify_all();
}

void VideoStream::SetScreenStream(ScreenStream* owner)
{
    m_owner.Set(owner);
}

int VideoStream::InitThread(bool)
{
    // The counters are reset before the thread starts so acknowledgements compare against a fresh
    // numbering. The flag passed in is ignored, and true is always passed on.
    m_sent = 0;
    m_acked = 0;
    return ProtocolBase2::InitThread(true);
}

void VideoStream::OnConnectClose()
{
    ProtocolBase2::OnConnectClose();
    // Wakes senders waiting for acknowledgements that will no longer come.
    m_ackCond.notify_all();
    // The owner may close or end this connection from the call.
    m_owner.Call([](ScreenStream* owner) { owner->OnVideoDisconnect(); });
}

void VideoStream::OnVideoFrameAck(unsigned int sn, unsigned int hd, unsigned short pl, unsigned short us,
                                  unsigned short rl)
{
    auto channel = GetChannel();
    auto* socket = dynamic_cast<SocketChannel*>(channel.get());
    RFX_LOG(LOGLEVEL_VERBOSE, "OnVideoFrameAck sn:%d hd:%d pl:%d us:%d rl:%d sock:%d this:%p", sn, hd, pl, us, rl,
            socket ? socket->GetSocket() : -1, static_cast<void*>(this));
}

int VideoStream::RecvVideoFrameAckData(std::string& body)
{
    body.assign(kAckSize, '\0');
    int n = Read(&body[0], kAckSize, 0, m_running, Timings().readMs);
    if (n < 0)
        return n;
    // A short acknowledgement returns its length without touching m_acked.
    if (n < kAckSize) {
        RFX_LOG(LOGLEVEL_ERROR, "RecvVideoFrameAckData error %d channel:%p this:%p", n,
                static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
        return n;
    }
    char* p = &body[0];
    const unsigned int sn = readGu32(p);
    {
        std::lock_guard<std::mutex> lock(m_ackLock);
        // A number not sent yet acknowledges a frame of the stream before the
        // last start (numbering starts again there): it frees nothing now.
        if (sn > m_sent) {
            RFX_LOG(LOGLEVEL_INFO, "RecvVideoFrameAckData stale sn:%d sent:%d channel:%p this:%p", sn,
                    static_cast<int>(m_sent.load()), static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
            return n;
        }
        // The number is assigned, not added: an acknowledgement of number 7 marks 1 to 7 as done,
        // even if earlier acknowledgements were lost.
        m_acked = sn;
    }
    m_ackCond.notify_all();
    RFX_LOG(LOGLEVEL_VERBOSE, "RecvVideoFrameAckData sn:%d channel:%p this:%p", sn,
            static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
    OnVideoFrameAck(sn, readGu32(p + 4), readGu16(p + 8), readGu16(p + 10), readGu16(p + 12));
    return n;
}

int VideoStream::ReadHeader(char* header, const char* reader)
{
    int n = Read(header, kHeaderSize, 0, m_running, Timings().readMs);
    if (n < 0)
        return n;
    if (n < kHeaderSize) {
        RFX_LOG(LOGLEVEL_WARN, "%s timeout %d channel:%p this:%p", reader, n, static_cast<void*>(GetChannel().get()),
                static_cast<void*>(this));
        // A partial header loses the framing: end the connection.
        return n == 0 ? 0 : RFX_RECORD(ErrorCode::kInitObject, reader, "");
    }
    return n;
}

int VideoStream::RecvVideoFrameData(std::string& body)
{
    body.clear();
    const unsigned int tick = static_cast<unsigned int>(GetTickCount());
    char header[kHeaderSize];
    int n = ReadHeader(header, "RecvVideoFrameData");
    if (n < kHeaderSize)
        return n;
    const unsigned int size = readGu32(header);
    if (size > kMaxFrameSize) {
        RFX_LOG(LOGLEVEL_WARN, "Video frame size over reserved memory! size:%d reserved:%d channel:%p this:%p",
                static_cast<int>(size), static_cast<int>(kMaxFrameSize), static_cast<void*>(GetChannel().get()),
                static_cast<void*>(this));
        return RFX_RECORD(ErrorCode::kSizeLimit, "Received video frame size exceeds the limit!", "");
    }
    char* block = nullptr;
    if (size > 0) {
        const int rounded = static_cast<int>(roundUp8(size));
        // When there is no room, it waits in 2 ms slices for ReleaseVideoFrame to free a block.
        // The loop ends only with a block or when m_running drops, and in that case 0 is returned
        // as a stop.
        while (m_running && !(block = m_frameBuffer.AllocHeadBlock(rounded))) {
            RFX_LOG(LOGLEVEL_NOTICE, "Fifo buffer full! channel:%p this:%p", static_cast<void*>(GetChannel().get()),
                    static_cast<void*>(this));
            std::unique_lock<std::mutex> lock(m_spaceLock);
            m_spaceCond.wait_for(lock, std::chrono::milliseconds(kSpaceWaitMs));
        }
        if (!block) {
            RFX_LOG(LOGLEVEL_WARN, "%s - stop to return 0", "RecvVideoFrameData");
            return 0;
        }
        int got = Read(block, static_cast<int>(size), 0, m_running, Timings().bodyMs);
        if (got != static_cast<int>(size)) {
            // The block goes back; a short body ends the connection.
            m_frameBuffer.FreeHeadBlock();
            if (got < 0)
                return got;
            RFX_LOG(LOGLEVEL_WARN, "VIDEO_FRAME timeout out_len:%d in_len:%d channel:%p this:%p", got,
                    static_cast<int>(size), static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
            return got == 0 ? 0 : RFX_RECORD(ErrorCode::kInitObject, "RecvVideoFrameData short payload", "");
        }
    }
    VideoFrame frame;
    FillFromHeader(frame, header, block, size, tick);
    // The type comes from the header here, while thumbnails are always given FRAME_TYPE_THUMBNAIL,
    // which is what decides where their release goes.
    frame.SetType(static_cast<FRAME_TYPE>(readGu32(header + 16)));
    {
        std::lock_guard<std::mutex> lock(m_frameQueueLock);
        m_frameQueue.push_back(frame);
    }
    {
        std::lock_guard<std::mutex> lock(m_readyLock);
        if (m_ready)
            m_ready->notify_all();
    }
    // The bytes consumed: header plus body.
    return kHeaderSize + static_cast<int>(size);
}

int VideoStream::TakeThumbnailSlot()
{
    std::lock_guard<std::mutex> lock(m_thumbLock);
    // A thumbnail nobody has taken yet gives way to the newer one.
    for (auto it = m_thumbQueue.begin(); it != m_thumbQueue.end();) {
        if (it->slot >= 0)
            m_thumbState[it->slot] = SlotFree;
        it = m_thumbQueue.erase(it);
    }
    // There are two slots, each allocated at kMaxThumbnailSize on first use. A slot is taken only
    // when free, and -1 means both are being filled or are held by the consumer.
    for (int slot = 0; slot < 2; ++slot) {
        if (m_thumbState[slot] == SlotFree) {
            if (!m_thumbSlots[slot])
                m_thumbSlots[slot].reset(new char[kMaxThumbnailSize]);
            m_thumbState[slot] = SlotFilling;
            return slot;
        }
    }
    return -1;
}

int VideoStream::RecvThumbnailData(std::string& body)
{
    body.clear();
    const unsigned int tick = static_cast<unsigned int>(GetTickCount());
    char header[kHeaderSize];
    int n = ReadHeader(header, "RecvThumbnailData");
    if (n < kHeaderSize)
        return n;
    const unsigned int size = readGu32(header);
    if (size > kMaxThumbnailSize) {
        RFX_LOG(LOGLEVEL_WARN, "Thumbnail size over reserved memory! size:%d reserved:%d channel:%p this:%p",
                static_cast<int>(size), static_cast<int>(kMaxThumbnailSize), static_cast<void*>(GetChannel().get()),
                static_cast<void*>(this));
        return RFX_RECORD(ErrorCode::kSizeLimit, "Received thumbnail size exceeds the limit!", "");
    }
    int slot = -1;
    char* block = nullptr;
    if (size > 0) {
        // Waits in 2 ms slices for ReleaseThumbnail or RequestThumbnail to free a slot. Only
        // m_running dropping ends the wait with slot still at -1.
        while (m_running && (slot = TakeThumbnailSlot()) < 0) {
            RFX_LOG(LOGLEVEL_NOTICE, "Fifo buffer full! channel:%p this:%p", static_cast<void*>(GetChannel().get()),
                    static_cast<void*>(this));
            std::unique_lock<std::mutex> lock(m_thumbLock);
            m_thumbSpaceCond.wait_for(lock, std::chrono::milliseconds(kSpaceWaitMs));
        }
        if (slot < 0) {
            RFX_LOG(LOGLEVEL_WARN, "%s - stop to return 0", "RecvThumbnailData");
            return 0;
        }
        block = m_thumbSlots[slot].get();
        int got = Read(block, static_cast<int>(size), 0, m_running, Timings().bodyMs);
        if (got != static_cast<int>(size)) {
            {
                std::lock_guard<std::mutex> lock(m_thumbLock);
                m_thumbState[slot] = SlotFree;
            }
            if (got < 0)
                return got;
            RFX_LOG(LOGLEVEL_WARN, "THUMBNAIL timeout out_len:%d in_len:%d channel:%p this:%p", got,
                    static_cast<int>(size), static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
            return got == 0 ? 0 : RFX_RECORD(ErrorCode::kInitObject, "RecvThumbnailData short payload", "");
        }
    }
    QueuedThumbnail queued;
    queued.slot = slot;
    FillFromHeader(queued.frame, header, block, size, tick);
    queued.frame.SetType(FRAME_TYPE_THUMBNAIL);
    {
        std::lock_guard<std::mutex> lock(m_thumbLock);
        // Clears the queue again under the lock, so the newest thumbnail replaces any queued one
        // while its own slot is left out of the freeing.
        for (const QueuedThumbnail& old : m_thumbQueue)
            if (old.slot >= 0 && old.slot != slot)
                m_thumbState[old.slot] = SlotFree;
        m_thumbQueue.clear();
        // A thumbnail without a body has slot -1 and a null block, and it is queued all the same.
        if (slot >= 0)
            m_thumbState[slot] = SlotQueued;
        m_thumbQueue.push_back(queued);
    }
    {
        std::lock_guard<std::mutex> lock(m_thumbReadyLock);
        if (m_thumbReady)
            m_thumbReady->notify_all();
    }
    return kHeaderSize + static_cast<int>(size);
}

} // namespace Reflexon2
