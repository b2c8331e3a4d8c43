/*
 * Parses an optional --display, starts an XInputObserver whose printer writes each event as one
 * line, and idles until SIGINT or SIGTERM; leaving main destroys the observer, which stops its
 * thread and removes the window.
 */
#include "xobserver/XInputObserver.h"

#include <csignal>
#include <cstdio>
#include <cstring>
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
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::printf("usage: xobserver [--display NAME]\n"
                        "Covers the screen with a window that takes the keyboard focus and prints every\n"
                        "pointer and key event it receives, one line each:\n"
                        "  <type> x y button keysym state time\n"
                        "until interrupted.\n");
            return 0;
        }
        // --display without a following value falls through to the unknown-argument error.
        if (!std::strcmp(argv[i], "--display") && i + 1 < argc) {
            display = argv[++i];
            continue;
        }
        std::fprintf(stderr, "xobserver: unknown argument '%s' (see --help)\n", argv[i]);
        return 2;
    }
    XInputObserver observer(display, [](const XInputObserver::Event& e) {
        // Fields as in the help text; keysym and state are in hex, and the flush makes each line
        // appear at once when piped.
        std::printf("%s %d %d %u 0x%x 0x%x %lu\n", XInputObserver::typeName(e.type), e.x, e.y, e.button, e.keysym,
                    e.state, e.time);
        std::fflush(stdout);
    });
    if (!observer.ok()) {
        std::fprintf(stderr, "xobserver: cannot open the display\n");
        return 1;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}
