#pragma once

#include <cstdint>

namespace unifiedprotocol
{

// Content of one control frame. The user owns the buffers. An empty packet
// (both lengths 0) is a keep-alive frame.
struct Packet
{
    char* json = nullptr;
    uint32_t jsonLength = 0;
    char* binary = nullptr;
    uint32_t binaryLength = 0;
};

} // namespace unifiedprotocol
