/*
 * Encodes BGRA frames to H.264 through x264. mpSetSource may announce the next frame's source size
 * and changed rows. mpEncodeFrame then opens the encoder for the requested output size when needed
 * and converts the source into the I420 input picture through preparePicture. It attaches
 * macroblock-row hints for unchanged rows and copies the output NAL units into the caller's
 * buffer. The converted picture and the id of the frame it shows persist between calls, so a frame
 * whose changes build on that id converts only its changed row pairs.
 */
#include "capture/H264VideoEncoder.h"

#include "capture/BGRToYCbCr420.h"
#include "common/ICLoggerModel.h"

#include <libyuv/scale.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
ICLoggerStream debugLog()
{
    return ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogDebug);
}
ICLoggerStream errorLog()
{
    return ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogError);
}
} // namespace

H264VideoEncoder::H264VideoEncoder()
{
    // Both pictures hold valid defaults before any allocation; mpCloseEncoder re-initialises the
    // input picture after cleaning it for the same reason.
    x264_picture_init(&mvPicIn);
    x264_picture_init(&mvPicOut);
}

H264VideoEncoder::~H264VideoEncoder()
{
    mpCloseEncoder();
}

void H264VideoEncoder::mpInitEncoder(int width, int height)
{
    debugLog() << "virtual void H264VideoEncoder::mpInitEncoder(int, int)"
               << " width:" << width << " height" << height;
    // Releases any previous encoder and picture first, so a call with a new size starts from
    // nothing; every failure below also ends in that closed state.
    mpCloseEncoder();
    debugLog() << "H264: HOME_GROWN_X264 implementation is up and running.";

    // Refused before x264 sees them: its failed open leaks the parameter strings.
    if (width % 2 || height % 2) {
        errorLog() << "H264: 4:2:0 pictures need an even width and height, not " << width << "x" << height;
        return;
    }
    // mvPicInAllocated is set only after a successful allocation, so mpCloseEncoder cleans only
    // what x264 allocated.
    if (width <= 0 || height <= 0 || x264_picture_alloc(&mvPicIn, X264_CSP_I420, width, height) < 0) {
        errorLog() << "H264: Could not allocate the memory for the input picture of x264.";
        return;
    }
    mvPicInAllocated = true;

    x264_param_default(&mvParams);
    // With statistics on, the psnr tune is added so x264 computes the PSNR that updateStatistics
    // averages.
    if (x264_param_default_preset(&mvParams, "ultrafast", mvStatistics ? "zerolatency,psnr" : "zerolatency") < 0) {
        errorLog() << "H264: Error in x264_param_default_preset. Perhaps wrong preset name.";
        mpCloseEncoder();
        return;
    }
    mvParams.i_width = width;
    mvParams.i_height = height;
    mvParams.i_csp = X264_CSP_I420;
    mvParams.i_threads = threadsFor(width, height);
    // One time-base tick per frame: at 30 fps a tick is 1/30 s, matching mvPts rising by one per
    // picture.
    mvParams.i_fps_num = uint32_t(mvFrameRate);
    mvParams.i_fps_den = 1;
    mvParams.i_timebase_num = 1;
    mvParams.i_timebase_den = uint32_t(mvFrameRate);
    // Pictures come at the capture's pace, one tick apart.
    mvParams.b_vfr_input = 0;
    mvPts = 0;
    if (mvStatistics) {
        debugLog() << "264: Encoder statistics will be logged in an interval.";
        mvStatisticsTimer.start();
        mvParams.analyse.b_psnr = 1;
        mvPsnrSum = 0;
        mvPsnrCount = 0;
    }
    mvParams.b_intra_refresh = 1;
    // Frames that name their changed rows let x264 skip the others unseen.
    mvParams.analyse.b_mb_info = 1;
    // Both VBV values are the target in kbit/s, so the buffer holds one second of data: 10000 kbit
    // at the default 10000 kbit/s.
    mvParams.rc.i_vbv_max_bitrate = int(mvTargetBitrate);
    mvParams.rc.i_vbv_buffer_size = int(mvTargetBitrate);
    if (mvOpenCL) {
        mvParams.b_opencl = 1;
        mvParams.rc.i_lookahead = 1;
        debugLog() << "H.264 encoder is running with OpenCL support.";
    } else {
        debugLog() << "H.264 encoder is running without OpenCL support.";
    }
    mvParams.i_log_level = X264_LOG_WARNING;

    mvEncoder.reset(x264_encoder_open(&mvParams));
    if (!mvEncoder) {
        errorLog() << "H264: x264_encoder_open failed.";
        mpCloseEncoder();
        return;
    }
    mvInitialized = true;
    debugLog() << "H.264 encoder has been initialized. h:"
               << static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(mvEncoder.get()));
}

