#pragma once

#include "common/reflexon2/Reflexon2Enums.h"

#include <cstdint>
#include <functional>

namespace Reflexon2
{

class VideoStream;

// One encoded video frame. The frame never frees its data: a producer's
// bytes go back through the release callback, a received frame's block goes
// back to the VideoStream that delivered it (which then acknowledges it).
// Both happen exactly once, on release, on new data or on destruction.
// Used by one thread at a time.
class VideoFrame
{
public:
    VideoFrame();
    VideoFrame(const VideoFrame&) = default;
    VideoFrame& operator=(const VideoFrame&) = default;
    virtual ~VideoFrame();

    virtual void SetCodecFormat(VIDEO_CODEC_FORMAT codec) { m_codec = codec; }
    virtual VIDEO_CODEC_FORMAT GetCodecFormat() const { return m_codec; }
    // Gives back what the frame holds, then keeps the new pointer and callback.
    virtual void SetData(const char* data, std::function<void()> release);
    // Also notes the fetch delay since arrival (16 bits, wraps).
    virtual const char* GetData();
    virtual void ReleaseData();
    // The data pointer without touching the timing fields (for senders).
    const char* PeekData() const { return m_data; }
    virtual void SetDataSize(unsigned long size) { m_size = size; }
    virtual unsigned long GetDataSize() const { return m_size; }
    virtual void SetTimestamp(unsigned long ts) { m_timestamp = ts; }
    virtual unsigned long GetTimestamp() const { return m_timestamp; }
    virtual void SetWidth(unsigned long w) { m_width = w; }
    virtual unsigned long GetWidth() const { return m_width; }
    virtual void SetHeight(unsigned long h) { m_height = h; }
    virtual unsigned long GetHeight() const { return m_height; }
    virtual void SetType(FRAME_TYPE type) { m_type = type; }
    virtual FRAME_TYPE GetType() const { return m_type; }
    virtual unsigned int GetSerialNum() const { return m_serial; }
    virtual void SetX(unsigned long x) { m_x = x; }
    virtual unsigned long GetX() const { return m_x; }
    virtual void SetY(unsigned long y) { m_y = y; }
    virtual unsigned long GetY() const { return m_y; }
    // The native video stream that delivered this frame (null: none).
    virtual void SetVideoStream(VideoStream* stream) { m_stream = stream; }

    // Receive bookkeeping, filled by VideoStream and returned in its ack.
    void SetReceiveInfo(unsigned int serial, unsigned int arrivalTick, unsigned short receiveMs)
    {
        m_serial = serial;
        m_arrivalTick = arrivalTick;
        m_receiveMs = receiveMs;
    }
    unsigned int GetArrivalTick() const { return m_arrivalTick; }
    unsigned short GetReceiveDelay() const { return m_receiveMs; }
    unsigned short GetFetchDelay() const { return m_fetchMs; }
    unsigned short GetReleaseDelay() const { return m_releaseMs; }

private:
    unsigned short SinceArrival() const;

    VIDEO_CODEC_FORMAT m_codec;
    const char* m_data;
    unsigned long m_size;
    unsigned long m_width;
    unsigned long m_height;
    unsigned long m_x;
    unsigned long m_y;
    FRAME_TYPE m_type;
    unsigned long m_timestamp;
    VideoStream* m_stream;
    unsigned int m_serial;
    unsigned int m_arrivalTick;
    unsigned short m_receiveMs;
    unsigned short m_fetchMs;
    unsigned short m_releaseMs;
    std::function<void()> m_release;
};

} // namespace Reflexon2
