/*
 * Holds free helpers that keep no state between calls. Most of them work directly on QImage bytes
 * through scanLine, so they depend on the number of bytes per pixel rather than on the pixel
 * format; only gpApplyMask converts formats first. The rest handle rectangles, version strings,
 * integer rounding, identifiers and folder removal.
 */
#include "capture/EDSUtils.h"

#include "capture/CaptureLog.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QUuid>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

void gpPlaceImageOnOtherImage(QImage* source, QImage* target, const QPoint& sourcePoint, const QPoint& targetPoint,
                              const QSize& size)
{
    if (!source || !target)
        return;
    // The whole rectangle must fit inside both images. If any edge falls outside, nothing is
    // copied at all, not even a clipped part.
    if (sourcePoint.y() + size.height() > source->height() || sourcePoint.x() + size.width() > source->width() ||
        sourcePoint.x() < 0 || sourcePoint.y() < 0 || targetPoint.x() < 0 || targetPoint.y() < 0 ||
        targetPoint.x() + size.width() > target->width() || targetPoint.y() + size.height() > target->height())
        return;
    const int sourceDepth = source->depth() / 8, targetDepth = target->depth() / 8;
    // Images with fewer than 24 bits per pixel are skipped.
    if (sourceDepth < 3 || targetDepth < 3)
        return;
    for (int y = 0; y < size.height(); ++y) {
        const uchar* from = source->constScanLine(sourcePoint.y() + y) + sourcePoint.x() * sourceDepth;
        uchar* to = target->scanLine(targetPoint.y() + y) + targetPoint.x() * targetDepth;
        for (int x = 0; x < size.width(); ++x, from += sourceDepth, to += targetDepth)
            std::memcpy(to, from, 3);
    }
}

void gpPlaceImageOnOtherImage(QImage* source, QImage* target, const QPoint& point, QRegion excluded)
{
    if (!source)
        return;
    if (excluded.isEmpty()) {
        gpPlaceImageOnOtherImage(source, target, QPoint(0, 0), point, source->size());
        return;
    }
    // The excluded region is in target coordinates. Each remaining rectangle maps back to the
    // source by subtracting point, so with point (100, 50) a part at (130, 50) reads from source
    // (30, 0).
    const QRegion parts = QRegion(QRect(point, source->size())).subtracted(excluded);
    for (const QRect& r : parts)
        gpPlaceImageOnOtherImage(source, target, r.topLeft() - point, r.topLeft(), r.size());
}

bool gfHasNonEmptyAlphaChannel(QImage* image)
{
    Q_ASSERT_X(image, "gfHasNonEmptyAlphaChannel", "apImage");
    if (!image || image->depth() != 32)
        return false;
    for (int y = 0; y < image->height(); ++y) {
        const uchar* row = image->constScanLine(y);
        for (int x = 0; x < image->width(); ++x)
            if (row[x * 4 + 3] != 0)
                return true;
    }
    return false;
}

void gpClearAlphaChannel(QImage* image, char value)
{
    if (!image || image->depth() != 32)
        return;
    for (int y = 0; y < image->height(); ++y) {
        uchar* row = image->scanLine(y);
        for (int x = 0; x < image->width(); ++x)
            row[x * 4 + 3] = uchar(value);
    }
}

void gpApplyMask(QImage& image, const QImage& mask)
{
    if (image.size() != mask.size())
        return;
    // Both images are brought to ARGB32 so each pixel is four bytes; when the sizes differ, the
    // image is left unconverted.
    image = image.convertToFormat(QImage::Format_ARGB32);
    const QImage m = mask.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        const uchar* maskRow = m.constScanLine(y);
        for (int x = 0; x < image.width(); ++x)
            row[x * 4 + 3] = maskRow[x * 4] != 255 ? 255 : 0;
    }
}

void gfBlurImage(QImage* image, int radius)
{
    Q_ASSERT_X(image != nullptr, "gfBlurImage", "apImage != NULL");
    // Rows must be exactly width * 4 bytes long. A radius of 0 gives a one-entry kernel of weight
    // 1, which leaves the image unchanged.
    if (!image || image->depth() != 32 || image->bytesPerLine() != image->width() * 4 || radius < 0)
        return;
    const int side = 2 * radius + 1;
    const float c = float(side) * 0.5f;
    std::vector<float> kernel(size_t(side) * side);
    float sum = 0;
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            const float d = ((c - i) * (c - i) + (c - j) * (c - j)) / 2.0f;
            kernel[size_t(i) * side + j] = 0.15915963f * std::pow(2.718f, -d);
            sum += kernel[size_t(i) * side + j];
        }
    // Dividing by the sum makes the weights add up to 1, so the constant factor above cancels out.
    for (float& w : kernel)
        w /= sum;
    // Taps read from this copy, so pixels already blurred in this pass never feed into their
    // neighbours.
    const QImage source = image->copy();
    const int width = image->width(), height = image->height();
    for (int y = 0; y < height; ++y) {
        uchar* out = image->scanLine(y);
        for (int x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            bool any = false;
            for (int i = 0; i < side; ++i) {
                const int sy = y - radius + i;
                if (sy < 0 || sy >= height)
                    continue;
                const uchar* row = source.constScanLine(sy);
                for (int j = 0; j < side; ++j) {
                    const int sx = x - radius + j;
                    // Taps outside the image are skipped, not clamped or renormalised.
                    if (sx < 0 || sx >= width)
                        continue;
                    const float w = kernel[size_t(i) * side + j];
                    for (int k = 0; k < 4; ++k)
                        acc[k] += w * row[sx * 4 + k];
                    any = true;
                }
            }
            if (any)
                for (int k = 0; k < 4; ++k)
                    out[x * 4 + k] = uchar(acc[k]);
        }
    }
}

