#pragma once

#include <mutex>

namespace Reflexon2
{

// The one process-wide lock of the SDK: it keeps a facade's Disconnect and
// the stream facades' replacement of their inner streams from running at the
// same time anywhere in the process. It stays recursive: it is held while a
// client disconnects and an old inner stream is destroyed, and the close
// notices that run on the taker's own thread meanwhile may disconnect or
// open a stream again. Takers wait for it at most WaitLimitMs() and report
// the failure when it stays busy, so a callback on a thread being joined
// under it gives up instead of waiting for its joiner.
class SdkLock
{
public:
    static std::recursive_mutex& Get();
    // True when the lock was taken within the wait limit; the caller unlocks.
    static bool TryLockBounded();
    static int WaitLimitMs();
    // Test seam: a shorter wait; 0 or less restores the product value.
    static void SetWaitLimitMs(int ms);
};

} // namespace Reflexon2
