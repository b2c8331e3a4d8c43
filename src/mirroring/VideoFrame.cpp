/*
 * Tracks an encoded frame's payload and the delays of its trip, and hands the payload back on
 * ReleaseData, on SetData or on destruction.
 */
#include "mirroring/VideoFrame.h"

#include "common/PlatformCompat.h"
#include "mirroring/VideoStream.h"

namespace Reflexon2
{

VideoFrame::VideoFrame()
    : m_codec(VIDEO_CODEC_ANY), m_data(nullptr), m_size(0), m_width(0), m_height(0), m_x(0), m_y(0),
      m_type(FRAME_TYPE_NONE), m_timestamp(0), m_stream(nullptr), m_serial(0), m_arrivalTick(0), m_receiveMs(0),
      m_fetchMs(0), m_releaseMs(0)
{
}

VideoFrame::~VideoFrame()
{
    VideoFrame::ReleaseData();
}

unsigned short VideoFrame::SinceArrival() const
{
    // The tick difference is cut to 16 bits: a frame fetched 70000 ms after arrival reports 70000
    // - 65536 = 4464.
    return static_cast<unsigned short>(static_cast<unsigned int>(GetTickCount()) - m_arrivalTick);
}

void VideoFrame::SetData(const char* data, std::function<void()> release)
{
    ReleaseData();
    m_data = data;
    m_release = std::move(release);
}

const char* VideoFrame::GetData()
{
    m_fetchMs = SinceArrival();
    return m_data;
}

void VideoFrame::ReleaseData()
{
    // m_stream is cleared before the call so a repeated ReleaseData gives the block back only
    // once. Thumbnails go back to the stream's thumbnail slots, every other type to its frame
    // buffer.
    if (m_stream) {
        VideoStream* stream = m_stream;
        m_stream = nullptr;
        m_releaseMs = SinceArrival();
        if (m_type == FRAME_TYPE_THUMBNAIL)
            stream->ReleaseThumbnail();
        else
            stream->ReleaseVideoFrame(this);
    }
    // A frame set with a null release callback, as received frames are, keeps its pointer and is
    // not touched here.
    if (m_release && m_data) {
        std::function<void()> release = std::move(m_release);
        m_release = nullptr;
        m_data = nullptr;
        release();
    }
}

} // namespace Reflexon2
