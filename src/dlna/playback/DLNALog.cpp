/*
 * Keeps one process-wide Logger behind a mutex-guarded shared_ptr. InitLogger creates it once,
 * DLNALogWrite formats into a fixed buffer and writes through whichever logger is current, and
 * DestoryLogger swaps it out before closing, so a writer still holding a copy finishes on the old
 * one. The file is opened only when it already exists and passes the ownership checks.
 */
#include "dlna/playback/DLNALog.h"

#include "common/Logger.h"

#include <cstdarg>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const char kLogName[] = "DLNA SDK.log";
const char kVersion[] = "1.0.5.3";
const char kBuildDate[] = "Mar 19 2019";
const char kBuildTime[] = "17:20:59";

std::mutex g_logLock;
std::shared_ptr<Logger> m_pLogger;
std::string g_folder;

// Returns a copy taken under the lock, so each Write runs without g_logLock held.
std::shared_ptr<Logger> CurrentLogger()
{
    std::lock_guard<std::mutex> guard(g_logLock);
    return m_pLogger;
}

// Opens the log file only when it is this user's regular file, reached
// without following a link; the logger then writes through the descriptor's
// own file, whatever happens to the name afterwards.
bool OpenOwnFile(Logger& logger, const std::string& path)
{
    // Without O_CREAT a missing file simply fails; O_NOFOLLOW refuses a link as the last
    // component, and O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG check
    // then refuses.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() && fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    if (ok) {
        // The logger opens the checked file again through this descriptor's /proc entry, so its
        // own descriptor stays valid after fd is closed below.
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        ok = logger.Open(self.c_str(), LOGLEVEL_INFO, true) == 0;
    }
    close(fd);
    return ok;
}

} // namespace

std::string DLNALogPath()
{
    std::string folder;
    {
        std::lock_guard<std::mutex> guard(g_logLock);
        folder = g_folder;
    }
    // Without a chosen folder, XDG_RUNTIME_DIR is used only when it is an absolute path; otherwise
    // the log goes to "/tmp/DLNA SDK.log".
    if (folder.empty()) {
        const char* runtime = getenv("XDG_RUNTIME_DIR");
        folder = (runtime && runtime[0] == '/') ? runtime : "/tmp";
    }
    if (folder.back() != '/')
        folder += '/';
    return folder + kLogName;
}

void DLNALogSetFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(g_logLock);
    g_folder = folder;
}

int InitLogger()
{
    if (CurrentLogger())
        return 0;
    // The logger is kept even when the file could not be opened: later InitLogger calls then
    // return early, and writes do nothing because IsOpen is false.
    auto logger = std::make_shared<Logger>();
    if (OpenOwnFile(*logger, DLNALogPath())) {
        logger->Write(LOGLEVEL_INFO, "======== Begin DLNA Control Pointer Log ========");
        logger->Write(LOGLEVEL_INFO, "DLNA SDK Version: %s", kVersion);
        logger->Write(LOGLEVEL_INFO, "This program is compiled on %s %s", kBuildDate, kBuildTime);
    }
    // When two threads race here, the first logger stored wins and the other one is dropped.
    std::lock_guard<std::mutex> guard(g_logLock);
    if (!m_pLogger)
        m_pLogger = logger;
    return 0;
}

int DestoryLogger()
{
    std::shared_ptr<Logger> logger;
    {
        std::lock_guard<std::mutex> guard(g_logLock);
        logger.swap(m_pLogger);
    }
    if (logger) {
        logger->Write(LOGLEVEL_INFO, "======== End DLNA Control Pointer Log ========");
        logger->Close();
    }
    return 0;
}

bool DLNALogIsOpen()
{
    std::shared_ptr<Logger> logger = CurrentLogger();
    return logger && logger->IsOpen();
}

void DLNALogWrite(const char* file, int line, const char* format, ...)
{
    std::shared_ptr<Logger> logger = CurrentLogger();
    if (!logger || !logger->IsOpen())
        return;
    // Messages longer than 4095 characters are cut by vsnprintf.
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    logger->Write(file, line, LOGLEVEL_INFO, "%s", text);
}
