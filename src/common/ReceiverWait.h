#pragma once

#include <cstdint>

// Waiting for a receiver's answer is a plain timed wait on the waiting thread
// (a condition or a sleep), never a nested event loop: a loop run inside a
// wait dispatches whatever the presenter does meanwhile, and that can reach
// the very object that waits and take its locks again.
//
// The window thread never waits for a receiver: the engine runs every
// receiver operation on that receiver's own queue. A wait found on the window
// thread is reported as the fault it is, once per place, and counted.
namespace ReceiverWait
{
// True on the thread of a graphical application object (the window thread).
bool OnWindowThread();
// Call before waiting for a receiver at `where` (a static text). True when
// the caller is on the window thread: that is reported, and the wait still
// runs (bounded, as every receiver wait is).
bool CheckNotWindowThread(const char* where);
// Waits seen on the window thread since the start, for tests.
uint64_t WindowThreadWaits();
} // namespace ReceiverWait
