// fakelegacy: a first-generation receiver to run by hand against the sender.
// See --help; scripted answers and hostile behaviour come from the command line.
#include "FakeLegacyReceiver.h"

#include <getopt.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int)
{
    g_stop = 1;
}

const char kUsage[] =
    "Usage: fakelegacy [options] [address [image-port]]\n"
    "A first-generation receiver on this machine: the command channel on port 3268,\n"
    "the image channel on the image port (8080) and audio on 1688, until interrupted.\n"
    "\n"
    "  -a, --address ADDR         listen address (default 127.0.1.1)\n"
    "  -i, --image-port PORT      image channel port (default 8080)\n"
    "  -V, --version N            receiver version in the announcement (default 302)\n"
    "  -f, --features HEX         feature byte of the announcement (default 0xA0: 0x20 partial,\n"
    "                             0x80 full encryption)\n"
    "  -n, --name TEXT            receiver name in the announcement\n"
    "      --oem N                OEM code of the announcement (default 5)\n"
    "      --product N            product code of the announcement (default 3: with OEM 5 the\n"
    "                             product the sender supports; any other is refused)\n"
    "      --answer CODE=HEX      answer body for a request code, e.g. --answer 0x84=01 (accept logins)\n"
    "      --answer-delay CODE=MS answer that request after MS milliseconds\n"
    "      --no-answer CODE       never answer that request code\n"
    "      --discovery            also answer broadcast probes on UDP 1047-1049 (any local\n"
    "                             address: run it in a network namespace of its own)\n"
    "Hostile modes:\n"
    "      --hostile-discovery    answer each probe with a short, a long and a wrong-magic\n"
    "                             datagram before the real announcement\n"
    "      --no-roll              never answer keep-alive probes (the sender drops the connection)\n"
    "      --no-handshake         never answer the connect handshake\n"
    "      --garbage BYTES        after a sender connects, send BYTES bytes of garbage\n"
    "      --flood COUNT          after a sender connects, send COUNT forwarded-message events\n"
    "      --flood-size BYTES     payload of each flood event (default 1048576)\n"
    "      --close-after MS       drop each sender MS milliseconds after it connected\n"
    "  -h, --help                 this text\n";

bool parseCode(const std::string& text, int& code, std::string& value)
{
    const size_t eq = text.find('=');
    char* end = nullptr;
    code = static_cast<int>(std::strtol(text.substr(0, eq).c_str(), &end, 0));
    if (code < 0 || code > 255 || end == nullptr || *end != '\0')
        return false;
    value = eq == std::string::npos ? std::string() : text.substr(eq + 1);
    return true;
}

bool fromHex(const std::string& hex, std::string& out)
{
    if (hex.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string byte = hex.substr(i, 2);
        const long v = std::strtol(byte.c_str(), &end, 16);
        if (*end != '\0')
            return false;
        out.push_back(static_cast<char>(v));
    }
    return true;
}

