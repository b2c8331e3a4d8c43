#pragma once

#include <atomic>

namespace Reflexon2
{

// Protocol time-outs of the native generation. Every connection holds its
// own copy (ProtocolBase2::Timings), taken from the process defaults (Get)
// when it is made: a test shortens one connection's times through its copy,
// or the defaults before it makes its connections.
struct NativeTimings
{
    // Keep-alive frame interval on the command connection.
    std::atomic<int> keepAliveMs{3000};
    // Plain channel reads (prefix peeks, greetings on a new command socket).
    std::atomic<int> readMs{5000};
    // Client id and connect reply body, and the media greeting answer.
    std::atomic<int> greetingMs{15000};
    // How long the handshake waits for the optional connect reply length.
    std::atomic<int> connectReplyMs{1000};
    // Reading a frame body once its header has arrived.
    std::atomic<int> bodyMs{30000};

    NativeTimings() = default;
    NativeTimings(const NativeTimings& other) { *this = other; }
    NativeTimings& operator=(const NativeTimings& other);

    // The defaults new connections copy.
    static NativeTimings& Get();
    // Back to the product values.
    void Reset();
};

} // namespace Reflexon2
