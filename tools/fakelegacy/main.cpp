// fakelegacy: a first-generation receiver for manual runs against the sender.
//   fakelegacy [--discovery] [--hostile-discovery] [address] [image port]
// Serves the command channel on 3268, the image channel and audio on 1688
// until interrupted. --discovery also answers broadcast probes on UDP
// 1047-1049 (any local address: run it in a network namespace of its own);
// --hostile-discovery answers each probe with a short, a long and a
// wrong-magic datagram before the real announcement.
#include "FakeLegacyReceiver.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }
} // namespace

int main(int argc, char** argv)
{
    bool discovery = false;
    bool hostile = false;
    std::vector<const char*> positional;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: fakelegacy [--discovery] [--hostile-discovery] [address] [image port]\n");
            return 0;
        }
        if (std::strcmp(argv[i], "--discovery") == 0)
            discovery = true;
        else if (std::strcmp(argv[i], "--hostile-discovery") == 0)
            discovery = hostile = true;
        else
            positional.push_back(argv[i]);
    }
    const char* address = positional.size() > 0 ? positional[0] : "127.0.1.1";
    const int imagePort = positional.size() > 1 ? std::atoi(positional[1]) : 8080;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    FakeLegacyReceiver receiver(address);
    if (!receiver.StartCommand({3268}) || !receiver.StartImage(static_cast<uint16_t>(imagePort))
        || !receiver.StartAudio(1688)) {
        std::fprintf(stderr, "fakelegacy: cannot listen on %s\n", address);
        return 1;
    }
    if (discovery) {
        const std::string good =
            FakeLegacyReceiver::AnnouncementBytes(302, 0xA0, "FakeRx", static_cast<uint16_t>(imagePort), true);
        std::vector<std::string> answers;
        if (hostile) {
            std::string wrongMagic = good;
            wrongMagic[0] = 'X';
            answers = {good.substr(0, 64), good + std::string(16, 'x'), wrongMagic};
        }
        answers.push_back(good);
        if (!receiver.StartDiscoveryResponder(answers)) {
            std::fprintf(stderr, "fakelegacy: cannot answer discovery on UDP 1047-1049\n");
            return 1;
        }
    }
    std::printf("fakelegacy: listening on %s (command 3268, image %d, audio 1688%s)\n", address, imagePort,
                discovery ? ", discovery 1047-1049" : "");
    std::fflush(stdout);
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}
