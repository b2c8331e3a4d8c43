#pragma once

#include "capture/VideoEncoder.h"

#include "common/FrameChanges.h"

#include <QElapsedTimer>

#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <x264.h>
}

// H.264 (Annex B) for full-screen sharing: each BGRA frame is converted to
// YCbCr 4:2:0 and encoded by x264 with the "ultrafast" preset and
// "zerolatency" tune, periodic intra refresh and a VBV cap at the target bit
// rate. Re-created whenever the frame size changes. Holds no lock: the
// pipeline serialises every call.
//
// The converted picture is kept between frames: a frame whose changed rows
// are known relative to the previous one has only those rows converted. A
// source larger or smaller than the output is converted at its own size and
// scaled on the planes. x264 is told which macroblock rows of such a frame
// are unchanged, so it skips them without looking at them again.
class H264VideoEncoder : public VideoEncoder
{
public:
    static constexpr unsigned int kDefaultBitrate = 10000; // kbit/s
    static constexpr int kFadeInPictures = 5;
    static constexpr qint64 kStatisticsWindowMs = 5000;
    // The display streams deliver at most one frame per 33 ms.
    static constexpr int kDefaultFrameRate = 30;

    H264VideoEncoder();
    ~H264VideoEncoder() override;

    H264VideoEncoder(const H264VideoEncoder&) = delete;
    H264VideoEncoder& operator=(const H264VideoEncoder&) = delete;

    void mpInitEncoder(int width, int height) override;
    // Width and height are the frame's and come back unchanged. Returns false
    // when the encoder cannot be set up, x264 fails or the picture does not
    // fit; the size is then 0.
    bool mpEncodeFrame(unsigned char* source, unsigned char* destination, unsigned int destinationCapacity,
                       unsigned int* size, int& width, int& height, FrameType& frameType) override;
    void mpCloseEncoder() override;
    void mpRestartEncoder() override;
    void mpSetFadeIn(bool enabled) override;
    void mpSetLogger(H264VideoEncoderLogger*) override { }
    void mpEnableEncodingStatistics(bool enabled) override;
    void mpEnableOpenCLSupportedEncoding(bool enabled) override;
    void mpSetTargetBitrate(unsigned int kbps) override;
    void mpSetSource(int width, int height, const FrameChanges* changes) override;
    // Frames per second the source delivers; x264 spreads the bit budget over
    // them. Takes effect at the next initialisation.
    void setFrameRate(int fps);
    // x264's worker threads for a picture size: one until a thread's share of
    // a frame period runs short (above 1280 x 720), then a few slices, since
    // every further thread costs more in hand-over than it saves.
    static int threadsFor(int width, int height);

    // The conversion the encoder runs, with source row length width * 4 and
    // chroma strides half the luma stride. Returns 0.
    int mpConvertRgb32ToYuv420_IPP(unsigned char* source, unsigned char* y, unsigned char* cb, unsigned char* cr,
                                   unsigned int width, unsigned int height, unsigned int lumaStride);
    // A hand-made near-equivalent of the "ultrafast" preset; the encoder
    // applies the preset itself.
    void setParamForUltrafastEncoding(x264_param_t* params);

    bool isInitialized() const { return mvInitialized; }

private:
    struct EncoderCloser
    {
        void operator()(x264_t* encoder) const { x264_encoder_close(encoder); }
    };

    void updateStatistics();
    // Converts the source (or its changed rows) into the kept picture and,
    // where sizes differ, scales it into the input picture. False when the
    // source is too small for its size.
    bool preparePicture(const unsigned char* source, unsigned int sourceBytes, int width, int height);
    // Marks the picture's macroblock rows that the source's changed rows
    // cannot reach (through the scaler's reach where sizes differ).
    void markUnchangedRows(const FrameChanges::Rows& rows, int sourceHeight, int height);

    x264_param_t mvParams{};
    std::unique_ptr<x264_t, EncoderCloser> mvEncoder;
    x264_picture_t mvPicIn{};
    bool mvPicInAllocated = false;
    x264_picture_t mvPicOut{};
    x264_nal_t* mvNals = nullptr;
    bool mvInitialized = false;
    unsigned int mvTargetBitrate = kDefaultBitrate;
    int mvFrameRate = kDefaultFrameRate;
    int64_t mvPts = 0;
    QElapsedTimer mvStatisticsTimer;
    double mvPsnrSum = 0;
    int mvPsnrCount = 0;
    bool mvFadeIn = false;
    int mvFadeInCount = 0;
    bool mvStatistics = false;
    bool mvOpenCL = false;
    bool mvForceIdr = false; // a picture was lost: the next one must stand alone

    // The next frame's source, from mpSetSource.
    bool mvSourceSet = false;
    int mvSourceWidth = 0;
    int mvSourceHeight = 0;
    FrameChanges mvSourceChanges;
    // The frame the kept picture shows (0: none) and its source size.
    uint64_t mvKeptId = 0;
    int mvKeptWidth = 0;
    int mvKeptHeight = 0;
    bool mvKeptScaled = false;
    // The source-sized picture of a scaled source: Y, then Cb, then Cr.
    std::vector<uint8_t> mvFull;
    // Per macroblock row of the prepared picture: unchanged since the one
    // before. Empty when the picture was converted whole.
    std::vector<uint8_t> mvUnchangedRows;
};
