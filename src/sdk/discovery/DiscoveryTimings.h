#pragma once

#include <atomic>

namespace Reflexon2
{

// Times of the broadcast discovery, process-wide. The product keeps the
// defaults; tests shorten them before they start a discovery.
struct DiscoveryTimings
{
    // How long one discovery runs before its watchdog ends it.
    std::atomic<long long> runUs{5000000};
    // Gap between two probe bursts.
    std::atomic<int> probeMs{500};

    static DiscoveryTimings& Get();
    // Back to the product values.
    void Reset();
};

} // namespace Reflexon2
