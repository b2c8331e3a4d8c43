#pragma once

#include <cstdint>

// One display's place in the desktop, in pixels.
struct DisplayArea
{
    uint32_t id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};
