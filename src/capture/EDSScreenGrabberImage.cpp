/*
 * Manages the raw pixel buffer of a reference-counted grabber image. mpSetProperties sizes the
 * buffer for a given size and format, the grabber writes rows into it, and mfCreateImage copies it
 * out into a QImage. The buffer comes from calloc, is replaced only when a larger one is needed
 * and is freed together with the object.
 */
#include "capture/EDSScreenGrabberImage.h"

#include "capture/CaptureLog.h"

#include <cstdlib>
#include <cstring>

EDSScreenGrabberImage::EDSScreenGrabberImage(int id, TimestampFunction timestampFunction, void* user)
    : EDSScreenGrabberDataBase(id), mvTimestampFunction(timestampFunction), mvUser(user)
{
}

EDSScreenGrabberImage::~EDSScreenGrabberImage()
{
    std::free(mvBuffer);
}

bool EDSScreenGrabberImage::mpSetProperties(QSize size, QImage::Format format)
{
    if (size == mvSize && format == mvFormat)
        return true;
    unsigned bytesPerPixel = 0, bytesPerLine = 0;
    const unsigned width = unsigned(qMax(size.width(), 0));
    const unsigned height = unsigned(qMax(size.height(), 0));
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        bytesPerPixel = 4;
        bytesPerLine = width * 4;
        break;
    case QImage::Format_RGB888:
        bytesPerPixel = 3;
        // RGB888 rows are padded to whole 4-byte words: a width of 5 gives 15 bytes, which is
        // rounded up to 16.
        bytesPerLine = (width * 3 + 3) / 4 * 4;
        break;
    default:
        CAPTURE_LOG(LogError)
            << QString("Unhandled image format %1 in EDSScreenGrabberImage::mpSetProperties.").arg(int(format));
        qFatal("Unhandled image format in EDSScreenGrabberImage::mpSetProperties");
    }
    const unsigned long long byteCount = (unsigned long long)bytesPerLine * height;
    // An empty size or a request no larger than the capacity keeps the current buffer; only a
    // larger request reallocates.
    if (byteCount != 0 && byteCount > mvCapacity) {
        std::free(mvBuffer);
        mvBuffer =
            byteCount <= 0xffffffffull ? static_cast<unsigned char*>(std::calloc(size_t(byteCount), 1)) : nullptr;
        if (!mvBuffer) {
            // The old buffer has already been freed, so the capacity drops to 0 while the size and
            // format keep their former values.
            mvCapacity = 0;
            CAPTURE_LOG(LogError) << QString("Could not allocate %1 bytes for image with format %2:%3:%4.")
                                         .arg(byteCount)
                                         .arg(width)
                                         .arg(height)
                                         .arg(bytesPerPixel);
            return false;
        }
        mvCapacity = unsigned(byteCount);
    }
    mvBytesPerPixel = bytesPerPixel;
    mvBytesPerLine = bytesPerLine;
    mvByteCount = unsigned(byteCount);
    mvSize = size;
    mvFormat = format;
    return true;
}

void EDSScreenGrabberImage::mpClear()
{
    if (mvBuffer && mvCapacity)
        std::memset(mvBuffer, 0, mvCapacity);
}

unsigned long long EDSScreenGrabberImage::mfUpdateTimestamp()
{
    mvTimestamp = mvTimestampFunction ? mvTimestampFunction(mvUser) : 0;
    return mvTimestamp;
}

QImage EDSScreenGrabberImage::mfCreateImage() const
{
    QImage image(mvSize, mvFormat);
    // Nothing is copied when the QImage could not be allocated or the buffer is smaller than the
    // image; the QImage is then returned without the buffer's pixels.
    if (mvBuffer && !image.isNull() && size_t(mvCapacity) >= size_t(image.sizeInBytes())) {
        // Rows of the QImage may be padded differently from ours.
        const size_t row = qMin(size_t(image.bytesPerLine()), size_t(mvBytesPerLine));
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(image.scanLine(y), mvBuffer + size_t(y) * mvBytesPerLine, row);
    }
    return image;
}
