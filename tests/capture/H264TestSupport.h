#pragma once

#include "xpattern/XPatternClient.h"

#include <cstdint>
#include <vector>

// Frames and stream inspection shared by the H.264 tests.
namespace h264test
{
// Pattern n as a BGRA frame, the same picture the pattern client draws.
inline std::vector<unsigned char> patternFrame(int n, int w, int h)
{
    std::vector<unsigned char> bgra(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t c = XPatternClient::colourAt(n, x, y, w, h);
            unsigned char* p = &bgra[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16), p[3] = 255;
        }
    return bgra;
}

// The NAL unit types of an Annex B byte stream, in order.
inline std::vector<int> nalTypes(const unsigned char* data, size_t size)
{
    std::vector<int> types;
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            types.push_back(data[i + 3] & 0x1f);
            i += 3;
        }
    }
    return types;
}

inline bool contains(const std::vector<int>& types, int type)
{
    for (int t : types)
        if (t == type)
            return true;
    return false;
}

constexpr int kNalIdr = 5;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
} // namespace h264test