void gpLogQtImageFormat(QImage::Format format)
{
    const struct
    {
        const char* name;
        QColor colour;
    } channels[] = {{"red", Qt::red}, {"green", Qt::green}, {"blue", Qt::blue}, {"alpha", Qt::black}};
    for (const auto& channel : channels) {
        // Each colour is painted on its own one-pixel image, so the logged bytes show where that
        // channel sits in memory for the format.
        QImage image(1, 1, format);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setBrush(QBrush(channel.colour, Qt::SolidPattern));
        painter.drawRect(0, 0, 1, 1);
        // The painter must end before the bits are read, so that all drawing has reached the
        // image.
        painter.end();
        const uchar* bytes = image.constBits();
        const int depth = image.depth() / 8;
        CAPTURE_LOG(LogDebug) << QString("Channel[%1]: (%2, %3, %4, %5)")
                                     .arg(channel.name)
                                     .arg(depth > 0 ? bytes[0] : 0)
                                     .arg(depth > 1 ? bytes[1] : 0)
                                     .arg(depth > 2 ? bytes[2] : 0)
                                     .arg(depth > 3 ? bytes[3] : 0);
    }
}

unsigned gfSurfaceArea(const QVector<QRect>& rects)
{
    unsigned area = 0;
    for (const QRect& r : rects)
        area += unsigned(r.width()) * unsigned(r.height());
    return area;
}

void gfPrintRects(const QVector<QRect>& rects)
{
    for (int i = 0; i < rects.size(); ++i)
        CAPTURE_LOG(LogDebug) << QStringLiteral("%1: X %2 H %3 W %4 H %5")
                                     .arg(i + 1, 3)
                                     .arg(rects[i].left())
                                     .arg(rects[i].top())
                                     .arg(rects[i].width())
                                     .arg(rects[i].height());
}

bool gfIsVersionASameOrNewerThanVersionB(const QString& a, const QString& b)
{
    const QStringList partsA = a.split('.'), partsB = b.split('.');
    if (partsA.size() != 3 || partsB.size() != 3)
        return false;
    for (int i = 0; i < 3; ++i) {
        bool okA = false, okB = false;
        const long long va = partsA[i].toLongLong(&okA), vb = partsB[i].toLongLong(&okB);
        if (!okA || !okB)
            return false;
        if (va != vb)
            return va > vb;
    }
    return true;
}

QRectF gfFitScaledBox(QSizeF size, QRectF box)
{
    const float ratio = float(size.width()) / float(size.height());
    const float boxRatio = float(box.width()) / float(box.height());
    // When the box is proportionally wider than the size, the result fits the box's height and is
    // centred horizontally.
    if (boxRatio > ratio) {
        const double height = box.height();
        const double width = ratio * box.height();
        return QRectF(box.left() + (box.width() - width) * 0.5, box.top(), width, height);
    }
    // Otherwise the result fits the box's width. For example, size 16x9 in box (0, 0, 100, 100)
    // gives width 100, height trunc(56.25) = 56 and top trunc(21.875) = 21.
    const double width = std::trunc(box.width());
    const double height = std::trunc(box.width() / ratio);
    const double top = std::trunc((box.height() - box.width() / ratio) * 0.5 + box.top());
    return QRectF(std::trunc(box.left()), top, width, height);
}

unsigned gfNextMultiple(unsigned a, unsigned b)
{
    if (b == 0 || a % b == 0)
        return a;
    // Rounds up: a = 10 and b = 4 give 10 + 4 - 2 = 12, while b = 0 returns a unchanged.
    return a + b - a % b;
}

unsigned gfPreviousMultiple(unsigned a, unsigned b)
{
    // Rounds down: a = 10 and b = 4 give 8.
    return b == 0 ? a : a - a % b;
}

QString gfCreateUniqueIdentifier()
{
    // The UUID string is hashed to a 32-bit number, which is written in decimal between braces.
    return QString("{%1}").arg(uint(qHash(QUuid::createUuid().toString(), 0)));
}

bool gfRemoveFolderRecursively(const QString& path, bool removeSelf)
{
    const QFileInfo folder(path);
    // A missing path counts as removed. The symlink test covers dangling links, which exists()
    // reports as absent.
    if (!folder.exists() && !folder.isSymLink())
        return true;
    if (folder.isSymLink()) // a link to a folder goes as a link
        return !removeSelf || QFile::remove(path);
    QDir dir(path);
    const QFileInfoList entries = dir.entryInfoList(
        QDir::Files | QDir::AllDirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::DirsFirst);
    for (const QFileInfo& entry : entries) {
        bool removed = false;
        if (entry.isDir() && !entry.isSymLink())
            removed = gfRemoveFolderRecursively(entry.absoluteFilePath(), true);
        else
            removed = QFile::remove(entry.absoluteFilePath());
        // The first entry that cannot be removed stops the walk with false, leaving the later
        // entries in place.
        if (!removed)
            return false;
    }
    if (removeSelf)
        return QDir().rmdir(path);
    return true;
}
