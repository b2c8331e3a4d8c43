#pragma once

#include <cstdint>
#include <cstdio>

namespace boost
{
class thread;
}

// The small classic-desktop interface that the SDK code is written against,
// supplied on Linux. All functions may be called from any thread.

// Milliseconds since the first call in the process, from the monotonic clock.
uint64_t GetTickCount();

// Lets the calling thread's events run while it waits for a peer: on a thread
// that runs a Qt event loop its pending events are processed; on any other
// thread there is nothing to pump, so the thread sleeps `sliceMs`
// milliseconds (only yields for 0). Returns 0.
// Never call it while waiting for a receiver: the events it runs may reach
// the waiting object and take its locks again (common/ReceiverWait.h).
int PeekAllMessage(int sliceMs);
int PeekSomeMessage(int sliceMs);

// Loads "<folder of this executable>/<name>.so" with lazy binding and local
// symbols; the name may hold a relative part ("../lib/x"). An absolute name is
// loaded as given ("<name>.so" unless it already names a ".so"). Never
// searches the working folder or the library path. Returns the dlopen handle
// or null (also when the whole path exceeds 1,024 bytes).
void* LoadLibrary(const char* name);

// True when the path names a regular readable file (opened "rb", closed at
// once); false for folders.
bool file_existsA(const char* path);
bool file_exists(const wchar_t* path);

// fopen with wide path and mode, converted to multibyte text (at most 1,024
// bytes each; longer or unconvertible texts fail with null).
FILE* _wfopen(const wchar_t* path, const wchar_t* mode);

// Stores the local standard time's offset west of UTC in seconds; returns 0.
int _get_timezone(long* seconds);

// Waits for the thread, deletes the object and clears the pointer; nothing
// for null. When the thread is the caller itself it is detached instead of
// joined (a thread cannot wait for itself).
void ResetThreadPtr(boost::thread** thread);
