#pragma once

#include "mirroring/FifoBuffer.h"
#include "mirroring/OwnerGate.h"
#include "mirroring/ProtocolBase2.h"
#include "mirroring/VideoFrame.h"
#include "common/reflexon2/VideoParamType.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace Reflexon2
{

class ScreenStream;

// Video connection of one native screen stream ("rfx2vido"). Sending: frames
// (0x08) and thumbnails (0x12) with a 64-byte big-endian header, the
// receiver's 32-byte acknowledgements (0x10) counted so that only a few
// frames are in flight. Receiving: frames go straight into a ring buffer and
// are handed out in place; releasing a frame frees its block and acknowledges
// it. Thumbnails use two slots, so a thumbnail the application still holds is
// never overwritten by a newer one. All readers run on the network thread
// (inline dispatch); a reader's failure ends the connection.
class VideoStream : public ProtocolBase2
{
public:
    static constexpr unsigned int kMaxFrameSize = 4194304;
    static constexpr unsigned int kMaxThumbnailSize = 524288;
    static constexpr int kHeaderSize = 64;
    static constexpr int kAckSize = 32;

    VideoStream();
    ~VideoStream() override;

    int StartSend(VideoParamType* param);
    // Returns the bytes written or a negative code; with a wait, returns once
    // at most latencyBuffer frames are unacknowledged, the wait passed, the
    // sending stopped or the connection went down.
    int SendVideo(const VideoFrame* frame, unsigned long latencyBuffer, unsigned long waitMs);
    // The wait of SendVideo alone: up to waitMs while more than latencyBuffer
    // frames are unacknowledged, the sending goes on and the connection is up.
    void WaitAcknowledged(unsigned long latencyBuffer, unsigned long waitMs);
    unsigned int GetSendVideoQueueUsed();
    bool WaitSendVideoQueue(unsigned long most, unsigned long timeoutMs);
    int SendThumbnail(const VideoFrame* frame);
    void StopSend();

    int StartRecv(VideoParamType* param);
    int GetRecvVideoQueueUsed();
    bool IsReadyToRecvVideo(unsigned long ms);
    void SetReadyToRecvCondition(std::condition_variable_any* condition);
    int RecvVideo(VideoFrame* frame, unsigned long ms);
    void StopRecv();
    int ReleaseVideoFrame(VideoFrame* frame);
    int AckVideoFrame(VideoFrame* frame);
    int RequestThumbnail(VideoParamType param);
    bool IsReadyToRecvThumbnail(unsigned long ms);
    void SetReadyToRecvThumbnailCondition(std::condition_variable_any* condition);
    int RecvThumbnail(VideoFrame* frame, unsigned long ms);
    void StopThumbnail();
    void ReleaseThumbnail();

    void SetScreenStream(ScreenStream* owner);
    int InitThread(bool inlineDispatch) override;
    void OnConnectClose() override;
    virtual void OnVideoFrameAck(unsigned int sn, unsigned int hd, unsigned short pl, unsigned short us,
                                 unsigned short rl);

    int RecvVideoFrameData(std::string& body);
    int RecvVideoFrameAckData(std::string& body);
    int RecvThumbnailData(std::string& body);

private:
    enum SlotState { SlotFree, SlotFilling, SlotQueued, SlotHeld };
    struct QueuedThumbnail
    {
        VideoFrame frame;
        int slot = -1;
    };

    std::string BuildHeader(const VideoFrame* frame, unsigned int sequence) const;
    int SendFramed(unsigned char code, const char* name, const std::string& header, const VideoFrame* frame);
    static void FillFromHeader(VideoFrame& frame, char* header, char* block, unsigned int size, unsigned int tick);
    // Reads a header; returns 64, or the reader result that ends the connection.
    int ReadHeader(char* header, const char* reader);
    int TakeThumbnailSlot();

    std::atomic<unsigned int> m_sent{0};
    std::atomic<unsigned int> m_acked{0};
    std::mutex m_ackLock;
    std::condition_variable_any m_ackCond;

    FifoBuffer m_frameBuffer;
    std::deque<VideoFrame> m_frameQueue;
    std::mutex m_frameQueueLock;
    std::mutex m_readyLock;
    std::mutex m_spaceLock;
    std::condition_variable_any* m_ready = nullptr;
    std::condition_variable_any m_spaceCond;

    OwnerGate<ScreenStream> m_owner;

    std::atomic<unsigned int> m_thumbSent{0};
    std::unique_ptr<char[]> m_thumbSlots[2];
    SlotState m_thumbState[2] = {SlotFree, SlotFree};
    std::deque<int> m_thumbHeld;
    std::deque<QueuedThumbnail> m_thumbQueue;
    std::mutex m_thumbLock;
    std::mutex m_thumbReadyLock;
    std::condition_variable_any* m_thumbReady = nullptr;
    std::condition_variable_any m_thumbSpaceCond;

    std::mutex m_videoSendLock;
    std::atomic<int> m_sending{0};
};

} // namespace Reflexon2
