/*
 * Checks the Windows-style compatibility layer on Linux: tick counts, event pumping, library
 * loading, file checks, timezone, the dual-width _bstr_t string and thread cleanup. Local helpers
 * find the test binary's folder, call a known symbol in a loaded library, and switch LC_CTYPE so
 * conversions run under a chosen locale and the old one comes back afterwards.
 */
#include "common/PlatformCompat.h"
#include "common/_bstr_t.h"
#include "TempDir.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cwchar>
#include <dlfcn.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

std::string ExeFolder()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string p(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return p.substr(0, p.rfind('/'));
}

int CallAnswer(void* handle)
{
    using Fn = int (*)();
    auto fn = reinterpret_cast<Fn>(dlsym(handle, "veylis_loadtest_answer"));
    // -1 tells a missing symbol apart from a library that answers with the wrong value.
    return fn ? fn() : -1;
}

// Switches LC_CTYPE for one test and restores it.
class CtypeLocale
{
public:
    // m_old copies the current name at once, because the next setlocale call may overwrite the
    // string the first call returned.
    explicit CtypeLocale(const char* name) : m_old(setlocale(LC_CTYPE, nullptr)) { setlocale(LC_CTYPE, name); }
    ~CtypeLocale() { setlocale(LC_CTYPE, m_old.c_str()); }

private:
    std::string m_old;
};

} // namespace

