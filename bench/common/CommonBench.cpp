// Throughput of the frame queue hand-over between two threads and of the
// Salsa20 routine next to Crypto++'s Salsa20 on the same 1 MiB buffer.

#include "common/Crypto.h"
#include "common/FrameQueue.h"
#include "common/Salsa20.h"
#include "common/Sha256.h"

#include <benchmark/benchmark.h>
#include <cryptopp/salsa.h>

#include <pthread.h>

#include <climits>
#include <cstring>
#include <thread>
#include <vector>

namespace
{

constexpr size_t kMiB = 1 << 20;

std::vector<unsigned char> makeBuffer(size_t n)
{
    std::vector<unsigned char> b(n);
    // Bytes follow i * 31 truncated to 8 bits: index 9 gives 279, stored as 23.
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i * 31);
    return b;
}

const unsigned char kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const unsigned char kIv[8] = {1, 1, 2, 3, 5, 8, 13, 21};

void BM_Salsa20Routine(benchmark::State& state)
{
    auto buf = makeBuffer(kMiB);
    ECRYPT_ctx ctx;
    // Keyed once with the benchmark's key length in bits (128 or 256) and a 64-bit IV; each
    // iteration then only resets the IV.
    ECRYPT_keysetup(&ctx, kKey, static_cast<uint32_t>(state.range(0)), 64);
    for (auto _ : state) {
        // Resetting the IV restarts the keystream, so each pass applies the same stream to the
        // in-place buffer, and the buffer alternates between plaintext and ciphertext.
        ECRYPT_ivsetup(&ctx, kIv);
        ECRYPT_encrypt_bytes(&ctx, buf.data(), buf.data(), static_cast<uint32_t>(buf.size()));
        // ClobberMemory makes the in-place writes count as observed.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_Salsa20Routine)->Arg(128)->Arg(256);

void BM_Salsa20CryptoPP(benchmark::State& state)
{
    auto buf = makeBuffer(kMiB);
    CryptoPP::Salsa20::Encryption cipher;
    for (auto _ : state) {
        // Crypto++ takes the key length in bytes, 16 or 32 here. It is re-keyed every iteration,
        // so its time includes key set-up that the routine above pays once.
        cipher.SetKeyWithIV(kKey, static_cast<size_t>(state.range(0) / 8), kIv, sizeof kIv);
        cipher.ProcessData(buf.data(), buf.data(), buf.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_Salsa20CryptoPP)->Arg(128)->Arg(256);

// What a secure stream pays per frame: IV set-up plus one call.
void BM_StreamCipherFrame(benchmark::State& state)
{
    auto buf = makeBuffer(static_cast<size_t>(state.range(0)));
    Reflexon2::Crypto crypto;
    crypto.Setup(Reflexon2::CIPHER_SALSA20, 256, nullptr);
    for (auto _ : state) {
        // Every frame is encrypted in place and given the same 8-byte IV.
        crypto.Encrypt(buf.data(), static_cast<unsigned>(buf.size()), buf.data(), kIv, 8);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_StreamCipherFrame)->Arg(1500)->Arg(64 * 1024);

// The same frames through the routine, keyed once, and through Crypto++'s
// Salsa20 keyed once and resynchronised per frame: the best either can do.
void BM_Salsa20RoutineFrame(benchmark::State& state)
{
    auto buf = makeBuffer(static_cast<size_t>(state.range(0)));
    ECRYPT_ctx ctx;
    ECRYPT_keysetup(&ctx, kKey, 256, 64);
    for (auto _ : state) {
        ECRYPT_ivsetup(&ctx, kIv);
        ECRYPT_encrypt_bytes(&ctx, buf.data(), buf.data(), static_cast<uint32_t>(buf.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_Salsa20RoutineFrame)->Arg(1500)->Arg(64 * 1024);

void BM_Salsa20CryptoPPFrame(benchmark::State& state)
{
    auto buf = makeBuffer(static_cast<size_t>(state.range(0)));
    CryptoPP::Salsa20::Encryption cipher;
    // The 32-byte key is set once; per frame only the IV is reset.
    cipher.SetKeyWithIV(kKey, 32, kIv, sizeof kIv);
    for (auto _ : state) {
        cipher.Resynchronize(kIv, sizeof kIv);
        cipher.ProcessData(buf.data(), buf.data(), buf.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_Salsa20CryptoPPFrame)->Arg(1500)->Arg(64 * 1024);

void BM_Sha256(benchmark::State& state)
{
    auto buf = makeBuffer(kMiB);
    unsigned char digest[32];
    for (auto _ : state) {
        sha256_get(digest, buf.data(), static_cast<unsigned>(buf.size()));
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_Sha256);

// Producer and consumer threads hand frames of the given size through a
// capacity-2 queue; the producer copies each frame in, as the capture
// callback does, and waits for room (nothing dropped).
void BM_FrameQueueHandOver(benchmark::State& state)
{
    const int frameBytes = static_cast<int>(state.range(0));
    const auto source = makeBuffer(static_cast<size_t>(frameBytes));
    // reserveBuffer sizes the slots for one frame each before the producer first asks for a
    // buffer.
    FrameQueue queue(2);
    queue.reserveBuffer(frameBytes);
    long consumed = 0;
    std::thread consumer([&] {
        pthread_setname_np(pthread_self(), "bench-consumer");
        // The loop ends when the wait returns false; the main thread calls release() only after
        // the queue has emptied, then joins.
        while (queue.checkAvailableFrameWithTimeout(ULONG_MAX)) {
            auto frame = queue.getNextFrame(0);
            queue.popFrame();
            // Reading the last byte makes the consumer touch every frame.
            benchmark::DoNotOptimize(frame->GetData()[frameBytes - 1]);
            ++consumed;
        }
    });
    long produced = 0;
    for (auto _ : state) {
        // A false return ends production early; otherwise the producer blocks until there is room.
        if (!queue.checkReadyForEnqueueWithTimeout(ULONG_MAX))
            break;
        char* dst = queue.getNextBufferPointer();
        std::memcpy(dst, source.data(), source.size());
        ScreenFrame frame;
        frame.PutFrame(dst, static_cast<unsigned long>(frameBytes), 1280, 720, Reflexon2::VIDEO_CODEC_H264,
                       Reflexon2::FRAME_TYPE_NONE, produced, 16);
        queue.addFrame(frame);
        ++produced;
    }
    // Spins until the consumer has taken every queued frame, so none is still queued when
    // release() is called.
    while (queue.getNextFrame(0))
        std::this_thread::yield();
    queue.release();
    consumer.join();
    state.SetItemsProcessed(produced);
    state.SetBytesProcessed(int64_t(produced) * frameBytes);
    // consumed is read after join, so it is final; the difference counts frames that never reached
    // the consumer.
    state.counters["lost"] = static_cast<double>(produced - consumed);
}
// Frame sizes are 64 bytes, then 1280 x 720 and 1920 x 1080 pixels at 4 bytes each, which is
// 3,686,400 and 8,294,400 bytes.
BENCHMARK(BM_FrameQueueHandOver)->Arg(64)->Arg(1280 * 720 * 4)->Arg(1920 * 1080 * 4)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
