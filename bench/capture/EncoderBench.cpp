// Encoding per frame on desktop-like content (flat bands, a strip of
// changing "text" cells and a moving block): H.264 (conversion included) and
// JPEG into a quarter of the screen.
#include "capture/H264VideoEncoder.h"
#include "capture/JpegEncoder.h"
#include "xpattern/XPatternClient.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <vector>

namespace
{
// CPU of the whole process, x264's own threads included.
double processCpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    // Seconds and nanoseconds become milliseconds: 2 s and 500,000,000 ns give 2,500 ms.
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

std::vector<std::vector<unsigned char>> desktopFrames(int w, int h, int count)
{
    std::vector<std::vector<unsigned char>> frames;
    for (int n = 0; n < count; ++n) {
        std::vector<unsigned char> bgra(size_t(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t c = XPatternClient::colourAt(n, x, y, w, h);
                unsigned char* p = &bgra[(size_t(y) * w + x) * 4];
                // The low byte of the colour goes to p[0], the next byte to p[1] and the third to
                // p[2]; alpha is always 255.
                p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16), p[3] = 255;
            }
        frames.push_back(std::move(bgra));
    }
    return frames;
}

void BM_H264Encode(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    // Thirty distinct frames are cycled in turn. At 1920 x 1080 they take 30 x 8,294,400 bytes,
    // about 249 MB.
    const auto frames = desktopFrames(w, h, 30);
    std::vector<unsigned char> out(size_t(w) * h * 4);
    H264VideoEncoder encoder;
    size_t n = 0, bytes = 0;
    // CPU is sampled after the frames are built, so building them is not charged per frame.
    const double cpuStart = processCpuMs();
    for (auto _ : state) {
        unsigned int size = 0;
        int ww = w, hh = h;
        VideoEncoder::FrameType type = VideoEncoder::FRAME_ORDINARY;
        encoder.mpEncodeFrame(const_cast<unsigned char*>(frames[n++ % frames.size()].data()), out.data(),
                              unsigned(out.size()), &size, ww, hh, type);
        bytes += size;
    }
    state.SetItemsProcessed(int64_t(state.iterations())); // items/s = frames per second
    state.counters["bytes_per_frame"] = double(bytes) / double(state.iterations());
    // Process CPU includes x264's worker threads, which wall-clock time per iteration does not
    // show.
    state.counters["process_cpu_ms_per_frame"] = (processCpuMs() - cpuStart) / double(state.iterations());
}

// A slide being typed on: only the top strip of cells changes, and the
// encoder is told which rows, as the capture does.
void BM_H264EncodeStrip(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    auto frames = desktopFrames(w, h, 30);
    const int stripRows = 48;
    // Every frame takes frame 0's content from row 48 down, so frames differ only in the top
    // strip. At 1920 wide the strip is 1920 x 48 x 4 = 368,640 bytes.
    for (auto& frame : frames)
        std::copy(frames[0].begin() + long(size_t(w) * stripRows * 4), frames[0].end(),
                  frame.begin() + long(size_t(w) * stripRows * 4));
    std::vector<unsigned char> out(size_t(w) * h * 4);
    H264VideoEncoder encoder;
    size_t n = 0, bytes = 0;
    uint64_t id = 0;
    const double cpuStart = processCpuMs();
    for (auto _ : state) {
        FrameChanges changes;
        // Each change set follows the one before it and marks only the top strip, matching what
        // the frames hold.
        changes.id = ++id;
        changes.basedOn = id - 1;
        changes.addRows(0, stripRows);
        encoder.mpSetSource(w, h, &changes);
        auto& frame = frames[n++ % frames.size()];
        unsigned int size = unsigned(frame.size());
        int ww = w, hh = h;
        VideoEncoder::FrameType type = VideoEncoder::FRAME_ORDINARY;
        encoder.mpEncodeFrame(frame.data(), out.data(), unsigned(out.size()), &size, ww, hh, type);
        bytes += size;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["bytes_per_frame"] = double(bytes) / double(state.iterations());
    state.counters["process_cpu_ms_per_frame"] = (processCpuMs() - cpuStart) / double(state.iterations());
}

void BM_JpegQuarter(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    const auto frames = desktopFrames(w, h, 4);
    std::vector<unsigned char> out(size_t(w) * h * 4);
    JpegEncoder encoder;
    // The encoder is set up at full size, while each frame is encoded at half width and half
    // height: 960 x 540 from 1920 x 1080.
    encoder.mpInitEncoder(w, h);
    size_t n = 0;
    for (auto _ : state) {
        unsigned int size = unsigned(frames[0].size());
        int ww = w / 2, hh = h / 2;
        VideoEncoder::FrameType type = VideoEncoder::FRAME_ORDINARY;
        encoder.mpEncodeFrame(const_cast<unsigned char*>(frames[n++ % frames.size()].data()), out.data(),
                              unsigned(out.size()), &size, ww, hh, type);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
} // namespace

// MinTime(3) keeps each H.264 case running for at least 3 s of iterations.
BENCHMARK(BM_H264Encode)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->UseRealTime();
BENCHMARK(BM_H264EncodeStrip)->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_JpegQuarter)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
