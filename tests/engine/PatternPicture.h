#pragma once

// The test pattern as the receiver should see it: a stream's key picture and
// how close its decoded picture comes to the pattern's.

#include "../support/DecodedVideo.h"
#include "xpattern/XPatternClient.h"

#include <cstdint>
#include <string>
#include <vector>

// Whether an Annex B byte stream holds a key (IDR) picture.
inline bool hasKeyPicture(const std::string& bytes)
{
    for (size_t i = 0; i + 3 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && (bytes[i + 3] & 0x1F) == 5)
            return true;
    return false;
}

// How close a decoded R, G, B picture is to the pattern's picture n.
inline double psnrAgainstPattern(const std::vector<unsigned char>& rgb, int n, int width, int height)
{
    std::vector<unsigned char> expected;
    expected.reserve(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t c = XPatternClient::colourAt(n, x, y, width, height);
            expected.insert(expected.end(),
                            {static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                             static_cast<unsigned char>(c)});
        }
    return psnr(rgb.data(), expected.data(), size_t(width) * height, 3);
}
