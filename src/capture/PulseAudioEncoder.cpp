/*
 * Keeps one process-wide recorder that captures from a selected source and delivers chunks on its
 * own thread to whichever PulseAudioEncoder is registered as sink. The aqrecorder_ functions and
 * the encoder's Start and Stop take the state's mutex before touching the recorder, while the
 * recorder thread reads the sink and byte rate through atomics without it. Starting an encoder
 * clears the sink first, so an earlier encoder stops receiving, and registers the new one only
 * after the recorder started.
 */
#include "capture/PulseAudioEncoder.h"

#include "capture/AudioRecorder.h"
#include "capture/CaptureLog.h"
#include "common/PlatformCompat.h"
#include "platform/pulse/PulseAudioRecorder.h"

#include <atomic>
#include <mutex>

#define AUDIO_LOG(level, ...) GetLogger()->Write(__FILE__, __LINE__, level, __VA_ARGS__)

namespace
{
struct RecorderState
{
    std::mutex lock; // the sink's registration, start and stop
    std::atomic<Reflexon2::PulseAudioEncoder*> sink{nullptr};
    std::atomic<uint32_t> bytesPerSecond{0};
    std::string source;
    PulseAudioRecorder recorder;
};

// Never destroyed statically: the recorder owns the recording thread, which
// the application ends through aqrecorder_stop() at shutdown.
RecorderState& recorderState()
{
    static RecorderState* state = new RecorderState;
    return *state;
}

// Any code other than the four named ones, including unknown failures, is reported as a thread
// failure.
const char* describe(int code)
{
    switch (code) {
    case PulseAudioRecorder::kErrorNoServer:
        return "no sound server";
    case PulseAudioRecorder::kErrorNoSource:
        return "no monitor source";
    case PulseAudioRecorder::kErrorBadFormat:
        return "unsupported sound format";
    case PulseAudioRecorder::kErrorStream:
        return "record stream refused";
    default:
        return "recorder thread failed";
    }
}

// Recorder thread: stamps the chunk with the tick count of its first sample.
void onRecorded(const char* data, size_t bytes)
{
    RecorderState& state = recorderState();
    const uint32_t perSecond = state.bytesPerSecond;
    // The chunk's length in milliseconds: at 44100 Hz, two channels and 16 bits (176400 bytes per
    // second) a 17640-byte chunk spans 100 ms. With no known rate it counts as 0.
    const uint32_t duration = perSecond ? uint32_t(bytes) * 1000u / perSecond : 0;
    const unsigned long timestamp = (unsigned long)(GetTickCount() - duration);
    // The sink is loaded once, so the null check and the call always use the same encoder even if
    // another thread changes the sink.
    if (Reflexon2::PulseAudioEncoder* sink = state.sink)
        sink->PushAudioChunk((unsigned long)bytes, data, timestamp);
}

// The steps below run with state.lock held.
void stopLocked(RecorderState& state)
{
    state.recorder.stop();
}

int startLocked(RecorderState& state, unsigned long samplesPerSec, int channels, int bitsPerSample, int bufferBytes)
{
    // Each start stops any running recording first, so starting twice never leaves two streams.
    stopLocked(state);
    PulseAudioRecorder::Format format;
    format.rate = uint32_t(samplesPerSec);
    format.channels = channels;
    format.bitsPerSample = bitsPerSample;
    state.bytesPerSecond = uint32_t(samplesPerSec * unsigned(channels > 0 ? channels : 0) *
                                    unsigned(bitsPerSample > 0 ? bitsPerSample : 0) / 8);
    // A chunk holds whole sample frames.
    const int frameBytes = channels * (bitsPerSample / 8);
    // Two channels of 16 bits make 4-byte frames, so 65535 becomes 65532; an unusable format or
    // size passes 0.
    const size_t chunk = frameBytes > 0 && bufferBytes > 0 ? size_t(bufferBytes - bufferBytes % frameBytes) : 0;
    const int code = state.recorder.start(state.source, format, chunk, onRecorded);
    if (code != 0)
        CAPTURE_LOG(LogError) << "MyInputBufferHandler: " << describe(code) << " (" << code << ")";
    return code;
}

// Only the registered encoder stops the recorder: a second encoder has taken
// it over and keeps recording.
void releaseLocked(RecorderState& state, Reflexon2::PulseAudioEncoder* encoder)
{
    // Stops when this encoder was the sink, or when no encoder is; if another encoder has
    // registered, its recording keeps running.
    if (state.sink.compare_exchange_strong(encoder, nullptr) || !state.sink)
        stopLocked(state);
}
} // namespace

int aqrecorder_start(unsigned long samplesPerSec, int channels, int bitsPerSample, int bufferBytes)
{
    RecorderState& state = recorderState();
    std::lock_guard<std::mutex> lock(state.lock);
    return startLocked(state, samplesPerSec, channels, bitsPerSample, bufferBytes);
}

int aqrecorder_stop()
{
    RecorderState& state = recorderState();
    std::lock_guard<std::mutex> lock(state.lock);
    stopLocked(state);
    return 0;
}

void aqrecorder_select_source(const std::string& source)
{
    RecorderState& state = recorderState();
    std::lock_guard<std::mutex> lock(state.lock);
    state.source = source;
}

std::string aqrecorder_selected_source()
{
    RecorderState& state = recorderState();
    std::lock_guard<std::mutex> lock(state.lock);
    return state.source;
}

namespace Reflexon2
{

PulseAudioEncoder::PulseAudioEncoder() = default;

PulseAudioEncoder::~PulseAudioEncoder()
{
    PulseAudioEncoder::Stop();
}

std::vector<AUDIO_CODEC_FORMAT> PulseAudioEncoder::GetSupportedFormatInPriority()
{
    AUDIO_LOG(LOGLEVEL_INFO, "GetSupportedFormatInPriority");
    return {AUDIO_CODEC_PCM};
}

int PulseAudioEncoder::Start()
{
    const int started = AudioEncoder::Start();
    if (started != 0)
        return started;
    RecorderState& state = recorderState();
    std::lock_guard<std::mutex> lock(state.lock);
    // Caps the requested chunk size before it reaches the recorder.
    if (m_bufferLength > kMaxBufferLength)
        m_bufferLength = kMaxBufferLength;
    state.sink = nullptr; // an encoder recording before us is taken over
    if (startLocked(state, m_samplesPerSec, m_channels, m_bitsPerSample, m_bufferLength) != 0) {
        // The sink is null at this point, so this release stops the recorder.
        releaseLocked(state, this);
        return kErrorStart;
    }
    state.sink = this;
    return 0;
}

void PulseAudioEncoder::Stop()
{
    RecorderState& state = recorderState();
    std::lock_guard<std::mutex> lock(state.lock);
    releaseLocked(state, this);
}

void PulseAudioEncoder::PushAudioChunk(unsigned long bytes, const char* data, unsigned long timestamp)
{
    OnAudioEvent(data, bytes, timestamp);
}

} // namespace Reflexon2
