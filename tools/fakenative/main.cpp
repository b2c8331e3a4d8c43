// fakenative: a native-generation receiver to run by hand against the sender.
// See --help; scripted answers and hostile behaviour come from the command line.
#include "FakeNativeReceiver.h"
#include "FakeNativeRpc.h"

#include <getopt.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Written only by the signal handler and polled by the main loop every 50 ms; a volatile
// sig_atomic_t is the type a handler may portably write.
volatile std::sig_atomic_t g_stop = 0;
// Installed for SIGINT and SIGTERM. It only raises the flag, so the receiver is stopped and the
// final report printed outside the handler.
void onSignal(int)
{
    g_stop = 1;
}

// Printed to stdout for --help and to stderr for an unknown option or a missing argument; it has
// to be kept in step with longOptions and the switch in main.
const char kUsage[] = "Usage: fakenative [options] [address [port]]\n"
                      "A native-generation receiver on this machine (command, video and audio\n"
                      "connections, and the JSON-RPC layer over forwarded messages) until interrupted;\n"
                      "it prints what arrived once a second.\n"
                      "\n"
                      "  -a, --address ADDR       listen address (default 127.0.0.1)\n"
                      "  -p, --port PORT          listen port (default 1234)\n"
                      "      --client-id N        client id handed to the sender\n"
                      "      --connect-reply JSON connect reply text (default {\"SupportUPC\":true})\n"
                      "      --no-connect-reply   send no connect reply\n"
                      "      --keepalive MS       keep-alive interval toward the sender, 0 for none (default 3000)\n"
                      "      --login-code CODE    the code \"Login\" accepts and the property asks for\n"
                      "                           (default 1234; \"\" for a receiver without a code)\n"
                      "      --login-unknown      answer \"Login\" as a receiver that does not know it\n"
                      "      --proto-ver N        the receiver's protocol version, packed (default 0x30001)\n"
                      "      --no-cipher          offer no stream cipher\n"
                      "      --check-video        decipher the video as a receiver does and count, for each start\n"
                      "                           of the stream: payloads, key pictures, pictures not of the codec\n"
                      "                           their header names, pictures that do not decipher under the\n"
                      "                           nonce of the last start that arrived, and runs of H.264 not\n"
                      "                           begun by a key picture\n"
                      "                           (printed each second something arrived, and at the end)\n"
                      "      --change-screen WxH  answer ChangeLayout with a ChangeScreen for the layout: a quarter\n"
                      "                           (layouts 1 to 4) at half of WxH in JPEG, any other WxH in H.264\n"
                      "      --delay METHOD=MS    answer METHOD only MS milliseconds after it arrived (repeatable),\n"
                      "                           e.g. --delay StopSend=5000 for a receiver slow to stop\n"
                      "Hostile modes:\n"
                      "      --silent-rpc         leave \"Login\" and \"GetProperty\" unanswered\n"
                      "      --ack MODE           video acknowledgements: immediate, late or never\n"
                      "      --ack-delay MS       delay of late acknowledgements (default 200)\n"
                      "      --bad-acks KIND      garbage, split or short: misframed acknowledgements\n"
                      "      --greeting TEXT      answer the command greeting with TEXT instead of rfx2live\n"
                      "      --garbage BYTES      after a sender connects, send BYTES bytes of garbage\n"
                      "      --close-after MS     drop each sender MS milliseconds after it connected\n"
                      "      --close-at-handshake drop the command connection once the sender's handshake is in\n"
                      "      --flood              after a login, send events without end: forwarded messages\n"
                      "                           of an unknown id, and after every 20 a pointer position\n"
                      "      --flood-requests     with --flood, also ask for a full frame of a stream the\n"
                      "                           sender never opened after every pointer position\n"
                      "  -h, --help               this text\n";
