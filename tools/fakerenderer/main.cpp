// fakerenderer: a scripted media renderer for trying the UPnP control point by
// hand or from a test, normally inside a network namespace.
#include "FakeRenderer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace
{

// Set only by the signal handlers and checked by the main loop every 100 ms; a volatile
// sig_atomic_t keeps the handler's write well defined.
volatile std::sig_atomic_t g_stop = 0;

void usage()
{
    std::printf("usage: fakerenderer [options]\n"
                "  --address A        address to serve HTTP and SSDP on (default 127.0.0.1)\n"
                "  --port N           HTTP port (default: any free port)\n"
                "  --name TEXT        friendly name\n"
                "  --uuid UUID        unique device name (uuid:...)\n"
                "  --ssdp             answer M-SEARCH on port 1900 and announce ssdp:alive\n"
                "  --byebye-after S   withdraw the renderer (ssdp:byebye) after S seconds\n"
                "  --connections      keep several connections: PrepareForConnection, ConnectionComplete,\n"
                "                     GetCurrentConnectionInfo for any ID\n"
                "  --connection-ids L what GetCurrentConnectionIDs answers (default 0), e.g. 0,5\n"
                "  --ids-event-after S  send CurrentConnectionIDs with that list to subscribers after S seconds\n"
                "hostile modes:\n"
                "  --fault N          answer every action with UPnP error N\n"
                "  --empty-500        answer every action with an empty 500\n"
                "  --silent           never answer an action\n"
                "  --chunked          send bodies with chunked coding\n"
                "  --close-delimited  send bodies as HTTP/1.0 until the connection closes\n"
                "  --moved            serve the description at a second path\n"
                "  --help             this text\n");
}

} // namespace

int main(int argc, char** argv)
{
    FakeRenderer::Options options;
    bool ssdp = false;
    int byebyeAfter = -1;
    int idsEventAfter = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Returns the argument after the option, advancing i so the loop skips it. When the option
        // is the last argument, the program exits with status 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--help") {
            usage();
            return 0;
        } else if (arg == "--address") {
            options.Address = value();
        } else if (arg == "--port") {
            // atoi gives 0 for text that is not a number, which here means any free port.
            options.Port = std::atoi(value().c_str());
        } else if (arg == "--name") {
            options.FriendlyName = value();
        } else if (arg == "--uuid") {
            options.Uuid = value();
        } else if (arg == "--ssdp") {
            ssdp = true;
        } else if (arg == "--byebye-after") {
            byebyeAfter = std::atoi(value().c_str());
        } else if (arg == "--connections") {
            options.Connections = true;
        } else if (arg == "--connection-ids") {
            options.ConnectionIDs = value();
        } else if (arg == "--ids-event-after") {
            idsEventAfter = std::atoi(value().c_str());
        } else if (arg == "--fault") {
            options.SoapFault = std::atoi(value().c_str());
        } else if (arg == "--empty-500") {
            options.EmptyServerError = true;
        } else if (arg == "--silent") {
            options.SilentActions = true;
        } else if (arg == "--chunked") {
            options.Framing = FakeRenderer::BodyFraming::Chunked;
        } else if (arg == "--close-delimited") {
            options.Framing = FakeRenderer::BodyFraming::CloseDelimited;
        } else if (arg == "--moved") {
            options.MovedDescription = true;
        } else {
            std::fprintf(stderr, "unknown option %s\n", arg.c_str());
            usage();
            return 2;
        }
    }
    // Captureless lambdas convert to plain function pointers, so they can serve as handlers. They
    // only set the flag, and the loop below does the stopping.
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    FakeRenderer renderer(options);
    if (!renderer.start()) {
        std::fprintf(stderr, "cannot serve on %s\n", options.Address.c_str());
        return 1;
    }
    // SSDP is joined only after HTTP serving has started; failing to join ends the program with
    // status 1.
    if (ssdp && !renderer.startSsdp()) {
        std::fprintf(stderr, "cannot join SSDP on %s\n", options.Address.c_str());
        return 1;
    }
    // The description URL is printed and flushed before anything is announced, so a script reading
    // stdout learns the port, which is chosen freely when --port is not given.
    std::printf("%s\n", renderer.descriptionUrl().c_str());
    std::fflush(stdout);
    if (ssdp)
        renderer.sendAlive();
    // Time is counted in 100 ms ticks. A --byebye-after or --ids-event-after of S fires once, on
    // the tick where elapsedMs equals S*1000; for example, S=3 fires on the 30th tick.
    int elapsedMs = 0;
    while (g_stop == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        elapsedMs += 100;
        if (byebyeAfter >= 0 && elapsedMs == byebyeAfter * 1000)
            renderer.sendByebye();
        // Sends the list given to --connection-ids, XML-escaped, as CurrentConnectionIDs to every
        // ConnectionManager subscriber.
        if (idsEventAfter >= 0 && elapsedMs == idsEventAfter * 1000)
            renderer.sendEvent("ConnectionManager", "CurrentConnectionIDs",
                               FakeRenderer::escapeXml(options.ConnectionIDs));
    }
    renderer.stop();
    return 0;
}
