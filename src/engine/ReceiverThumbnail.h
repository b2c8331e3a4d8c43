#pragma once

#include <QImage>

// A picture a receiver sends (moderation thumbnails), JPEG or PNG: its own
// header decides its size, which must be valid and at most maxSide on each
// side before any pixel memory is taken; the peer's stated width and height
// are not trusted. A null image for anything else.
QImage decodeReceiverThumbnail(const char* data, unsigned long size, int maxSide);
