/*
 * Supplies the desktop-style calls on Linux: a monotonic tick count, an event pump, library
 * loading beside the executable, file checks, wide-text fopen, the timezone offset and thread
 * cleanup. Wide paths are converted to multibyte text in fixed areas before the narrow calls are
 * used.
 */
#include "common/PlatformCompat.h"

#include <QCoreApplication>
#include <QThread>

#include <boost/thread/thread.hpp>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace
{

// Whole paths and converted texts are limited to this many bytes.
constexpr size_t kPathArea = 1024;

} // namespace

uint64_t GetTickCount()
{
    using Clock = std::chrono::steady_clock;
    // The first call in the process fixes the zero point; a static local is initialised once even
    // when several threads race to it.
    static const Clock::time_point start = Clock::now();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

int PeekAllMessage(int sliceMs)
{
    QThread* self = QCoreApplication::instance() ? QThread::currentThread() : nullptr;
    // A loop level above zero means an event loop is running on this thread, so processEvents has
    // a loop whose events it can dispatch.
    if (self && self->loopLevel() > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return 0;
    }
    if (sliceMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(sliceMs));
    else
        std::this_thread::yield();
    return 0;
}

int PeekSomeMessage(int sliceMs)
{
    return PeekAllMessage(sliceMs);
}

void* LoadLibrary(const char* name)
{
    if (!name || !*name)
        return nullptr;
    std::string path;
    if (name[0] == '/') {
        path = name;
        // The name starts with '/', so strrchr always finds one and base is the text after the
        // last slash.
        const char* base = strrchr(name, '/') + 1;
        if (!strstr(base, ".so"))
            path += ".so";
    } else {
        char exe[kPathArea];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
        // readlink does not terminate its text, and a length equal to the area may mean the path
        // was cut off.
        if (n <= 0 || static_cast<size_t>(n) >= sizeof exe)
            return nullptr;
        std::string folder(exe, static_cast<size_t>(n));
        // This keeps the trailing slash: "/opt/app/bin/prog" becomes "/opt/app/bin/", so name "x"
        // loads "/opt/app/bin/x.so".
        folder.resize(folder.rfind('/') + 1);
        path = folder + name + ".so";
    }
    if (path.size() >= kPathArea)
        return nullptr;
    return dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
}

bool file_existsA(const char* path)
{
    if (!path)
        return false;
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    struct stat st;
    // fopen succeeds on a folder on Linux; a folder is not a file.
    bool isFile = fstat(fileno(f), &st) == 0 && !S_ISDIR(st.st_mode);
    fclose(f);
    return isFile;
}

namespace
{

bool ToMultibyte(const wchar_t* text, char (&area)[kPathArea + 1])
{
    if (!text)
        return false;
    size_t n = wcstombs(area, text, kPathArea);
    // wcstombs returns -1 for a character it cannot convert; a count reaching kPathArea may be cut
    // short and carries no terminator.
    if (n == static_cast<size_t>(-1) || n >= kPathArea)
        return false;
    area[n] = '\0';
    return true;
}

} // namespace

FILE* _wfopen(const wchar_t* path, const wchar_t* mode)
{
    char p[kPathArea + 1];
    char m[kPathArea + 1];
    if (!ToMultibyte(path, p) || !ToMultibyte(mode, m))
        return nullptr;
    return fopen(p, m);
}

bool file_exists(const wchar_t* path)
{
    char p[kPathArea + 1];
    if (!ToMultibyte(path, p))
        return false;
    return file_existsA(p);
}

int _get_timezone(long* seconds)
{
    if (!seconds)
        return -1;
    // tzset reads TZ again so that `timezone` holds the current setting.
    tzset();
    *seconds = timezone;
    return 0;
}

void ResetThreadPtr(boost::thread** thread)
{
    if (!thread || !*thread)
        return;
    boost::thread* t = *thread;
    if (t->get_id() == boost::this_thread::get_id())
        t->detach();
    else if (t->joinable())
        t->join();
    // A detach here as well leaves the object unjoinable in every branch before it is deleted.
    t->detach();
    delete t;
    *thread = nullptr;
}
