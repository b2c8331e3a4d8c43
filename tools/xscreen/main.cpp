/*
 * Command-line front end to the RandR and window helpers. An optional --display NAME must come
 * first, and then one command runs: set the main output, list the monitors, or show a window until
 * SIGINT or SIGTERM. The exit status is 2 on bad or missing arguments and 1 when the output change
 * is refused or the window cannot open.
 */
#include "xscreen/XScreenLayout.h"
#include "xscreen/XTitledWindow.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace
{
// Written by the signal handler, which may only set a sig_atomic_t, and polled by the main loop.
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int)
{
    g_stop = 1;
}

void usage()
{
    std::printf("usage: xscreen [--display NAME] COMMAND\n"
                "  --main-output WxH          give the first output a WxH mode and shrink the screen to it\n"
                "  --window TITLE WxH+X+Y RGB show a titled window filled with the colour (hex) until\n"
                "                             interrupted\n"
                "  --monitors                 list the RandR monitors\n");
}
} // namespace

int main(int argc, char** argv)
{
    std::string display;
    int i = 1;
    if (i + 1 < argc && !std::strcmp(argv[i], "--display")) {
        display = argv[i + 1];
        i += 2;
    }
    if (i >= argc || !std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
        usage();
        // A missing command is a usage error (exit 2); asking for help is not (exit 0).
        return i >= argc ? 2 : 0;
    }
    int w = 0, h = 0, x = 0, y = 0;
    // A malformed size such as "1280-720" fails the match and falls through to the bad-arguments
    // exit.
    if (!std::strcmp(argv[i], "--main-output") && i + 1 < argc && std::sscanf(argv[i + 1], "%dx%d", &w, &h) == 2) {
        const bool ok = xscreen::setMainOutput(display, w, h);
        std::printf("%s\n", ok ? "done" : "refused");
        return ok ? 0 : 1;
    }
    if (!std::strcmp(argv[i], "--monitors")) {
        for (const std::string& name : xscreen::monitorNames(display))
            std::printf("%s\n", name.c_str());
        return 0;
    }
    if (!std::strcmp(argv[i], "--window") && i + 3 < argc &&
        std::sscanf(argv[i + 2], "%dx%d+%d+%d", &w, &h, &x, &y) == 4) {
        // The colour is read by strtoul in base 16, with or without a 0x prefix: "ff8000" gives
        // 0xff8000, and text that does not parse gives 0.
        XTitledWindow window(display, argv[i + 1], x, y, w, h, uint32_t(std::strtoul(argv[i + 3], nullptr, 16)));
        if (!window.ok()) {
            std::fprintf(stderr, "xscreen: cannot open the display\n");
            return 1;
        }
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        // The signal is checked every 50 ms. Returning destroys the window, so the window lasts
        // until a signal arrives.
        while (!g_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return 0;
    }
    std::fprintf(stderr, "xscreen: bad arguments (see --help)\n");
    return 2;
}
