#pragma once

#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QRegion>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QVector>

// Image and helper functions of the capture library.

// Places a block of `size` from the source at sourcePoint onto the target at
// targetPoint: the three colour bytes of each pixel (a fourth target byte is
// left alone). Nothing happens unless the block lies inside both images.
void gpPlaceImageOnOtherImage(QImage* source, QImage* target, const QPoint& sourcePoint, const QPoint& targetPoint,
                              const QSize& size);
// The whole source at the point, except the parts inside the region.
void gpPlaceImageOnOtherImage(QImage* source, QImage* target, const QPoint& point, QRegion excluded);
// False unless 32 bits deep; true when any pixel's fourth byte is not 0.
bool gfHasNonEmptyAlphaChannel(QImage* image);
void gpClearAlphaChannel(QImage* image, char value);
// Nothing unless both have the same size. Converts the image to ARGB32 and
// makes it opaque where the mask's blue byte is not 255, transparent where it is.
void gpApplyMask(QImage& image, const QImage& mask);
// Gaussian blur of a 32-bit image.
void gfBlurImage(QImage* image, int radius);
// Logs the byte order of the format's channels.
void gpLogQtImageFormat(QImage::Format format);

unsigned gfSurfaceArea(const QVector<QRect>& rects);
void gfPrintRects(const QVector<QRect>& rects);
// Both versions "major.minor.fix"; false unless both have three numeric parts.
// Every part counts: 1.2.9 is newer than 1.2.3.
bool gfIsVersionASameOrNewerThanVersionB(const QString& a, const QString& b);
// The largest rectangle of the size's aspect ratio inside the box, centred.
QRectF gfFitScaledBox(QSizeF size, QRectF box);
unsigned gfNextMultiple(unsigned a, unsigned b);
unsigned gfPreviousMultiple(unsigned a, unsigned b);
// "{<number>}" from a new random identifier.
QString gfCreateUniqueIdentifier();
// Removes what the folder holds (and, with removeSelf, the folder). Symbolic
// links are removed as links: what they point at is never touched.
bool gfRemoveFolderRecursively(const QString& path, bool removeSelf);
