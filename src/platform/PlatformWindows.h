#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The desktop's application windows and their pictures. Each instance has a
// connection of its own and is used from one thread at a time.
class PlatformWindows
{
public:
    struct Window
    {
        uint32_t id = 0;
        std::string title; // UTF-8
        int pid = 0; // 0 when the window does not say
    };

    virtual ~PlatformWindows() = default;

    // The named display's windows (the session's when empty), or null.
    static std::unique_ptr<PlatformWindows> open(const std::string& displayName = std::string());

    // Shown top-level windows, front to back.
    virtual std::vector<Window> windows() = 0;
    // The window's picture as rows of width * 4 bytes, B, G, R, A, top row
    // first; false when the window is gone or not shown.
    virtual bool grab(uint32_t id, std::vector<uint8_t>& pixels, int& width, int& height) = 0;
};