bool H264VideoEncoder::mpEncodeFrame(unsigned char* source, unsigned char* destination,
                                     unsigned int destinationCapacity, unsigned int* size, int& width, int& height,
                                     FrameType& frameType)
{
    // The mpSetSource announcement applies to this call only and is cleared before any early
    // return, so it never leaks into a later frame.
    const bool sourceSet = mvSourceSet;
    mvSourceSet = false;
    if (!size)
        return false;
    // *size carries a source byte count in only after mpSetSource; otherwise 0 switches off
    // preparePicture's length check.
    const unsigned int sourceBytes = sourceSet ? *size : 0;
    *size = 0;
    if (!source || !destination)
        return false;
    // A new output size reopens the encoder, and the close also forgets the kept picture, so that
    // frame is converted whole.
    if (mvInitialized && (width != mvParams.i_width || height != mvParams.i_height))
        mpCloseEncoder();
    if (!mvInitialized) {
        mpInitEncoder(width, height);
        if (!mvInitialized)
            return false;
    }

    // Without an announcement the source is taken to have the output size and a default change
    // record.
    if (!sourceSet) {
        mvSourceWidth = width;
        mvSourceHeight = height;
        mvSourceChanges = FrameChanges();
    }
    if (!preparePicture(source, sourceBytes, width, height))
        return false;

    // The type starts as AUTO. Fade-in forces the first kFadeInPictures pictures to I. A FRAME_KEY
    // request or a pending loss then overrides either with IDR.
    mvPicIn.i_type = X264_TYPE_AUTO;
    mvPicIn.i_pts = mvPts++;
    if (mvFadeIn && mvFadeInCount < kFadeInPictures) {
        mvPicIn.i_type = X264_TYPE_I;
        ++mvFadeInCount;
    }
    // After a dropped picture the receiver's decoder lacks a reference.
    if (frameType == FRAME_KEY || mvForceIdr)
        mvPicIn.i_type = X264_TYPE_IDR;
    // x264 frees the array once it is done with the picture; an intra
    // picture (forced, periodic or the refresh column) ignores it.
    mvPicIn.prop.mb_info = nullptr;
    mvPicIn.prop.mb_info_free = nullptr;
    // Hints go only to pictures whose type x264 chooses, and only when some row is unchanged;
    // after a whole conversion mvUnchangedRows is empty.
    const bool anyUnchanged =
        std::find(mvUnchangedRows.begin(), mvUnchangedRows.end(), uint8_t(1)) != mvUnchangedRows.end();
    if (anyUnchanged && mvPicIn.i_type == X264_TYPE_AUTO) {
        // Rounds up: a 1366-pixel row gives 86 macroblocks, 85 full and one partial; each hint row
        // fills all of them with one value.
        const size_t mbWidth = size_t(width + 15) / 16;
        // If malloc fails, the picture is encoded without hints.
        if (auto* info = static_cast<uint8_t*>(std::malloc(mbWidth * mvUnchangedRows.size()))) {
            for (size_t row = 0; row < mvUnchangedRows.size(); ++row)
                std::memset(info + row * mbWidth, mvUnchangedRows[row] ? X264_MBINFO_CONSTANT : 0, mbWidth);
            mvPicIn.prop.mb_info = info;
            mvPicIn.prop.mb_info_free = std::free;
        }
    }

    int nalCount = 0;
    const int bytes = x264_encoder_encode(mvEncoder.get(), &mvNals, &nalCount, &mvPicIn, &mvPicOut);
    // Cleared at once, so the next picture never carries a pointer x264 now owns.
    mvPicIn.prop.mb_info = nullptr;
    mvPicIn.prop.mb_info_free = nullptr;
    if (bytes < 0) {
        errorLog() << "H264: x264_encoder_encode failed.";
        // A failure or an oversized result forces the next picture to IDR. Only a picture that
        // produced output clears the flag; a call that yields 0 bytes leaves it set.
        mvForceIdr = true;
        return false;
    }
    if (bytes > 0) {
        if (unsigned(bytes) > destinationCapacity) {
            errorLog() << "H264: picture of " << bytes << " bytes does not fit the buffer of " << destinationCapacity
                       << "; dropped";
            mvForceIdr = true;
            return false;
        }
        // x264 lays the NAL units of one picture out back to back.
        std::memcpy(destination, mvNals[0].p_payload, size_t(bytes));
        *size = unsigned(bytes);
        mvForceIdr = false;
    }

    // Types outside these cases, including AUTO, leave the caller's frameType as it was.
    switch (mvPicOut.i_type) {
    case X264_TYPE_IDR:
    case X264_TYPE_I:
        frameType = FRAME_KEY;
        break;
    case X264_TYPE_BREF:
    case X264_TYPE_B:
        frameType = FRAME_BIDIRECTIONAL;
        break;
    case X264_TYPE_P:
        frameType = FRAME_PREDICTED;
        break;
    default:
        break;
    }
    if (mvStatistics)
        updateStatistics();
    return true;
}

