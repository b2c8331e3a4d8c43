#pragma once

#include <cstdio>

// The UPnP stack writes its diagnostics to standard output, one line each.
#define UPNP_LOG(fmt, ...)                                                                         \
    do {                                                                                           \
        std::fprintf(stdout, "[upnp] " fmt "\n", ##__VA_ARGS__);                                   \
        std::fflush(stdout);                                                                       \
    } while (0)
