/*
 * Starts the window manager on a display and keeps it running until SIGINT or SIGTERM. Only
 * --display NAME and help are accepted. Any other argument exits with 2, and a display that will
 * not open or already has a manager exits with 1.
 */
#include "xwm/XHintsWindowManager.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <chrono>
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
    std::string display;
    for (int i = 1; i < argc; ++i) {
        // Help ends the program as soon as it is reached; an unknown argument placed before it
        // exits with 2 first.
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::printf("usage: xwm [--display NAME]\n"
                        "A minimal window manager until interrupted: maps windows, holds every resize\n"
                        "to the size limits a window announced before asking (WM_NORMAL_HINTS), and\n"
                        "moves a window on _NET_WM_MOVERESIZE until the next button release or press.\n"
                        "Prints \"ready\" once it manages the display.\n");
            return 0;
        }
        if (!std::strcmp(argv[i], "--display") && i + 1 < argc) {
            // When --display is given more than once, the last one wins.
            display = argv[++i];
            continue;
        }
        std::fprintf(stderr, "xwm: unknown argument '%s' (see --help)\n", argv[i]);
        return 2;
    }
    XHintsWindowManager manager(display);
    if (!manager.ok()) {
        std::fprintf(stderr, "xwm: no display, or another window manager runs\n");
        return 1;
    }
    std::printf("ready\n");
    // Flushed at once because stdout is block-buffered when piped, and this line is the readiness
    // signal.
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // The manager's thread does all the work, and this loop only waits. Returning runs the
    // manager's destructor, which stops and joins that thread.
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}
