/*
 * Writes leveled lines to a file or to stderr. Write filters by threshold, optionally appends the
 * call site, and passes the arguments to fWriteLogva. fWriteLogva stamps the line with the time
 * and tag, writes it and flushes it. The line lock serializes line writing against Open and Close.
 */
#include "common/Logger.h"

#include "common/OwnFile.h"

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <sys/time.h>

namespace
{

// The text of one line is formatted into an area of this size.
constexpr int kTextArea = 1024;

const char* BaseName(const char* path)
{
    // A null path gives an empty name; "src/a/b.cpp" gives "b.cpp", and a name without '/' is
    // returned whole.
    if (!path)
        return "";
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The place becomes part of a printf format: a '%' in a file name must not
// act as a conversion.
std::string EscapePercent(const char* text)
{
    std::string out;
    // For example, "50%.cpp" becomes "50%%.cpp", which prints as written.
    for (const char* p = text; *p; ++p) {
        out += *p;
        if (*p == '%')
            out += '%';
    }
    return out;
}

} // namespace

Logger::Logger() : m_sink(nullptr), m_threshold(0), m_writer(WriterNone)
{
}

Logger::~Logger()
{
    Close();
}

// Open and Close take the line lock too: a thread that is writing a line
// never sees its file closed under it.
int Logger::Open(const char* path, LogLevel threshold, bool append)
{
    std::lock_guard<std::mutex> guard(m_lock);
    CloseLocked();
    m_threshold = threshold;
    if (!path) {
        m_writer = WriterConsole;
        return 0;
    }
    // Owner-only, never through a symbolic link, never another user's file.
    const int fd = OpenOwnFile(path, !append, nullptr);
    if (fd < 0)
        return -10;
    // On failure the descriptor is closed here, because no FILE owns it yet.
    FILE* f = fdopen(fd, "a");
    if (!f) {
        ::close(fd);
        return -10;
    }
    m_file.reset(f);
    m_writer = WriterFile;
    return 0;
}

void Logger::Close()
{
    std::lock_guard<std::mutex> guard(m_lock);
    CloseLocked();
}

void Logger::CloseLocked()
{
    m_writer = WriterNone;
    m_file.reset();
    m_sink = nullptr;
}

bool Logger::IsOpen() const
{
    return m_writer != WriterNone;
}

void Logger::SetLevel(LogLevel threshold)
{
    m_threshold = threshold;
}

bool Logger::Accepts(LogLevel level) const
{
    // For example, with threshold LOGLEVEL_INFO (600), WARN (400) passes and DEBUG (700) does not.
    return m_writer != WriterNone && level <= m_threshold;
}

void Logger::Write(const char* file, int line, LogLevel level, const char* format, ...)
{
    if (!Accepts(level) || !format)
        return;
    std::string extended = format;
    extended += " [";
    extended += EscapePercent(BaseName(file));
    extended += ':';
    extended += std::to_string(line);
    extended += ']';
    va_list args;
    va_start(args, format);
    WriteVa(level, extended.c_str(), args);
    va_end(args);
}

void Logger::Write(LogLevel level, const char* format, ...)
{
    if (!Accepts(level) || !format)
        return;
    va_list args;
    va_start(args, format);
    WriteVa(level, format, args);
    va_end(args);
}

void Logger::WriteVa(LogLevel level, const char* format, va_list args)
{
    if (m_writer == WriterFile)
        FileWriteLogva(level, format, args);
    else if (m_writer == WriterConsole)
        ConsoleWriteLogva(level, format, args);
}

void Logger::FileWriteLogva(LogLevel level, const char* format, va_list args)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The writer is checked again under the lock: a Close that ran after Accepts drops the line
    // instead of writing to a closed file.
    if (m_writer == WriterFile && m_file)
        fWriteLogva(m_file.get(), level, format, args);
}

void Logger::ConsoleWriteLogva(LogLevel level, const char* format, va_list args)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_writer == WriterConsole)
        fWriteLogva(stderr, level, format, args);
}

const char* Logger::LevelTag(LogLevel level)
{
    switch (level) {
    case LOGLEVEL_FATAL:
        return "FATAL ";
    case LOGLEVEL_ALERT:
        return "ALERT ";
    case LOGLEVEL_CRIT:
        return "CRIT  ";
    case LOGLEVEL_ERROR:
        return "ERROR ";
    case LOGLEVEL_WARN:
        return "WARN  ";
    case LOGLEVEL_NOTICE:
        return "NOTICE";
    case LOGLEVEL_INFO:
        return "INFO  ";
    case LOGLEVEL_DEBUG:
        return "DEBUG ";
    case LOGLEVEL_VERBOSE:
        return "VERBOSE";
    default:
        return "UNKNOWN";
    }
}

void Logger::fWriteLogva(FILE* sink, LogLevel level, const char* format, va_list args)
{
    m_sink = sink;

    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    // The eight characters "HH:MM:SS" plus ".mmm" fit in the 32-byte stamp.
    size_t n = strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    snprintf(stamp + n, sizeof stamp - n, ".%03d", static_cast<int>(now.tv_usec / 1000));

    char text[kTextArea];
    va_list copy;
    va_copy(copy, args);
    // The copy leaves args unused, so the caller's list can still be passed on after this.
    int len = vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    // A text of 1024 bytes or more is not truncated; it is replaced whole, for example by "Logger:
    // BUFFER OVERFLOW! size=1500".
    if (len < 0 || len >= kTextArea)
        snprintf(text, sizeof text, "Logger: BUFFER OVERFLOW! size=%d", len);

    std::string line;
    line.reserve(64 + strlen(text));
    line += stamp;
    line += ' ';
    line += LevelTag(level);
    line += "| ";
    line += text;
    line += '\n';
    WriteLogMessage(line.c_str());
    // Flushing after each line puts it in the file or on the console before the call returns.
    if (m_sink)
        fflush(m_sink);
}

void Logger::WriteLogMessage(const char* line)
{
    if (m_sink && line)
        fputs(line, m_sink);
}
