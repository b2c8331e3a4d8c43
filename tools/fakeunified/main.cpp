// fakeunified: a unified-protocol receiver to run by hand against the sender.
// See --help.
#include "FakeUnifiedReceiver.h"

#include <getopt.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace
{
// Written only by the signal handler and polled by the main loop once a second, so the receiver
// stops up to a second after SIGINT or SIGTERM.
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int)
{
    g_stop = 1;
}

const char kUsage[] = "Usage: fakeunified --cert FILE --key FILE [options]\n"
                      "A unified-protocol receiver on this machine (TLS control channel, compositor,\n"
                      "resource, moderation, whiteboard and product modules, encrypted media channels)\n"
                      "until interrupted; it prints what arrived once a second. The sender must trust\n"
                      "the certificate's authority.\n"
                      "\n"
                      "  -a, --address ADDR     listen address (default 127.0.0.1)\n"
                      "  -p, --port PORT        control port (default 6542)\n"
                      "  -m, --media-port PORT  media port, announced to the sender (default 6545)\n"
                      "      --cert FILE        receiver certificate chain (PEM)\n"
                      "      --key FILE         its private key (PEM)\n"
                      "      --pin PIN          ask for this PIN (default: no PIN)\n"
                      "      --size WxH         the receiver's display size (default 1920x1080)\n"
                      "      --file ID:TITLE:TEXT  offer a whiteboard file with this content (repeatable)\n"
                      "Hostile modes:\n"
                      "      --no-common-box    refuse every authentication method (5002)\n"
                      "      --silent           complete TLS, then never answer\n"
                      "      --no-acks          never acknowledge video frames\n"
                      "      --bad-proof        with --pin: answer the sender's verification with a wrong proof\n"
                      "      --close-video-after N  close the video media connection after N frames\n"
                      "      --stall-video-after N  after N frames read nothing more on the video media\n"
                      "                         connection (alive messages and the control link go on)\n"
                      "  -h, --help             this text\n";
} // namespace

int main(int argc, char** argv)
{
    fakeunified::Options options;
    // Long-only options get codes from 256 upward so they cannot clash with the character codes
    // 'a', 'p', 'm' and 'h' that getopt_long returns for the short forms.
    enum { kCert = 256, kKey, kPin, kSize, kFile, kNoCommon, kSilent, kNoAcks, kBadProof, kCloseVideo, kStallVideo };
    const option longOptions[] = {{"address", required_argument, nullptr, 'a'},
                                  {"port", required_argument, nullptr, 'p'},
                                  {"media-port", required_argument, nullptr, 'm'},
                                  {"cert", required_argument, nullptr, kCert},
                                  {"key", required_argument, nullptr, kKey},
                                  {"pin", required_argument, nullptr, kPin},
                                  {"size", required_argument, nullptr, kSize},
                                  {"file", required_argument, nullptr, kFile},
                                  {"no-common-box", no_argument, nullptr, kNoCommon},
                                  {"silent", no_argument, nullptr, kSilent},
                                  {"no-acks", no_argument, nullptr, kNoAcks},
                                  {"bad-proof", no_argument, nullptr, kBadProof},
                                  {"close-video-after", required_argument, nullptr, kCloseVideo},
                                  {"stall-video-after", required_argument, nullptr, kStallVideo},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    int c;
    // In "a:p:m:h" a colon marks an option that takes a value, so -a, -p and -m need one and -h
    // does not.
    while ((c = getopt_long(argc, argv, "a:p:m:h", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'a':
            options.address = optarg;
            break;
        case 'p':
            // std::atoi gives 0 for text that is not a number, and the cast keeps the value modulo
            // 65536, so 70000 becomes 4464.
            options.controlPort = static_cast<unsigned short>(std::atoi(optarg));
            break;
        case 'm':
            options.mediaPort = static_cast<unsigned short>(std::atoi(optarg));
            break;
        case kCert:
            options.certPath = optarg;
            break;
        case kKey:
            options.keyPath = optarg;
            break;
        // The authentication mode is whichever of --pin, --no-common-box or --silent comes last,
        // since each one overwrites options.auth.
        case kPin:
            options.auth = fakeunified::Options::PinBox;
            options.pin = optarg;
            break;
        case kSize:
            // Both numbers must parse: "1280x720" gives width 1280 and height 720, while "1280"
            // alone matches once and exits with status 2.
            if (std::sscanf(optarg, "%ux%u", &options.width, &options.height) != 2) {
                std::fprintf(stderr, "bad --size\n");
                return 2;
            }
            break;
        case kFile: {
            const std::string text = optarg;
            // b is searched only after a colon was found, so a missing first colon leaves both at
            // npos; only the first two colons split, so "f1:Notes:a:b" gives id "f1", title
            // "Notes", content "a:b" and an empty description.
            const size_t a = text.find(':'), b = a == std::string::npos ? a : text.find(':', a + 1);
            if (b == std::string::npos) {
                std::fprintf(stderr, "bad --file\n");
                return 2;
            }
            options.files.push_back({text.substr(0, a), text.substr(a + 1, b - a - 1), "", text.substr(b + 1)});
            break;
        }
        case kNoCommon:
            options.auth = fakeunified::Options::NoCommonBox;
            break;
        case kSilent:
            options.auth = fakeunified::Options::Silent;
            break;
        case kNoAcks:
            options.ackVideo = false;
            break;
        case kBadProof:
            options.badServerProof = true;
            break;
        case kCloseVideo:
            // 0, also what atoi returns for non-numeric text, means never close.
            options.closeVideoAfter = std::atoi(optarg);
            break;
        case kStallVideo:
            options.stallVideoAfter = std::atoi(optarg);
            break;
        case 'h':
            std::fputs(kUsage, stdout);
            return 0;
        // getopt_long returns '?' for an unknown option or a missing value, after printing its own
        // message.
        default:
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // Checked after parsing, so --help works without a certificate and key.
    if (options.certPath.empty() || options.keyPath.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    fakeunified::FakeUnifiedReceiver receiver(options);
    if (!receiver.Start()) {
        std::fprintf(stderr, "cannot listen on %s:%u/%u\n", options.address.c_str(), options.controlPort,
                     options.mediaPort);
        return 1;
    }
    // The handlers are installed only after Start succeeds, so an earlier signal still ends the
    // process by the default action.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Video(), Audio() and Resources() return their contents by value, so each report builds
        // full copies only to take their sizes.
        std::printf("connections %d, video frames %zu, audio blocks %zu, images %zu\n", receiver.Connections(),
                    receiver.Video().size(), receiver.Audio().size(), receiver.Resources().size());
        std::fflush(stdout);
    }
    // Reached once the flag is set, so the listeners and threads are shut down through Stop rather
    // than by process exit.
    receiver.Stop();
    return 0;
}