// The size may differ from the output size passed to mpEncodeFrame, in which case preparePicture
// scales. The change record is copied, so the caller's may go away.
void H264VideoEncoder::mpSetSource(int width, int height, const FrameChanges* changes)
{
    mvSourceSet = true;
    mvSourceWidth = width;
    mvSourceHeight = height;
    mvSourceChanges = changes ? *changes : FrameChanges();
}

bool H264VideoEncoder::preparePicture(const unsigned char* source, unsigned int sourceBytes, int width, int height)
{
    const int sw = mvSourceWidth, sh = mvSourceHeight;
    // Refuses a source under 2x2, or one shorter than width*height*4 when a byte count was given:
    // 1920x1080 needs 8294400 bytes. The 64-bit product cannot overflow.
    if (sw < 2 || sh < 2 || (sourceBytes && sourceBytes < uint64_t(sw) * uint64_t(sh) * 4)) {
        errorLog() << "H264: a source of " << sw << "x" << sh << " in " << sourceBytes << " bytes; dropped";
        return false;
    }
    const bool scaled = sw != width || sh != height;
    Ipp8u* planes[3] = {mvPicIn.img.plane[0], mvPicIn.img.plane[1], mvPicIn.img.plane[2]};
    int steps[3] = {mvPicIn.img.i_stride[0], mvPicIn.img.i_stride[1], mvPicIn.img.i_stride[2]};
    if (scaled) {
        // A scaled source is converted at its own size into mvFull, with the size rounded up to
        // even. For example, 1365x767 gives a 1366x768 luma plane, 683x384 chroma planes and
        // 1573632 bytes in all. The buffer is reassigned only when that size changes, so its
        // contents survive between frames for partial conversion.
        const int lumaStride = (sw + 1) & ~1, lumaRows = (sh + 1) & ~1;
        const size_t luma = size_t(lumaStride) * size_t(lumaRows);
        if (mvFull.size() != luma + luma / 2)
            mvFull.assign(luma + luma / 2, 0);
        planes[0] = mvFull.data();
        planes[1] = planes[0] + luma;
        planes[2] = planes[1] + luma / 4;
        steps[0] = lumaStride;
        steps[1] = steps[2] = lumaStride / 2;
    }
    const FrameChanges& changes = mvSourceChanges;
    // Partial conversion needs the kept picture to be exactly the frame these changes are based
    // on, with the same source size and scaling. Otherwise everything is converted.
    const bool partial = mvKeptId != 0 && changes.known() && changes.basedOn == mvKeptId && mvKeptWidth == sw &&
        mvKeptHeight == sh && mvKeptScaled == scaled;
    // Reset here and set to this frame's id at the end, so the next frame can build on this one.
    mvKeptId = 0;
    mvUnchangedRows.clear();
    const int sourceStep = sw * 4;
    if (!partial) {
        ippiBGRToYCbCr420_8u_AC4P3R(source, sourceStep, planes, steps, {sw, sh});
    } else {
        // Whole row pairs: each chroma row covers two picture rows.
        for (const auto& span : changes.rows) {
            // The start rounds down and the end rounds up to even, so a span of 5 to 9 becomes 4
            // to 10. The end is clipped to the even part of the height.
            const int top = std::max(0, span.first & ~1);
            const int end = std::min(sh & ~1, (span.second + 1) & ~1);
            if (end - top < 2)
                continue;
            // Chroma offsets use top/2 because each chroma row covers two picture rows.
            Ipp8u* band[3] = {planes[0] + size_t(top) * size_t(steps[0]),
                              planes[1] + size_t(top / 2) * size_t(steps[1]),
                              planes[2] + size_t(top / 2) * size_t(steps[2])};
            ippiBGRToYCbCr420_8u_AC4P3R(source + size_t(top) * size_t(sourceStep), sourceStep, band, steps,
                                        {sw, end - top});
        }
    }
    // Scaling rewrites the whole input picture from mvFull. It is skipped when a partial frame
    // changed no rows, which leaves the input picture as the last scale wrote it.
    if (scaled && (!partial || !changes.rows.empty()))
        libyuv::I420Scale(planes[0], steps[0], planes[1], steps[1], planes[2], steps[2], sw, sh, mvPicIn.img.plane[0],
                          mvPicIn.img.i_stride[0], mvPicIn.img.plane[1], mvPicIn.img.i_stride[1], mvPicIn.img.plane[2],
                          mvPicIn.img.i_stride[2], width, height, libyuv::kFilterBilinear);
    // Only partial frames get hints; a whole conversion leaves mvUnchangedRows empty.
    if (partial)
        markUnchangedRows(changes.rows, sh, height);
    mvKeptId = changes.id;
    mvKeptWidth = sw;
    mvKeptHeight = sh;
    mvKeptScaled = scaled;
    return true;
}

