#pragma once

#include "capture/VideoEncoder.h"

// JPEG pictures (quality 80) of single frames, scaled to fit a wanted size
// with the aspect ratio kept: the quarter layouts, receiver thumbnails and
// still images. Keeps no state between frames but the source size.
class JpegEncoder : public VideoEncoder
{
public:
    JpegEncoder() = default;

    // Receivers ask for thumbnail sizes; these bound what we honour.
    static constexpr int kMinimumSide = 16;
    static constexpr int kQuality = 80;

    void mpInitEncoder(int width, int height) override;
    bool mpEncodeFrame(unsigned char* source, unsigned char* destination, unsigned int destinationCapacity,
                       unsigned int* size, int& width, int& height, FrameType& frameType) override;
    void mpCloseEncoder() override { }
    void mpRestartEncoder() override { }
    void mpSetFadeIn(bool) override { }
    void mpSetLogger(H264VideoEncoderLogger*) override { }
    void mpEnableEncodingStatistics(bool) override { }
    void mpEnableOpenCLSupportedEncoding(bool) override { }
    void mpSetTargetBitrate(unsigned int) override { }

private:
    int mvSrcWidth = 0;
    int mvSrcHeight = 0;
};
