/*
 * Fills a frame's fields from the caller's bytes and description.
 */
#include "common/ScreenFrame.h"

void ScreenFrame::PutFrame(char* data, unsigned long size, int width, int height, Reflexon2::VIDEO_CODEC_FORMAT codec,
                           Reflexon2::FRAME_TYPE type, long timestamp, long interval)
{
    m_data = data;
    m_size = size;
    m_width = width;
    m_height = height;
    m_codec = codec;
    m_type = type;
    m_timestamp = timestamp;
    m_interval = interval;
    // Drops the keep-alive of any earlier bytes; the queue or HoldData attaches one for the new
    // data.
    m_buffer.reset();
}
