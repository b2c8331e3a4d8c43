/*
 * Turns one raw 32-bit frame into a JPEG picture: mpInitEncoder stores the source size, and each
 * mpEncodeFrame copies the caller's bytes into a QImage of that size, shrinks it toward the asked
 * width and height, compresses it at kQuality and copies the result out. Nothing else carries over
 * between frames, so the other VideoEncoder hooks are empty.
 */
#include "capture/JpegEncoder.h"

#include "common/ICLoggerModel.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <cstring>

void JpegEncoder::mpInitEncoder(int width, int height)
{
    mvSrcWidth = width;
    mvSrcHeight = height;
}

bool JpegEncoder::mpEncodeFrame(unsigned char* source, unsigned char* destination, unsigned int destinationCapacity,
                                unsigned int* size, int& width, int& height, FrameType& frameType)
{
    frameType = FRAME_ORDINARY;
    if (!source || !destination || !size || mvSrcWidth <= 0 || mvSrcHeight <= 0) {
        if (size)
            *size = 0;
        return false;
    }
    QImage image(mvSrcWidth, mvSrcHeight, QImage::Format_RGB32);
    if (image.isNull()) {
        ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogError)
            << "JpegEncoder: no memory for a " << mvSrcWidth << "x" << mvSrcHeight << " image";
        *size = 0;
        return false;
    }
    // Never more than the stored source size; a short frame leaves black.
    const size_t rowBytes = size_t(mvSrcWidth) * 4;
    // Only the smaller of the byte count given in *size and a full frame is read; for a 100x10
    // source with *size 1000, rows 0 and 1 are whole, row 2 takes 200 bytes plus 200 zero bytes,
    // and rows 3 to 9 are all zero.
    const size_t available = std::min<size_t>(*size, rowBytes * mvSrcHeight);
    for (int row = 0; row < mvSrcHeight; ++row) {
        const size_t offset = rowBytes * row;
        const size_t take = offset < available ? std::min(rowBytes, available - offset) : 0;
        uchar* line = image.scanLine(row);
        std::memcpy(line, source + offset, take);
        std::memset(line + take, 0, rowBytes - take);
    }

    // The lower bound is never above the source side, so clamp's range stays valid; for a 640-wide
    // source, 8 gives 16 and 1000 gives 640.
    const int wantedWidth = std::clamp(width, std::min(kMinimumSide, mvSrcWidth), mvSrcWidth);
    const int wantedHeight = std::clamp(height, std::min(kMinimumSide, mvSrcHeight), mvSrcHeight);
    if (wantedWidth != mvSrcWidth || wantedHeight != mvSrcHeight)
        image = image.scaled(wantedWidth, wantedHeight, Qt::KeepAspectRatio, Qt::FastTransformation);

    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", kQuality)) {
        ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogError) << "JpegEncoder: JPEG compression failed";
        *size = 0;
        return false;
    }
    if (unsigned(jpeg.size()) > destinationCapacity) {
        ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogError)
            << "JpegEncoder: picture of " << jpeg.size() << " bytes does not fit the buffer of " << destinationCapacity
            << "; dropped";
        *size = 0;
        return false;
    }
    std::memcpy(destination, jpeg.constData(), size_t(jpeg.size()));
    *size = unsigned(jpeg.size());
    width = image.width();
    height = image.height();
    return true;
}
