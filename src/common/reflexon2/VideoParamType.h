#pragma once

#include "common/reflexon2/Reflexon2Enums.h"

namespace Reflexon2
{

// Video parameters of a stream. Every caller builds (1920, 1080, 7, 30, 1,
// 80, 0, false) and overwrites what it knows better.
struct VideoParamType
{
    VideoParamType(unsigned short width = 1920, unsigned short height = 1080,
                   VIDEO_CODEC_FORMAT codec = VIDEO_CODEC_H264, unsigned char fpsNum = 30, unsigned char fpsDen = 1,
                   unsigned short reserved1 = 80, unsigned short reserved2 = 0, bool secure = false)
        : usWidth(width), usHeight(height), VideoCodec(codec), ucFpsNum(fpsNum), ucFpsDen(fpsDen),
          usReserved1(reserved1), usReserved2(reserved2), bSecure(secure), nonce{}
    {
    }

    unsigned short usWidth;
    unsigned short usHeight;
    VIDEO_CODEC_FORMAT VideoCodec;
    unsigned char ucFpsNum;
    unsigned char ucFpsDen;
    // Carried along unread; kept for the record's layout.
    unsigned short usReserved1;
    unsigned short usReserved2;
    bool bSecure;
    // Nonce of the stream cipher; all zero until a secured stream starts.
    unsigned char nonce[8];
};

} // namespace Reflexon2
