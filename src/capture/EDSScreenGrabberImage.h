#pragma once

#include "capture/EDSScreenGrabberDataBase.h"

#include <QImage>
#include <QSize>

// A resizable pixel buffer that the desktop grabber fills: rows top first,
// each bytes-per-line long, in the format's memory order (B, G, R, X for
// Qt's 32-bit formats here). The buffer only grows.
class EDSScreenGrabberImage : public EDSScreenGrabberDataBase
{
public:
    typedef unsigned long long (*TimestampFunction)(void*);

    EDSScreenGrabberImage(int id = 0, TimestampFunction timestampFunction = nullptr, void* user = nullptr);
    ~EDSScreenGrabberImage() override;

    // 32-bit RGB, ARGB32 and RGB888 only; false when the buffer cannot grow
    // (the image then keeps its former size and format, without a buffer).
    bool mpSetProperties(QSize size, QImage::Format format);
    void mpClear();

    unsigned char* mfGetBuffer() const { return mvBuffer; }
    unsigned char* mfGetScanLine(unsigned row) const { return mvBuffer + size_t(row) * mvBytesPerLine; }
    int mfGetWidth() const { return mvSize.width(); }
    int mfGetHeight() const { return mvSize.height(); }
    QSize mfGetSize() const { return mvSize; }
    QImage::Format mfGetFormat() const { return mvFormat; }
    unsigned mfGetDepth() const { return mvBytesPerPixel; }
    unsigned mfGetByteCount() const { return mvByteCount; }
    unsigned mfGetBytesPerLine() const { return mvBytesPerLine; }
    unsigned mfGetCapacity() const { return mvCapacity; }
    unsigned long long mfUpdateTimestamp();
    unsigned long long mfGetTimestamp() const { return mvTimestamp; }
    // A copy as a QImage of the same size and format.
    QImage mfCreateImage() const;

private:
    unsigned char* mvBuffer = nullptr;
    unsigned mvCapacity = 0;
    QSize mvSize{0, 0};
    QImage::Format mvFormat = QImage::Format_RGB32;
    unsigned mvByteCount = 0;
    unsigned mvBytesPerLine = 0;
    unsigned mvBytesPerPixel = 4;
    unsigned long long mvTimestamp = 0;
    TimestampFunction mvTimestampFunction;
    void* mvUser;
};
