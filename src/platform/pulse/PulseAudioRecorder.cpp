/*
 * Records sound from a PulseAudio source, by default the monitor of the default output, and hands
 * fixed-size chunks to a handler on a thread of its own. Setup runs on the caller's thread with a
 * private pa_mainloop: connect, look up the source, then connect a record stream, all bounded by
 * one deadline. Session owns the loop, context and stream, whose deleters tear them down. Once the
 * stream is ready, start() moves the Session into m_session and the thread runs run(), iterating
 * the loop so the read callback collects bytes; stop() sets m_stop, wakes the loop and joins.
 * start() calls stop() first, so one recording runs at a time.
 */
#include "common/ICLoggerModel.h"

#include "platform/pulse/PulseAudioRecorder.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include <pthread.h>

#include <chrono>
#include <system_error>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Largest chunk we hand on; larger reads would only delay the sound.
constexpr size_t kMaxChunkBytes = 1 << 20;

ICLoggerStream logAt(ICLoggerModel::ICLoggerModelLogLevel level)
{
    return ICLoggerModel::smfGetInstance()->mfLog(level);
}

struct MainloopDeleter
{
    void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextDeleter
{
    void operator()(pa_context* c) const
    {
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
struct StreamDeleter
{
    void operator()(pa_stream* s) const
    {
        // The read callback is cleared first so no callback reaches a Session that is being
        // destroyed.
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_disconnect(s);
        pa_stream_unref(s);
    }
};
struct OperationDeleter
{
    void operator()(pa_operation* o) const
    {
        // Cancelling before unref keeps a late callback from writing into caller-stack results
        // after the caller has given up.
        pa_operation_cancel(o);
        pa_operation_unref(o);
    }
};
using OperationPtr = std::unique_ptr<pa_operation, OperationDeleter>;

// Runs the loop on the calling thread until done() holds; false when the
// deadline passes first or the loop fails.
template <typename Done>
bool runUntil(pa_mainloop* loop, Done done, Clock::time_point deadline)
{
    while (!done()) {
        // pa_mainloop_prepare takes its timeout in microseconds, so the time left is converted to
        // them.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        // One loop iteration split into three steps so the poll waits at most the time left; a
        // failure in any step ends the wait.
        if (pa_mainloop_prepare(loop, int(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
            pa_mainloop_dispatch(loop) < 0)
            return false;
    }
    return true;
}

bool finished(pa_operation* op)
{
    return pa_operation_get_state(op) != PA_OPERATION_RUNNING;
}
} // namespace

struct PulseAudioRecorder::Session
{
    // Members are destroyed in reverse order, so the stream and then the context go before the
    // mainloop they use.
    std::unique_ptr<pa_mainloop, MainloopDeleter> loop;
    std::unique_ptr<pa_context, ContextDeleter> context;
    std::unique_ptr<pa_stream, StreamDeleter> stream;
    ChunkHandler handler;
    size_t chunkBytes = 0;
    std::vector<char> pending; // bytes read but not yet a whole chunk
    Clock::time_point deadline;

    // Connects to the server; kErrorNoServer when that fails in time.
    int connect()
    {
        loop.reset(pa_mainloop_new());
        if (!loop)
            return kErrorNoServer;
        // PA_CONTEXT_NOAUTOSPAWN makes the connection fail when no server is running, instead of
        // starting one.
        context.reset(pa_context_new(pa_mainloop_get_api(loop.get()), "Veylis"));
        if (!context || pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return kErrorNoServer;
        pa_context* c = context.get();
        const bool settled = runUntil(
            loop.get(),
            [c] {
                const pa_context_state_t s = pa_context_get_state(c);
                // Stops on failed or terminated too, so a refused connection does not wait out the
                // deadline.
                return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
            },
            deadline);
        if (!settled || pa_context_get_state(c) != PA_CONTEXT_READY) {
            logAt(ICLoggerModel::LogWarn)
                << "PulseAudioRecorder: no sound server: " << pa_strerror(pa_context_errno(c));
            return kErrorNoServer;
        }
        return 0;
    }

    std::string defaultSink()
    {
        struct Result
        {
            std::string name;
        } result;
        OperationPtr op(pa_context_get_server_info(
            context.get(),
            [](pa_context*, const pa_server_info* info, void* user) {
                // Writes into result on this frame's stack; runUntil waits for the operation, and
                // on a time-out the OperationPtr cancels it before result goes.
                if (info && info->default_sink_name)
                    static_cast<Result*>(user)->name = info->default_sink_name;
            },
            &result));
        if (!op ||
            !runUntil(
                loop.get(), [&] { return finished(op.get()); }, deadline))
            return {};
        return result.name;
    }

    bool hasSource(const std::string& name)
    {
        bool found = false;
        OperationPtr op(pa_context_get_source_info_by_name(
            context.get(), name.c_str(),
            [](pa_context*, const pa_source_info* info, int eol, void* user) {
                // The last call has eol set and no info, so a missing source leaves found false.
                if (!eol && info)
                    *static_cast<bool*>(user) = true;
            },
            &found));
        if (!op ||
            !runUntil(
                loop.get(), [&] { return finished(op.get()); }, deadline))
            return false;
        return found;
    }

    // The default output's monitor, or an empty name with the reason in error.
    std::string monitor(int& error)
    {
        const std::string sink = defaultSink();
        // The monitor source is the sink's name plus ".monitor"; an empty sink name, from a failed
        // or timed-out query, gives no source.
        const std::string name = sink.empty() ? std::string() : sink + ".monitor";
        if (name.empty() || !hasSource(name)) {
            error = kErrorNoSource;
            return {};
        }
        error = 0;
        return name;
    }

    void onReadable()
    {
        pa_stream* s = stream.get();
        // Each peeked fragment is copied and then dropped; zero bytes means nothing more to read.
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
                break;
            if (data)
                pending.insert(pending.end(), static_cast<const char*>(data), static_cast<const char*>(data) + bytes);
            else
                pending.insert(pending.end(), bytes, 0); // a hole in the stream is silence
            pa_stream_drop(s);
        }
        size_t offset = 0;
        // Example: chunkBytes 4096 and 10000 pending bytes hand on two chunks and keep 1808 for
        // the next read.
        while (pending.size() - offset >= chunkBytes) {
            handler(pending.data() + offset, chunkBytes);
            offset += chunkBytes;
        }
        pending.erase(pending.begin(), pending.begin() + long(offset));
    }
};

PulseAudioRecorder::PulseAudioRecorder() = default;

PulseAudioRecorder::~PulseAudioRecorder()
{
    // Joins the thread so it never runs against a destroyed recorder.
    stop();
}

std::string PulseAudioRecorder::defaultOutputMonitor(int* error)
{
    Session session;
    // One deadline covers both connecting and the source lookup; the temporary Session is torn
    // down on return.
    session.deadline = Clock::now() + std::chrono::milliseconds(kSetupTimeoutMs);
    int code = session.connect();
    std::string name;
    if (code == 0)
        name = session.monitor(code);
    if (error)
        *error = code;
    return name;
}

bool PulseAudioRecorder::sourceExists(const std::string& name)
{
    Session session;
    session.deadline = Clock::now() + std::chrono::milliseconds(kSetupTimeoutMs);
    return session.connect() == 0 && session.hasSource(name);
}

int PulseAudioRecorder::start(const std::string& source, const Format& format, size_t chunkBytes, ChunkHandler handler)
{
    stop();
    pa_sample_spec sampleFormat{};
    sampleFormat.rate = format.rate;
    // An out-of-range channel count becomes 0, which pa_sample_spec_valid then rejects.
    sampleFormat.channels =
        uint8_t(format.channels > 0 && format.channels <= int(PA_CHANNELS_MAX) ? format.channels : 0);
    switch (format.bitsPerSample) {
    case 8:
        sampleFormat.format = PA_SAMPLE_U8;
        break;
    case 16:
        sampleFormat.format = PA_SAMPLE_S16LE;
        break;
    case 32:
        sampleFormat.format = PA_SAMPLE_S32LE;
        break;
    default:
        sampleFormat.format = PA_SAMPLE_INVALID;
    }
    // Chunks must hold whole frames: 16-bit stereo has 4-byte frames, so 4096 passes and 4098
    // fails.
    if (!pa_sample_spec_valid(&sampleFormat) || chunkBytes == 0 || chunkBytes > kMaxChunkBytes ||
        chunkBytes % pa_frame_size(&sampleFormat) != 0 || !handler)
        return kErrorBadFormat;

    auto session = std::make_unique<Session>();
    session->deadline = Clock::now() + std::chrono::milliseconds(kSetupTimeoutMs);
    session->handler = std::move(handler);
    session->chunkBytes = chunkBytes;
    session->pending.reserve(chunkBytes * 2);
    if (const int code = session->connect())
        return code;

    std::string name = source;
    if (name.empty()) {
        int code = 0;
        name = session->monitor(code);
        if (code)
            return code;
    } else if (!session->hasSource(name)) {
        return kErrorNoSource;
    }

    session->stream.reset(pa_stream_new(session->context.get(), "Veylis sound capture", &sampleFormat, nullptr));
    if (!session->stream)
        return kErrorStream;
    pa_buffer_attr attr{};
    // maxlength -1 leaves the buffer limit to the server; fragsize with PA_STREAM_ADJUST_LATENCY
    // asks for about one chunk per delivery.
    attr.maxlength = uint32_t(-1);
    attr.fragsize = uint32_t(chunkBytes);
    // The raw Session pointer stays valid because moving the unique_ptr into m_session does not
    // move the Session, which outlives the thread.
    pa_stream_set_read_callback(
        session->stream.get(), [](pa_stream*, size_t, void* user) { static_cast<Session*>(user)->onReadable(); },
        session.get());
    pa_stream* s = session->stream.get();
    if (pa_stream_connect_record(s, name.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
        return kErrorStream;
    const bool settled = runUntil(
        session->loop.get(),
        [s] {
            const pa_stream_state_t st = pa_stream_get_state(s);
            return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        },
        session->deadline);
    if (!settled || pa_stream_get_state(s) != PA_STREAM_READY) {
        logAt(ICLoggerModel::LogWarn) << "PulseAudioRecorder: record stream of '" << name.c_str()
                                      << "' refused: " << pa_strerror(pa_context_errno(session->context.get()));
        return kErrorStream;
    }

    m_session = std::move(session);
    m_stop = false;
    try {
        m_thread = std::thread(&PulseAudioRecorder::run, this);
    } catch (const std::system_error& e) {
        logAt(ICLoggerModel::LogError) << "PulseAudioRecorder: cannot start thread: " << e.what();
        m_session.reset();
        return kErrorThread;
    }
    return 0;
}

void PulseAudioRecorder::stop()
{
    if (!m_thread.joinable())
        return;
    m_stop = true;
    // Wakes a blocking iterate so run() sees m_stop without waiting for more sound.
    pa_mainloop_wakeup(m_session->loop.get());
    m_thread.join();
    m_session.reset();
}

void PulseAudioRecorder::run()
{
    pthread_setname_np(pthread_self(), "SoundCapture");
    Session& session = *m_session;
    try {
        while (!m_stop) {
            // Blocks until events arrive; the read callback, and with it the handler, runs inside
            // this call.
            if (pa_mainloop_iterate(session.loop.get(), 1, nullptr) < 0)
                break;
            // When the server ends the context or stream, the thread exits; m_session stays until
            // stop() joins.
            if (pa_context_get_state(session.context.get()) != PA_CONTEXT_READY ||
                pa_stream_get_state(session.stream.get()) != PA_STREAM_READY) {
                logAt(ICLoggerModel::LogWarn) << "PulseAudioRecorder: the sound server ended the recording";
                break;
            }
        }
    } catch (const std::exception& e) {
        logAt(ICLoggerModel::LogError) << "PulseAudioRecorder: recording failed: " << e.what();
    }
}
