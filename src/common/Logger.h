#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

// Severity of a log line; lower is more severe. A line is written when its
// level is at or below the logger's threshold.
typedef int LogLevel;

constexpr LogLevel LOGLEVEL_FATAL = 0;
constexpr LogLevel LOGLEVEL_ALERT = 100;
constexpr LogLevel LOGLEVEL_CRIT = 200;
constexpr LogLevel LOGLEVEL_ERROR = 300;
constexpr LogLevel LOGLEVEL_WARN = 400;
constexpr LogLevel LOGLEVEL_NOTICE = 500;
constexpr LogLevel LOGLEVEL_INFO = 600;
constexpr LogLevel LOGLEVEL_DEBUG = 700;
constexpr LogLevel LOGLEVEL_VERBOSE = 800;

// Leveled text logger of the SDK objects. One sink (a file or stderr), one
// threshold, one recursive lock held while a line is built and written, so
// lines from several threads never interleave. An unopened logger drops
// everything. Line format:
//   "HH:MM:SS.mmm TAG   | text [file.cpp:123]\n"
// SDK log files are opened by their owners only when the user created the
// file beforehand (check with file_existsA first, then Open(path, level, true)).
class Logger
{
public:
    Logger();
    virtual ~Logger();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Closes an open file first. path == nullptr writes to stderr. A file is
    // opened "a+" when append is true, else truncated. Returns 0, or -10 when
    // the file cannot be opened (the logger then stays closed).
    int Open(const char* path, LogLevel threshold, bool append);
    void Close();
    bool IsOpen() const;
    void SetLevel(LogLevel threshold);

    // Usual form: the format is extended with " [<base name of file>:<line>]".
    void Write(const char* file, int line, LogLevel level, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    // Form without place, for texts that already end with one.
    void Write(LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Tag written for a level: six characters for the named levels,
    // "VERBOSE" and "UNKNOWN" take seven.
    static const char* LevelTag(LogLevel level);

protected:
    // Builds one line and hands it to WriteLogMessage, then flushes the sink.
    // Both run with the line lock held: they must not call back into this
    // logger.
    virtual void fWriteLogva(FILE* sink, LogLevel level, const char* format, va_list args);
    // Writes the finished line to the current sink unchanged.
    virtual void WriteLogMessage(const char* line);

private:
    enum Writer { WriterNone, WriterFile, WriterConsole };
    struct FileCloser
    {
        void operator()(FILE* f) const { fclose(f); }
    };

    void FileWriteLogva(LogLevel level, const char* format, va_list args);
    void ConsoleWriteLogva(LogLevel level, const char* format, va_list args);
    void WriteVa(LogLevel level, const char* format, va_list args);
    bool Accepts(LogLevel level) const;
    void CloseLocked();

    std::mutex m_lock;
    std::unique_ptr<FILE, FileCloser> m_file;
    FILE* m_sink;
    std::atomic<LogLevel> m_threshold;
    std::atomic<Writer> m_writer;
};