// What a receiver that decodes the video would make of it, start by start
// (a start numbers its frames from 1 again). A payload is deciphered under the
// nonce of the last start that arrived, then must be what its header's codec names: a JPEG
// from its start to its end marker, or an Annex B access unit whose every unit
// header is valid (a key picture holds an IDR unit). Bytes deciphered under
// the wrong nonce are neither; a picture of the other codec is mislabelled.
class VideoCheck
{
public:
    // Called through the receiver's video frame sink, possibly on another thread than report(), so
    // the byte checks run before the lock is taken and only the counters are touched under it. The
    // codec comes from header bytes 4 to 7 and the sequence number from bytes 20 to 23, both
    // big-endian. A header too short for a field yields 0, and since 0 is never above the last
    // number, such a payload always opens a new start.
    void add(const std::string& header, const char* data, size_t size)
    {
        const uint32_t codec = field(header, 4), sn = field(header, 20);
        bool key = false;
        // Both byte checks run on every payload, whatever its header says, so a picture of the
        // other codec can be told apart from bytes that are neither.
        const bool jpeg = isJpeg(data, size), h264 = isH264(data, size, key);
        // True only when the header's codec and the matching byte check agree; a codec value other
        // than the two known ones is never labelled.
        const bool labelled = codec == fakenative::kJpegCodec ? jpeg : codec == fakenative::kH264Codec && h264;
        std::lock_guard<std::mutex> lock(m_lock);
        // A sequence number that does not rise marks a new start: numbers 1, 2, 3 and then 1 give
        // two starts, and 5 followed by 5 also gives two, because equality counts.
        const bool restart = m_starts.empty() || sn <= m_lastSn;
        if (restart)
            m_starts.emplace_back();
        Start& start = m_starts.back();
        ++start.payloads;
        // Counted by the header's codec, not by what the bytes turned out to be.
        ++(codec == fakenative::kJpegCodec ? start.jpeg : codec == fakenative::kH264Codec ? start.h264 : start.other);
        start.keys += h264 && key ? 1 : 0;
        // Bytes that pass neither check, which is what a payload deciphered under the wrong nonce
        // looks like.
        start.undecipherable += jpeg || h264 ? 0 : 1;
        // Only payloads that pass one check but not the one their header names; an undecipherable
        // payload is never counted here as well.
        start.mislabelled += (jpeg || h264) && !labelled ? 1 : 0;
        // A run of H.264 begins at a start or after another codec; a decoder
        // shows nothing of it until a key picture.
        if (codec == fakenative::kH264Codec && (restart || m_lastCodec != codec)) {
            ++start.h264Runs;
            // Whether a run is keyless is decided by its first payload alone: a run whose first
            // picture has no IDR unit stays counted even if a key picture follows later in it.
            start.keylessRuns += h264 && key ? 0 : 1;
        }
        // Stored after counting, so the next payload is compared against this one, both for a
        // restart and for a change of codec.
        m_lastSn = sn;
        m_lastCodec = codec;
        // Bumped once per payload so that report(false) can tell whether anything arrived since
        // the last report.
        ++m_version;
    }

    // One line per start; empty when nothing arrived since the last report.
    std::string report(bool always)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // With always set, as for the closing summary, the text is produced even when no payload
        // arrived since the last call.
        if (!always && m_version == m_reported)
            return std::string();
        m_reported = m_version;
        std::string text;
        char line[320];
        // Every start is printed every time, numbered from 1 with cumulative counts, so earlier
        // starts repeat in each report.
        for (size_t i = 0; i < m_starts.size(); ++i) {
            const Start& s = m_starts[i];
            std::snprintf(line, sizeof line,
                          "video start %zu: payloads %zu (JPEG %zu, H.264 %zu, other %zu by header), key pictures %zu, "
                          "mislabelled %zu, undecipherable %zu, H.264 runs %zu (%zu without a key picture)\n",
                          i + 1, s.payloads, s.jpeg, s.h264, s.other, s.keys, s.mislabelled, s.undecipherable,
                          s.h264Runs, s.keylessRuns);
            text += line;
        }
        return text;
    }