std::string be32(unsigned long v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    std::string address = "127.0.1.1";
    int imagePort = 8080;
    int version = 302;
    int features = 0xA0;
    std::string name = "FakeRx";
    long oem = 5, product = 3;
    bool noRoll = false, noHandshake = false, discovery = false, hostileDiscovery = false;
    long garbage = 0, flood = 0, floodSize = 1 << 20, closeAfter = -1;
    struct Scripted
    {
        int code;
        std::string body;
        int delay;
        bool never;
    };
    std::vector<Scripted> scripted;

    enum {
        kAnswer = 256,
        kDelay,
        kNoAnswer,
        kNoRoll,
        kNoHandshake,
        kGarbage,
        kFlood,
        kFloodSize,
        kCloseAfter,
        kDiscovery,
        kHostileDiscovery,
        kOem,
        kProduct
    };
    const option longOptions[] = {{"address", required_argument, nullptr, 'a'},
                                  {"image-port", required_argument, nullptr, 'i'},
                                  {"version", required_argument, nullptr, 'V'},
                                  {"features", required_argument, nullptr, 'f'},
                                  {"name", required_argument, nullptr, 'n'},
                                  {"answer", required_argument, nullptr, kAnswer},
                                  {"answer-delay", required_argument, nullptr, kDelay},
                                  {"no-answer", required_argument, nullptr, kNoAnswer},
                                  {"no-roll", no_argument, nullptr, kNoRoll},
                                  {"no-handshake", no_argument, nullptr, kNoHandshake},
                                  {"garbage", required_argument, nullptr, kGarbage},
                                  {"flood", required_argument, nullptr, kFlood},
                                  {"flood-size", required_argument, nullptr, kFloodSize},
                                  {"close-after", required_argument, nullptr, kCloseAfter},
                                  {"help", no_argument, nullptr, 'h'},
                                  {"discovery", no_argument, nullptr, kDiscovery},
                                  {"hostile-discovery", no_argument, nullptr, kHostileDiscovery},
                                  {"oem", required_argument, nullptr, kOem},
                                  {"product", required_argument, nullptr, kProduct},
                                  {nullptr, 0, nullptr, 0}};
    int opt;
    while ((opt = getopt_long(argc, argv, "a:i:V:f:n:h", longOptions, nullptr)) != -1) {
        int code = 0;
        std::string value, body;
        switch (opt) {
        case 'a':
            address = optarg;
            break;
        case 'i':
            imagePort = std::atoi(optarg);
            break;
        case 'V':
            version = std::atoi(optarg);
            break;
        case 'f':
            features = static_cast<int>(std::strtol(optarg, nullptr, 0));
            break;
        case 'n':
            name = optarg;
            break;
        case kAnswer:
            if (!parseCode(optarg, code, value) || !fromHex(value, body)) {
                std::fprintf(stderr, "fakelegacy: --answer wants CODE=HEX, got %s\n", optarg);
                return 2;
            }
            scripted.push_back({code, body, 0, false});
            break;
        case kDelay:
            if (!parseCode(optarg, code, value) || value.empty()) {
                std::fprintf(stderr, "fakelegacy: --answer-delay wants CODE=MS, got %s\n", optarg);
                return 2;
            }
            scripted.push_back({code, std::string(), std::atoi(value.c_str()), false});
            break;
        case kNoAnswer:
            if (!parseCode(optarg, code, value)) {
                std::fprintf(stderr, "fakelegacy: --no-answer wants a request code, got %s\n", optarg);
                return 2;
            }
            scripted.push_back({code, std::string(), 0, true});
            break;
        case kNoRoll:
            noRoll = true;
            break;
        case kNoHandshake:
            noHandshake = true;
            break;
        case kGarbage:
            garbage = std::atol(optarg);
            break;
        case kFlood:
            flood = std::atol(optarg);
            break;
        case kFloodSize:
            floodSize = std::atol(optarg);
            break;
        case kCloseAfter:
            closeAfter = std::atol(optarg);
            break;
        case kDiscovery:
            discovery = true;
            break;
        case kHostileDiscovery:
            discovery = hostileDiscovery = true;
            break;
        case kOem:
        case kProduct: {
            char* end = nullptr;
            const long value = std::strtol(optarg, &end, 0);
            if (*optarg == '\0' || *end != '\0' || value < 0 || value > 255) {
                std::fprintf(stderr, "fakelegacy: --%s wants a byte, got %s\n", opt == kOem ? "oem" : "product",
                             optarg);
                return 2;
            }
            (opt == kOem ? oem : product) = value;
            break;
        }
        case 'h':
            std::fputs(kUsage, stdout);
            return 0;
        default:
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (optind < argc)
        address = argv[optind++];
    if (optind < argc)
        imagePort = std::atoi(argv[optind++]);
    if (floodSize < 0 || floodSize > 16L * 1024 * 1024) {
        std::fprintf(stderr, "fakelegacy: --flood-size is at most 16 MiB\n");
        return 2;
    }

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    FakeLegacyReceiver receiver(address);
    receiver.SetAnnouncement(static_cast<uint16_t>(version), static_cast<uint8_t>(features), name,
                             static_cast<uint16_t>(imagePort));
    receiver.SetProductCodes(static_cast<uint8_t>(product), static_cast<uint8_t>(oem));
    receiver.SetRollReplies(!noRoll);
    if (noHandshake)
        receiver.SetHandshakeReply({});
    for (const Scripted& s : scripted) {
        if (s.never)
            receiver.SetNoAnswer(static_cast<uint8_t>(s.code));
        else if (s.delay > 0)
            receiver.SetAnswerDelay(static_cast<uint8_t>(s.code), s.delay);
        else
            receiver.SetAnswer(static_cast<uint8_t>(s.code), s.body);
    }
    if (!receiver.StartCommand({3268}) || !receiver.StartImage(static_cast<uint16_t>(imagePort)) ||
        !receiver.StartAudio(1688)) {
        std::fprintf(stderr, "fakelegacy: cannot listen on %s\n", address.c_str());
        return 1;
    }
    if (discovery) {
        std::string good =
            FakeLegacyReceiver::AnnouncementBytes(static_cast<uint16_t>(version), static_cast<uint8_t>(features), name,
                                                  static_cast<uint16_t>(imagePort), true);
        FakeLegacyReceiver::PutProductCodes(good, static_cast<uint8_t>(product), static_cast<uint8_t>(oem));
        std::vector<std::string> answers;
        if (hostileDiscovery) {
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
    std::printf("fakelegacy: listening on %s (command 3268, image %d, audio 1688%s)\n", address.c_str(), imagePort,
                discovery ? ", discovery 1047-1049" : "");
    std::fflush(stdout);
    int handled = 0;
    while (!g_stop) {
        if (receiver.ConnectionCount() > handled && receiver.WaitConnected(0)) {
            handled = receiver.ConnectionCount();
            std::printf("fakelegacy: sender connected (%d so far)\n", handled);
            std::fflush(stdout);
            if (garbage > 0)
                receiver.SendRaw(std::string(static_cast<size_t>(garbage), 'x'));
            if (flood > 0) {
                std::string event(32, '\0');
                event.replace(4, 4, be32(static_cast<unsigned long>(floodSize)));
                event[8] = 1; // no reply wanted
                event += std::string(static_cast<size_t>(floodSize), 'f');
                for (long i = 0; i < flood && !g_stop; ++i)
                    if (!receiver.SendEvent(0xC0, event))
                        break;
            }
            if (closeAfter >= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(closeAfter));
                receiver.CloseClient();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}