void H264VideoEncoder::markUnchangedRows(const FrameChanges::Rows& rows, int sourceHeight, int height)
{
    constexpr int kMb = 16;
    // All macroblock rows start unchanged (1080 rows give 68), and then every row a span can reach
    // is cleared.
    mvUnchangedRows.assign(size_t(height + kMb - 1) / kMb, 1);
    for (const auto& span : rows) {
        // Converted in whole row pairs.
        int first = std::max(0, span.first & ~1);
        int end = std::min(sourceHeight, (span.second + 1) & ~1);
        if (end <= first)
            continue;
        if (sourceHeight != height) {
            // A bilinear output row reads the two source rows around its
            // centre and chroma is scaled at half the rows: a margin of a few
            // rows on each side covers both, up or down.
            first = int(int64_t(first - 2) * height / sourceHeight) - 4;
            end = int((int64_t(end + 2) * height + sourceHeight - 1) / sourceHeight) + 4;
        }
        first = std::max(0, first);
        end = std::min(height, end);
        for (int mb = first / kMb; mb * kMb < end; ++mb)
            mvUnchangedRows[size_t(mb)] = 0;
    }
}

void H264VideoEncoder::updateStatistics()
{
    // Once 5 s have passed, the average is logged and the sums reset; the picture that crosses the
    // window is not counted.
    if (mvStatisticsTimer.elapsed() > kStatisticsWindowMs) {
        if (mvPsnrCount == 0)
            debugLog() << "Encoding inter frame time statistics: No frame has been detected. Perhaps there was no "
                          "change on the content.";
        else
            debugLog() << "H264: Encoding statistics Avg-PSNR-Y=" << mvPsnrSum / mvPsnrCount;
        mvStatisticsTimer.restart();
        mvPsnrSum = 0;
        mvPsnrCount = 0;
        return;
    }
    // f_psnr[0] is the luma PSNR, filled because init set analyse.b_psnr.
    mvPsnrSum += mvPicOut.prop.f_psnr[0];
    ++mvPsnrCount;
}

