// Runs the fake native receiver until interrupted and reports what arrived.
#include "FakeNativeReceiver.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int)
{
    g_stop = 1;
}
} // namespace

int main(int argc, char** argv)
{
    fakenative::Options options;
    if (argc > 1)
        options.address = argv[1];
    if (argc > 2)
        options.port = static_cast<uint16_t>(std::atoi(argv[2]));
    fakenative::FakeNativeReceiver fake(options);
    if (!fake.Start()) {
        std::fprintf(stderr, "cannot listen on %s:%u\n", options.address.c_str(), options.port);
        return 1;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("fake native receiver on %s:%u\n", options.address.c_str(), options.port);
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::printf("command connections %d, keep-alives %d, video frames %zu, audio frames %zu\n",
                    fake.CommandConnections(), fake.KeepAlivesReceived(), fake.VideoFrames(0).size(),
                    fake.AudioFrames(0).size());
        std::fflush(stdout);
    }
    fake.Stop();
    return 0;
}
