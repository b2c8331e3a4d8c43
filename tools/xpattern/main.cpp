// Draws the changing test pattern on $DISPLAY until killed: xpattern [fps]
#include "XPatternClient.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    XPatternClient client;
    if (!client.ok()) {
        std::fprintf(stderr, "xpattern: cannot open the display\n");
        return 1;
    }
    client.startAnimation(argc > 1 ? std::atoi(argv[1]) : 30);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}
