// BGRA to YCbCr 4:2:0 per frame: the vector path, the exact path and
// libyuv's ARGBToI420 on the same frame.
#include "capture/BGRToYCbCr420.h"

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>

#include <random>
#include <vector>

namespace
{
struct Frame
{
    // Planes follow 4:2:0: Y is w x h and U and V are each w/2 x h/2. At 1280 x 720 that is
    // 921,600 and 230,400 bytes, against 3,686,400 of BGRA.
    Frame(int w, int h)
        : width(w), height(h), bgra(size_t(w) * h * 4), y(size_t(w) * h), u(size_t(w) * h / 4), v(u.size())
    {
        // Desktop-like: flat areas with some detail.
        std::mt19937 rng(7);
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col) {
                uint8_t* p = &bgra[(size_t(row) * w + col) * 4];
                // A tile of 16 rows by 64 columns is noisy where the sum of its indices is a
                // multiple of 5. Row 0, col 0 is noisy; row 16, col 0 and row 0, col 64 are flat.
                const bool detail = (row / 16 + col / 64) % 5 == 0;
                // The fixed seed makes every run build the same frame.
                p[0] = detail ? uint8_t(rng()) : uint8_t(200 + row % 20);
                p[1] = detail ? uint8_t(rng()) : uint8_t(180);
                p[2] = detail ? uint8_t(rng()) : uint8_t(col * 255 / w);
                p[3] = 255;
            }
        planes[0] = y.data(), planes[1] = u.data(), planes[2] = v.data();
        steps[0] = w, steps[1] = steps[2] = w / 2;
    }
    int width, height;
    std::vector<uint8_t> bgra, y, u, v;
    Ipp8u* planes[3];
    int steps[3];
};

void BM_ConvertDispatch(benchmark::State& state)
{
    Frame f(int(state.range(0)), int(state.range(1)));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ippiBGRToYCbCr420_8u_AC4P3R(f.bgra.data(), f.width * 4, f.planes, f.steps, {f.width, f.height}));
    // The label records whether AVX2 was reported, so the result at each size shows which case was
    // timed.
    state.SetLabel(ycbcr::haveAvx2() ? "avx2" : "exact");
}

void BM_ConvertExact(benchmark::State& state)
{
    Frame f(int(state.range(0)), int(state.range(1)));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ycbcr::convertExact(f.bgra.data(), f.width * 4, f.planes, f.steps, {f.width, f.height}));
}

void BM_ConvertLibyuv(benchmark::State& state)
{
    Frame f(int(state.range(0)), int(state.range(1)));
    // libyuv's ARGB is stored B, G, R, A in memory, the same byte order as bgra, so all three read
    // the same frame.
    for (auto _ : state)
        benchmark::DoNotOptimize(libyuv::ARGBToI420(f.bgra.data(), f.width * 4, f.y.data(), f.width, f.u.data(),
                                                    f.width / 2, f.v.data(), f.width / 2, f.width, f.height));
}
} // namespace

BENCHMARK(BM_ConvertDispatch)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertExact)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertLibyuv)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
