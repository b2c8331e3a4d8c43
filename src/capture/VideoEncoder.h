#pragma once

#include <cstdint>

class H264VideoEncoderLogger;
struct FrameChanges;

// Encodes captured BGRA frames (rows of width * 4 bytes, no gap between rows)
// for a receiver. The sharing pipeline picks H.264 or JPEG when sharing
// starts and calls one encoder from one thread at a time.
class VideoEncoder
{
public:
    // On entry to mpEncodeFrame: FRAME_KEY asks for a key picture, anything
    // else asks for nothing. On return: the kind of picture produced.
    enum FrameType : int32_t {
        FRAME_ORDINARY = 0, // also every JPEG picture
        FRAME_KEY = 1,
        FRAME_BIDIRECTIONAL = 2,
        FRAME_PREDICTED = 3,
    };

    virtual ~VideoEncoder() = default;

    virtual void mpInitEncoder(int width, int height) = 0;
    // source: the frame. destination: room for destinationCapacity encoded
    // bytes; a picture that does not fit is dropped (size 0, false). size: on
    // entry the source's byte count (JPEG), on return the encoded byte count.
    // width, height: the frame size (H.264) or the wanted output size (JPEG);
    // on return the encoded picture's size. Returns false when nothing usable
    // was produced.
    virtual bool mpEncodeFrame(unsigned char* source, unsigned char* destination, unsigned int destinationCapacity,
                               unsigned int* size, int& width, int& height, FrameType& frameType) = 0;
    virtual void mpCloseEncoder() = 0;
    virtual void mpRestartEncoder() = 0;
    virtual void mpSetFadeIn(bool enabled) = 0;
    // No implementation uses the logger.
    virtual void mpSetLogger(H264VideoEncoderLogger* logger) = 0;
    virtual void mpEnableEncodingStatistics(bool enabled) = 0;
    virtual void mpEnableOpenCLSupportedEncoding(bool enabled) = 0;
    // Kilobits per second.
    virtual void mpSetTargetBitrate(unsigned int kbps) = 0;
    // For the next mpEncodeFrame only: the source frame's own size, when it
    // differs from the width and height asked for there, and the rows that
    // changed since an earlier frame (null: all). Encoders that cannot use
    // it ignore it and expect the source at the asked size.
    virtual void mpSetSource(int width, int height, const FrameChanges* changes)
    {
        (void)width;
        (void)height;
        (void)changes;
    }
};
