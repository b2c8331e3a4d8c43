#pragma once

#include <cstdint>
#include <vector>

typedef struct _XDisplay Display;

namespace x11
{
struct OutputRect
{
    uint32_t id = 0; // the RandR output, or the root window without RandR
    int x = 0, y = 0, width = 0, height = 0;
};

// Active displays of the screen from RandR: one per output that drives a
// CRTC, plus one per virtual monitor that no output backs; the primary one
// first. The whole root window when RandR reports none. The caller holds the
// connection's lock.
std::vector<OutputRect> activeOutputs(Display* display);
} // namespace x11
