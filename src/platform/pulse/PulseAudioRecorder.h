#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// Records one PulseAudio source (PipeWire's PulseAudio server included) as
// signed little-endian PCM and hands it on in chunks of a fixed size, on the
// recorder's own thread. The connection never starts a daemon of its own; the
// server is the environment's ($PULSE_SERVER, else the user's runtime folder).
//
// Contract:
// - start() returns 0 once the stream records, or a negative code (below)
//   after at most the set-up time-out; a started recorder is stopped first.
// - stop() returns once the recorder's thread has ended: no handler call
//   happens after it returns. Stopping a stopped recorder does nothing.
// - The handler runs on the recorder thread; it must not call start or stop.
class PulseAudioRecorder
{
public:
    // Codes of start() and of the source query.
    static constexpr int kErrorNoServer = -1; // no server could be reached
    static constexpr int kErrorNoSource = -2; // the source does not exist
    static constexpr int kErrorBadFormat = -3; // a rate, channel count or size we cannot record
    static constexpr int kErrorStream = -4; // the server refused the record stream
    static constexpr int kErrorThread = -5; // no thread for the recorder
    static constexpr int kSetupTimeoutMs = 5000; // a server that answers nothing counts as absent

    struct Format
    {
        uint32_t rate = 44100;
        int channels = 2;
        int bitsPerSample = 16; // 8, 16 or 32
    };

    // Called with each full chunk of bytes.
    using ChunkHandler = std::function<void(const char* data, size_t bytes)>;

    PulseAudioRecorder();
    ~PulseAudioRecorder();
    PulseAudioRecorder(const PulseAudioRecorder&) = delete;
    PulseAudioRecorder& operator=(const PulseAudioRecorder&) = delete;

    // Name of the monitor source of the server's default output
    // ("<default sink>.monitor"), or an empty text with `error` set to one of
    // the codes above when the server or the monitor is missing.
    static std::string defaultOutputMonitor(int* error = nullptr);
    // Whether a source of that name exists (false also without a server).
    static bool sourceExists(const std::string& name);

    // An empty source name records the default output's monitor.
    int start(const std::string& source, const Format& format, size_t chunkBytes, ChunkHandler handler);
    void stop();
    bool running() const { return m_thread.joinable(); }

private:
    struct Session;
    void run();

    std::unique_ptr<Session> m_session;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
