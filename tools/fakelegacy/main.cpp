// fakelegacy: a first-generation receiver for manual runs against the sender.
//   fakelegacy [address] [image port]
// Serves the command channel on 3268, the image channel and audio on 1688
// until interrupted.
#include "FakeLegacyReceiver.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }
} // namespace

int main(int argc, char** argv)
{
    const char* address = argc > 1 ? argv[1] : "127.0.1.1";
    const int imagePort = argc > 2 ? std::atoi(argv[2]) : 8080;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    FakeLegacyReceiver receiver(address);
    if (!receiver.StartCommand({3268}) || !receiver.StartImage(static_cast<uint16_t>(imagePort))
        || !receiver.StartAudio(1688)) {
        std::fprintf(stderr, "fakelegacy: cannot listen on %s\n", address);
        return 1;
    }
    std::printf("fakelegacy: listening on %s (command 3268, image %d, audio 1688)\n", address, imagePort);
    std::fflush(stdout);
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}
