#pragma once

#include "common/FrameChanges.h"
#include "common/VideoFrameTypes.h"

#include <memory>

// One captured or encoded frame travelling through a FrameQueue. A plain
// record copied by value; its bytes lie in one of the queue's buffers.
// The queue attaches a keep-alive reference to that buffer when the frame is
// added, so a frame taken from the queue stays readable even after the
// producer has grown (replaced) the queue's buffers.
class ScreenFrame
{
public:
    void PutFrame(char* data, unsigned long size, int width, int height, Reflexon2::VIDEO_CODEC_FORMAT codec,
                  Reflexon2::FRAME_TYPE type, long timestamp, long interval);

    char* GetData() const { return m_data; }
    int GetDataSize() const { return static_cast<int>(m_size); }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    Reflexon2::VIDEO_CODEC_FORMAT GetCodecFormat() const { return m_codec; }
    Reflexon2::FRAME_TYPE GetType() const { return m_type; }
    long long GetTimestamp() const { return m_timestamp; }
    long long GetInterval() const { return m_interval; }
    // For bytes outside the queue's buffers: `owner` keeps them readable
    // for as long as this frame (or a copy of it) lives.
    void HoldData(std::shared_ptr<const void> owner) { m_buffer = std::move(owner); }
    // The rows that differ from an earlier captured frame, where known.
    void SetChanges(FrameChanges changes) { m_changes = std::move(changes); }
    const FrameChanges& GetChanges() const { return m_changes; }

private:
    friend class FrameQueue;

    Reflexon2::VIDEO_CODEC_FORMAT m_codec = Reflexon2::VIDEO_CODEC_ANY;
    char* m_data = nullptr;
    unsigned long long m_size = 0;
    int m_width = 0;
    int m_height = 0;
    Reflexon2::FRAME_TYPE m_type = Reflexon2::FRAME_TYPE_NONE;
    long long m_timestamp = 0;
    long long m_interval = 0;
    std::shared_ptr<const void> m_buffer; // set by FrameQueue::addFrame or HoldData
    FrameChanges m_changes;
};
