#pragma once

// The message format of the unified-protocol harnesses: messages separated
// by '\n'; in each, the bytes after the first '\x01' are the frame's binary
// part. Calls deliver(json, binary) for every message, the empty ones too.
#include <string>

template <class Deliver>
void forEachMessage(const std::string& input, Deliver deliver)
{
    for (size_t at = 0; at <= input.size();) {
        size_t end = input.find('\n', at);
        if (end == std::string::npos)
            end = input.size();
        const std::string message = input.substr(at, end - at);
        const size_t split = message.find('\x01');
        deliver(message.substr(0, split), split == std::string::npos ? std::string() : message.substr(split + 1));
        at = end + 1;
    }
}