private:
    // The counters for one start; payloads always equals jpeg plus h264 plus other, since each
    // payload bumps exactly one of those three.
    struct Start
    {
        size_t payloads = 0, jpeg = 0, h264 = 0, other = 0, keys = 0, mislabelled = 0, undecipherable = 0;
        size_t h264Runs = 0, keylessRuns = 0;
    };

    // Reads four bytes at the offset as a big-endian unsigned number. If the header does not reach
    // offset plus 4 it returns 0; for example a 20-byte header still yields the codec at offset 4,
    // but the sequence number reads as 0.
    static uint32_t field(const std::string& header, size_t offset)
    {
        if (header.size() < offset + 4)
            return 0;
        const auto* h = reinterpret_cast<const unsigned char*>(header.data()) + offset;
        return uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
    }
    // Requires the start-of-image marker FF D8 followed by FF at the front, and the end-of-image
    // marker FF D9 as the last two bytes; nothing in between is examined. The four bytes FF D8 FF
    // D9 pass on their own.
    static bool isJpeg(const char* data, size_t size)
    {
        const auto* b = reinterpret_cast<const unsigned char*>(data);
        return size >= 4 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF && b[size - 2] == 0xFF && b[size - 1] == 0xD9;
    }
    // The payload has to open with a 3-byte or 4-byte start code; after that, every 00 00 01 found
    // is followed by a unit header that must have the forbidden bit clear and a type from 1 to 23.
    // The scan stops at the first invalid header. key is only ever set, never cleared, so the
    // caller passes it in false; type 5 is an IDR slice. A start code in the last three bytes has
    // no header byte and is not checked.
    static bool isH264(const char* data, size_t size, bool& key)
    {
        bool valid = size >= 4 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1));
        for (size_t i = 0; valid && i + 3 < size; ++i) {
            if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
                continue;
            const auto header = static_cast<unsigned char>(data[i + 3]);
            const int type = header & 0x1F;
            valid = (header & 0x80) == 0 && type != 0 && type <= 23;
            key = key || type == 5;
        }
        return valid;
    }

    // Guards every member below; add() and report() lock it for their whole update or read.
    std::mutex m_lock;
    // Grows by one entry per start and is never trimmed, so a long run with many restarts prints
    // more lines in each report.
    std::vector<Start> m_starts;
    // The last codec is kept so that add() can tell where a run of H.264 begins after a payload of
    // another codec.
    uint32_t m_lastSn = 0, m_lastCodec = 0;
    // The two counters are compared in report(false); they differ exactly when a payload arrived
    // after the previous report.
    size_t m_version = 0, m_reported = 0;
};
} // namespace

