#pragma once

#include "common/Logger.h"

#include <atomic>
#include <mutex>
#include <string>

// Error state of every SDK object. An operation returns 0 or a positive value
// on success and a negative code on failure; the handler keeps the last
// result with two text arguments and its source place, builds a readable
// message from a fixed table (or from the system's errno text for negated
// errno values) and logs every recorded failure through the current Logger.
//
// Recording a result at a call site (any thread):
//     return RecordResult(-6528001, host, ports, __LINE__, __FILE__);
// which holds the lock from storing the code until the log line is written.
class KSErrorHandler
{
public:
    KSErrorHandler();
    virtual ~KSErrorHandler();

    KSErrorHandler(const KSErrorHandler&) = delete;
    KSErrorHandler& operator=(const KSErrorHandler&) = delete;

    // "OK [file:line]", "<table text> [file:line]" or
    // "<strerror(-code)><argument 1> [file:line]". The pointer stays valid
    // until the next call on this handler.
    virtual const char* GetErrorMessage();
    virtual int GetErrorCode();
    // The current result's first text argument (a failure's detail), copied.
    std::string GetErrorDetail();
    virtual void BackupError();
    virtual void RestoreError();
    // Copies the other handler's current state (not its backups).
    virtual void CopyError(KSErrorHandler* other);
    // Takes the outcome of a call made on another handler and returns it
    // unchanged: the result decides, never whatever that handler holds now
    // (its network threads may have recorded since the call returned). A
    // success leaves this handler at OK; a failure copies the other's text
    // when it still belongs to that code, else the bare code.
    int AdoptResult(int result, KSErrorHandler* other);
    virtual const char* GetErrFileLine();
    // The caller keeps the logger alive while this handler uses it.
    virtual void SetLogger(Logger* logger);
    virtual Logger* GetLogger();

    // Stores code and arguments with this file's own place (line 111).
    void SetError(int code, const char* arg1, const char* arg2);
    // For a negative code: keeps the base name of path as the failing file
    // and writes "ErrorCode=%d -> %s" at ERROR through the current logger.
    void WriteErrLog(const char* path);
    const char* GetErrLineStr();

protected:
    // One call-site recording: lock, store code, arguments (null = empty) and
    // line, WriteErrLog(file), unlock. Returns the code.
    int RecordResult(int code, const char* arg1, const char* arg2, int line, const char* file);

    // Guards the fields below. Kept recursive: the accessors nest
    // (RecordResult -> WriteErrLog -> GetErrorMessage -> GetErrFileLine) and
    // subclasses hold it around RecordResult or GetErrorMessage to make their
    // step atomic. Nothing but the logger's sink runs under it.
    std::recursive_mutex m_errLock;
    std::atomic<int> m_errCode;
    int m_errBackupCode;
    std::string m_errMessage;
    std::string m_errArg1;
    std::string m_errArg2;
    std::string m_errBackupMessage;
    std::string m_errBackupArg1;
    std::string m_errBackupArg2;
    int m_errLine;
    int m_errBackupLine;
    std::string m_errFile;
    std::string m_errLineText;
    std::string m_errBackupFile;
    std::string m_errBackupLineText;
    std::string m_errFileLine;

private:
    // The current result of a handler, read under that handler's lock.
    struct ErrorSnapshot
    {
        int code = 0;
        std::string message, arg1, arg2;
        int line = 0;
        std::string file, lineText;
    };
    ErrorSnapshot TakeSnapshot();

    std::atomic<Logger*> m_errLogger;
    Logger m_errOwnLogger;
};