TEST(PlatformCompat, TickCountIsMonotonicMilliseconds)
{
    uint64_t a = GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint64_t b = GetTickCount();
    // 49 rather than 50 allows for the two readings straddling a millisecond boundary.
    EXPECT_GE(b - a, 49u);
    uint64_t last = b;
    for (int i = 0; i < 1000; ++i) {
        uint64_t now = GetTickCount();
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(PlatformCompat, PeekAllMessageRunsPendingEventsOfALoopingThread)
{
    bool ran = false;
    bool seenInsidePeek = false;
    QEventLoop loop;
    // This callback runs inside loop.exec(). The queued call posted here can have set ran before
    // the next statement only if PeekAllMessage dispatched it.
    QTimer::singleShot(0, [&] {
        QMetaObject::invokeMethod(
            qApp, [&] { ran = true; }, Qt::QueuedConnection);
        EXPECT_EQ(PeekAllMessage(0), 0);
        seenInsidePeek = ran;
        loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(seenInsidePeek);
}

TEST(PlatformCompat, PeekAllMessageSleepsTheSliceWithoutEventLoop)
{
    std::atomic<uint64_t> elapsed{0};
    std::thread t([&] {
        uint64_t start = GetTickCount();
        // This thread has no event loop, and the test expects the 20 ms slice to be slept;
        // checking for 19 elapsed ticks allows for rounding.
        EXPECT_EQ(PeekSomeMessage(20), 0);
        EXPECT_EQ(PeekAllMessage(0), 0);
        elapsed = GetTickCount() - start;
    });
    t.join();
    EXPECT_GE(elapsed.load(), 19u);
}

TEST(PlatformCompat, LoadLibraryUsesOnlyTheExecutableFolderOrAnAbsolutePath)
{
    void* h = LoadLibrary("veylis_loadtest");
    ASSERT_NE(h, nullptr) << dlerror();
    EXPECT_EQ(CallAnswer(h), 42);
    dlclose(h);

    h = LoadLibrary("../common/veylis_loadtest");
    ASSERT_NE(h, nullptr);
    dlclose(h);

    const std::string absolute = ExeFolder() + "/veylis_loadtest";
    for (const std::string& name : {absolute, absolute + ".so"}) {
        h = LoadLibrary(name.c_str());
        ASSERT_NE(h, nullptr) << name;
        dlclose(h);
    }

    // A library that lies only in the working folder is never loaded.
    TempDir dir;
    std::filesystem::copy_file(absolute + ".so", dir.file("cwdonly.so"));
    const std::string old = std::filesystem::current_path();
    // The working folder is changed only for the two loads below and is restored right after them,
    // so later tests see the original folder.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_EQ(LoadLibrary("cwdonly"), nullptr);
    EXPECT_EQ(LoadLibrary("./cwdonly"), nullptr);
    ASSERT_EQ(chdir(old.c_str()), 0);

    EXPECT_EQ(LoadLibrary("missing_library"), nullptr);
    EXPECT_EQ(LoadLibrary(nullptr), nullptr);
    EXPECT_EQ(LoadLibrary(std::string(2000, 'n').c_str()), nullptr);
}

TEST(PlatformCompat, FileExistsOnlyForReadableFiles)
{
    TempDir dir;
    std::ofstream(dir.file("empty"));
    EXPECT_TRUE(file_existsA(dir.file("empty").c_str()));
    EXPECT_FALSE(file_existsA(dir.path().c_str()));
    EXPECT_FALSE(file_existsA(dir.file("missing").c_str()));
    EXPECT_FALSE(file_existsA(nullptr));
    // Root can read a file whatever its mode bits, so the unreadable case is checked only for
    // other users.
    if (geteuid() != 0) {
        std::ofstream(dir.file("locked")) << "x";
        chmod(dir.file("locked").c_str(), 0);
        EXPECT_FALSE(file_existsA(dir.file("locked").c_str()));
    }

    // Under C.UTF-8, the wide name used below and the UTF-8 bytes written on the next line name
    // the same file.
    CtypeLocale utf8("C.UTF-8");
    std::ofstream(dir.file("caf\xc3\xa9.txt")) << "x";
    // Widening char by char is enough here only because the mkdtemp path is plain ASCII.
    std::wstring wide(dir.path().begin(), dir.path().end());
    EXPECT_TRUE(file_exists((wide + L"/caf\u00e9.txt").c_str()));
    EXPECT_FALSE(file_exists((wide + L"/missing").c_str()));
    FILE* f = _wfopen((wide + L"/caf\u00e9.txt").c_str(), L"rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fgetc(f), 'x');
    fclose(f);
    EXPECT_EQ(_wfopen(std::wstring(1100, L'a').c_str(), L"rb"), nullptr);
    EXPECT_EQ(_wfopen(nullptr, L"rb"), nullptr);
}

TEST(PlatformCompat, TimezoneIsSecondsWestOfUtc)
{
    const char* old = getenv("TZ");
    const std::string saved = old ? old : "";
    // POSIX TZ offsets count hours west of UTC. So UTC-1 is one hour east and gives -3600 seconds,
    // while UTC+5 gives 18000.
    const std::pair<const char*, long> zones[] = {{"UTC-1", -3600}, {"UTC+5", 18000}, {"UTC0", 0}};
    for (const auto& z : zones) {
        setenv("TZ", z.first, 1);
        long west = 12345;
        EXPECT_EQ(_get_timezone(&west), 0);
        EXPECT_EQ(west, z.second) << z.first;
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(PlatformCompat, BstrConvertsBothWaysAndCutsToItsAreas)
{
    CtypeLocale utf8("C.UTF-8");
    _bstr_t narrow("caf\xc3\xa9");
    EXPECT_STREQ(static_cast<char*>(narrow), "caf\xc3\xa9");
    EXPECT_STREQ(static_cast<wchar_t*>(narrow), L"caf\u00e9");

    _bstr_t wide(L"\u00fcber");
    EXPECT_STREQ(static_cast<wchar_t*>(wide), L"\u00fcber");
    EXPECT_STREQ(static_cast<char*>(wide),
                 "\xc3\xbc"
                 "ber");

    _bstr_t bad("\xff\xfe");
    EXPECT_STREQ(static_cast<wchar_t*>(bad), L"conversion ERROR!");

    const std::string longNarrow(3000, 'n');
    // 3000 narrow characters keep 2050 in the narrow area but only 1023 in the wide one, so each
    // area cuts to its own size.
    EXPECT_EQ(strlen(static_cast<char*>(_bstr_t(longNarrow.c_str()))), 2050u);
    EXPECT_EQ(wcslen(static_cast<wchar_t*>(_bstr_t(longNarrow.c_str()))), 1023u);
    const std::wstring longWide(3000, L'\u00e9');
    _bstr_t cut(longWide.c_str());
    EXPECT_EQ(wcslen(static_cast<wchar_t*>(cut)), 1023u);
    // 1,023 two-byte characters fit the narrow area whole.
    EXPECT_EQ(strlen(static_cast<char*>(cut)), 2046u);

    _bstr_t empty(static_cast<const char*>(nullptr));
    EXPECT_STREQ(static_cast<char*>(empty), "");
}

TEST(PlatformCompat, BstrReportsUnconvertibleWideText)
{
    // In the C locale the accented wide character has no narrow form, so the narrow side shows the
    // error text.
    CtypeLocale c("C");
    _bstr_t wide(L"\u00e9");
    EXPECT_STREQ(static_cast<char*>(wide), "conversion ERROR!");
}

TEST(PlatformCompat, ResetThreadPtrJoinsDeletesAndClears)
{
    boost::thread* none = nullptr;
    ResetThreadPtr(&none);
    EXPECT_EQ(none, nullptr);
    ResetThreadPtr(nullptr);

    std::atomic<bool> finished{false};
    auto* worker = new boost::thread([&] {
        boost::this_thread::sleep_for(boost::chrono::milliseconds(30));
        finished = true;
    });
    // The reset joins before it returns: finished is already true and the pointer is cleared.
    ResetThreadPtr(&worker);
    EXPECT_EQ(worker, nullptr);
    EXPECT_TRUE(finished);

    // A thread that clears its own pointer must neither throw nor hang.
    boost::thread* self = nullptr;
    std::promise<void> published;
    std::shared_future<void> go = published.get_future().share();
    std::promise<bool> done;
    // The thread can start before self is assigned, so it waits on go, which is released only
    // after the assignment.
    self = new boost::thread([&, go] {
        go.wait();
        bool threw = false;
        try {
            ResetThreadPtr(&self);
        } catch (...) {
            threw = true;
        }
        done.set_value(!threw && self == nullptr);
    });
    published.set_value();
    auto result = done.get_future();
    // The wait is bounded so that a hanging self-reset fails the test instead of blocking it
    // forever.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(result.get());
}