// Parses the command line into receiver options and RPC options, starts the receiver, then polls
// it until SIGINT or SIGTERM, printing a status line about once a second. It exits 0 after a
// normal stop or --help, 1 when it cannot listen, and 2 on a bad argument.
int main(int argc, char** argv)
{
    fakenative::Options options;
    fakenative::RpcOptions rpcOptions;
    // Both are acted on by the loop in main rather than by the receiver; a closeAfter of -1 means
    // connections are never dropped.
    long garbage = 0, closeAfter = -1;
    bool checkVideo = false;
    // The values start at 256, so the long-only options never collide with the short option
    // characters 'a', 'p' and 'h' that getopt_long also returns.
    enum {
        kClientId = 256,
        kConnectReply,
        kNoConnectReply,
        kKeepAlive,
        kLoginCode,
        kLoginUnknown,
        kProtoVer,
        kNoCipher,
        kCheckVideo,
        kChangeScreen,
        kSilent,
        kAck,
        kAckDelay,
        kBadAcks,
        kGreeting,
        kGarbage,
        kCloseAfter,
        kCloseAtHandshake,
        kDelay,
        kFlood,
        kFloodRequests
    };
    const option longOptions[] = {{"address", required_argument, nullptr, 'a'},
                                  {"port", required_argument, nullptr, 'p'},
                                  {"client-id", required_argument, nullptr, kClientId},
                                  {"connect-reply", required_argument, nullptr, kConnectReply},
                                  {"no-connect-reply", no_argument, nullptr, kNoConnectReply},
                                  {"keepalive", required_argument, nullptr, kKeepAlive},
                                  {"login-code", required_argument, nullptr, kLoginCode},
                                  {"login-unknown", no_argument, nullptr, kLoginUnknown},
                                  {"proto-ver", required_argument, nullptr, kProtoVer},
                                  {"no-cipher", no_argument, nullptr, kNoCipher},
                                  {"check-video", no_argument, nullptr, kCheckVideo},
                                  {"change-screen", required_argument, nullptr, kChangeScreen},
                                  {"silent-rpc", no_argument, nullptr, kSilent},
                                  {"ack", required_argument, nullptr, kAck},
                                  {"ack-delay", required_argument, nullptr, kAckDelay},
                                  {"bad-acks", required_argument, nullptr, kBadAcks},
                                  {"greeting", required_argument, nullptr, kGreeting},
                                  {"garbage", required_argument, nullptr, kGarbage},
                                  {"close-after", required_argument, nullptr, kCloseAfter},
                                  {"close-at-handshake", no_argument, nullptr, kCloseAtHandshake},
                                  {"delay", required_argument, nullptr, kDelay},
                                  {"flood", no_argument, nullptr, kFlood},
                                  {"flood-requests", no_argument, nullptr, kFloodRequests},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    int opt;
    // Only -a, -p and -h have short forms; the index of the matched long option is not needed,
    // because each option returns its own value.
    while ((opt = getopt_long(argc, argv, "a:p:h", longOptions, nullptr)) != -1) {
        switch (opt) {
        case 'a':
            options.address = optarg;
            break;
        case 'p':
            options.port = static_cast<uint16_t>(std::atoi(optarg));
            break;
        case kClientId:
            // Base 0 accepts a 0x prefix for hex and a leading 0 for octal, as well as plain
            // decimal.
            options.clientId = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 0));
            break;
        case kConnectReply:
            options.connectReply = optarg;
            break;
        case kNoConnectReply:
            options.sendConnectReply = false;
            break;
        case kKeepAlive:
            options.keepAliveMs = std::atoi(optarg);
            break;
        case kLoginCode:
            rpcOptions.loginCode = optarg;
            break;
        case kLoginUnknown:
            rpcOptions.loginUnknown = true;
            break;
        case kProtoVer:
            // Base 0 here as well, so the packed version can be given in hex in the same form as
            // the default 0x30001.
            rpcOptions.protoVer = std::strtoull(optarg, nullptr, 0);
            break;
        case kNoCipher:
            // A zero mask leaves the cipher offer empty.
            rpcOptions.supportedCiphers = 0;
            break;
        case kCheckVideo:
            checkVideo = true;
            break;
        case kChangeScreen: {
            int w = 0, h = 0;
            char rest = 0;
            // The trailing %c catches extra text: "1920x1080" converts two values and is accepted,
            // while "1920x1080p" converts three and is rejected, as is any side below 2 or above
            // 65535.
            if (std::sscanf(optarg, "%dx%d%c", &w, &h, &rest) != 2 || w < 2 || h < 2 || w > 65535 || h > 65535) {
                std::fprintf(stderr, "fakenative: --change-screen is WxH, e.g. 1920x1080\n");
                return 2;
            }
            rpcOptions.changeScreenWidth = w;
            rpcOptions.changeScreenHeight = h;
            break;
        }
        case kSilent:
            rpcOptions.silent = true;
            break;
        case kAck:
            if (!std::strcmp(optarg, "immediate"))
                options.ackMode = fakenative::AckMode::Immediate;
            else if (!std::strcmp(optarg, "late"))
                options.ackMode = fakenative::AckMode::Late;
            else if (!std::strcmp(optarg, "never"))
                options.ackMode = fakenative::AckMode::Never;
            else {
                std::fprintf(stderr, "fakenative: --ack is immediate, late or never\n");
                return 2;
            }
            break;
        case kAckDelay:
            options.ackDelayMs = std::atoi(optarg);
            break;
        case kBadAcks:
            if (!std::strcmp(optarg, "garbage"))
                options.hostileAcks = fakenative::Hostile::GarbageBetween;
            else if (!std::strcmp(optarg, "split"))
                options.hostileAcks = fakenative::Hostile::SplitPrefix;
            else if (!std::strcmp(optarg, "short"))
                options.hostileAcks = fakenative::Hostile::ShortBodyThenClose;
            else {
                std::fprintf(stderr, "fakenative: --bad-acks is garbage, split or short\n");
                return 2;
            }
            break;
        case kGreeting:
            options.greeting = optarg;
            break;
        case kGarbage:
            garbage = std::atol(optarg);
            break;
        case kCloseAfter:
            closeAfter = std::atol(optarg);
            break;
        case kCloseAtHandshake:
            options.closeAfterHandshake = true;
            break;
        case kDelay: {
            const char* equals = std::strchr(optarg, '=');
            char* end = nullptr;
            const long ms = equals ? std::strtol(equals + 1, &end, 10) : -1;
            // Rejects a missing '=', an empty method, an empty or non-numeric delay, trailing text
            // and values outside 0 to 3600000. For example "StopSend=5000" is accepted, "=5" fails
            // because '=' is the first character, "Login=" fails because strtol consumed nothing,
            // and "Login=5s" fails on the leftover 's'.
            if (!equals || equals == optarg || end == equals + 1 || *end != '\0' || ms < 0 || ms > 3600000) {
                std::fprintf(stderr, "fakenative: --delay is METHOD=MS, MS from 0 to 3600000\n");
                return 2;
            }
            // The key is the text before the first '='; giving the same method twice keeps the
            // later delay.
            rpcOptions.answerDelayMs[std::string(optarg, static_cast<size_t>(equals - optarg))] = static_cast<int>(ms);
            break;
        }
        case kFlood:
            rpcOptions.flood = true;
            break;
        case kFloodRequests:
            rpcOptions.floodRequests = true;
            break;
        case 'h':
            std::fputs(kUsage, stdout);
            return 0;
        // getopt_long returns '?' for an unknown option or a missing argument, after printing its
        // own message.
        default:
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // Positional arguments are read after all options, so they override -a and -p; any beyond the
    // second are ignored.
    if (optind < argc)
        options.address = argv[optind++];
    if (optind < argc)
        options.port = static_cast<uint16_t>(std::atoi(argv[optind++]));

    // Declared before the receiver, so it outlives it; the sink captures it by reference, and
    // fake.Stop() is called before main returns.
    VideoCheck check;
    if (checkVideo) {
        rpcOptions.decipherVideo = true;
        rpcOptions.nonceOnArrival = true;
        options.videoFrameSink = [&check](const std::string& header, const char* data, size_t size) {
            check.add(header, data, size);
        };
    }
    // rpc is built on the receiver and declared after it, so it is destroyed first.
    fakenative::FakeNativeReceiver fake(options);
    fakenative::FakeNativeRpc rpc(fake, rpcOptions);
    if (!fake.Start()) {
        std::fprintf(stderr, "fakenative: cannot listen on %s:%u\n", options.address.c_str(), options.port);
        return 1;
    }
    // The handlers go in only once listening has succeeded; until then a signal has its default
    // effect and ends the process.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("fakenative: listening on %s:%u\n", options.address.c_str(), options.port);
    std::fflush(stdout);
    int handled = 0;
    int ticks = 0;
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // handled records how many command connections have been seen. If two senders connect
        // within the same 50 ms tick, the count jumps from 0 to 2 and the garbage and the drop
        // happen once, not twice.
        if (fake.CommandConnections() > handled) {
            handled = fake.CommandConnections();
            if (garbage > 0)
                fake.SendOnCommand(std::string(static_cast<size_t>(garbage), 'x'));
            if (closeAfter >= 0) {
                // This sleep runs on the main loop, so polling and status lines pause for
                // closeAfter milliseconds, counted from when the connection was noticed; 0 drops
                // it at once.
                std::this_thread::sleep_for(std::chrono::milliseconds(closeAfter));
                fake.CloseCommand();
            }
        }
        // 20 ticks of 50 ms, so a status line about once a second, with the video report only when
        // payloads arrived since the previous one.
        if (++ticks % 20 == 0) {
            std::printf("command connections %d, keep-alives %d, RPC messages %zu, video frames %zu, audio frames %zu, "
                        "flood %zu\n",
                        fake.CommandConnections(), fake.KeepAlivesReceived(), rpc.Received().size(),
                        fake.VideoFrames(0).size(), fake.AudioFrames(0).size(), rpc.FloodSent());
            if (checkVideo)
                std::fputs(check.report(false).c_str(), stdout);
            std::fflush(stdout);
        }
    }
    fake.Stop();
    if (checkVideo) {
        // always is set, so the summary is printed even if nothing arrived since the last
        // per-second report.
        std::printf("at the end:\n%s", check.report(true).c_str());
        std::fflush(stdout);
    }
    return 0;
}