void H264VideoEncoder::mpCloseEncoder()
{
    debugLog() << "virtual void H264VideoEncoder::mpCloseEncoder()";
    debugLog() << "x264_picture_clean";
    // Cleaned only when allocated, then re-initialised, so a repeated close skips this step.
    if (mvPicInAllocated) {
        x264_picture_clean(&mvPicIn);
        x264_picture_init(&mvPicIn);
        mvPicInAllocated = false;
    }
    if (mvEncoder) {
        debugLog() << "x264_encoder_close h:"
                   << static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(mvEncoder.get()));
        // The reset runs x264_encoder_close through EncoderCloser.
        mvEncoder.reset();
    }
    // x264 may have allocated strings inside the parameter record.
    x264_param_cleanup(&mvParams);
    // mvNals pointed into the closed encoder's buffers.
    mvNals = nullptr;
    mvInitialized = false;
    // Forgetting the kept frame makes the first frame after reopening convert whole.
    mvKeptId = 0;
    debugLog() << "H.264 encoder has been closed.";
}

void H264VideoEncoder::mpRestartEncoder()
{
    // Only closes; the next mpEncodeFrame reopens the encoder at that frame's size.
    mpCloseEncoder();
}

void H264VideoEncoder::mpSetFadeIn(bool enabled)
{
    mvFadeIn = enabled;
}

void H264VideoEncoder::setFrameRate(int fps)
{
    // Non-positive rates are ignored; the value is read only in mpInitEncoder.
    if (fps > 0)
        mvFrameRate = fps;
}

int H264VideoEncoder::threadsFor(int width, int height)
{
    const int64_t pixels = int64_t(width) * height;
    // For example, 1280x720 (921600 pixels) gets 1 thread, 1920x1200 gets 2 and 3840x2160 gets 4.
    if (pixels <= 1280 * 720)
        return 1;
    if (pixels <= 1920 * 1200)
        return 2;
    return 4;
}

void H264VideoEncoder::mpEnableEncodingStatistics(bool enabled)
{
    mvStatistics = enabled;
    // Only marks the encoder uninitialised. The next mpEncodeFrame calls mpInitEncoder, which
    // closes the running encoder and reopens it with this setting.
    mvInitialized = false;
}

void H264VideoEncoder::mpEnableOpenCLSupportedEncoding(bool enabled)
{
    mvOpenCL = enabled;
    mvInitialized = false;
}

void H264VideoEncoder::mpSetTargetBitrate(unsigned int kbps)
{
    debugLog() << "virtual void H264VideoEncoder::mpSetTargetBitrate(unsigned int)";
    // An unchanged rate does nothing. Otherwise the rate is stored for later opens and pushed to a
    // running encoder, where a failed reconfig is only logged.
    if (kbps == mvTargetBitrate)
        return;
    mvTargetBitrate = kbps;
    if (mvEncoder) {
        mvParams.rc.i_vbv_max_bitrate = int(kbps);
        mvParams.rc.i_vbv_buffer_size = int(kbps);
        if (x264_encoder_reconfig(mvEncoder.get(), &mvParams) < 0)
            errorLog() << "H264: x264_encoder_reconfig failed for " << kbps << " kbit/s";
    }
}

int H264VideoEncoder::mpConvertRgb32ToYuv420_IPP(unsigned char* source, unsigned char* y, unsigned char* cb,
                                                 unsigned char* cr, unsigned int width, unsigned int height,
                                                 unsigned int lumaStride)
{
    Ipp8u* planes[3] = {y, cb, cr};
    // Chroma strides are half the luma stride, truncated; the source rows are tightly packed at
    // width*4 bytes.
    const int steps[3] = {int(lumaStride), int(lumaStride / 2), int(lumaStride / 2)};
    ippiBGRToYCbCr420_8u_AC4P3R(source, int(width * 4), planes, steps, {int(width), int(height)});
    return 0;
}

void H264VideoEncoder::setParamForUltrafastEncoding(x264_param_t* params)
{
    // Writes the fields directly without applying a preset; a null record is ignored.
    if (!params)
        return;
    params->i_frame_reference = 1;
    params->i_scenecut_threshold = 0;
    params->b_deblocking_filter = 0;
    params->b_cabac = 0;
    params->i_bframe = 0;
    params->analyse.intra = 0;
    params->analyse.inter = 0;
    params->analyse.b_transform_8x8 = 0;
    params->analyse.i_me_method = X264_ME_DIA;
    params->analyse.i_subpel_refine = 0;
    params->rc.i_aq_mode = 0;
    params->analyse.b_mixed_references = 0;
    params->analyse.i_trellis = 0;
}
