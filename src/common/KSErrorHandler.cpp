/*
 * Keeps the last result of an operation (code, up to two text arguments, source file and line) and
 * turns it into a readable message on request. RecordResult stores a result and, for a negative
 * code, writes it through the logger. GetErrorMessage takes its text from the fixed table, or from
 * the system error text for codes outside it, then appends "[file:line]". Backup and restore keep
 * one saved copy, while CopyError and AdoptResult carry a result over from another handler. One
 * recursive mutex guards the state, so getters that call each other, and the log write inside
 * RecordResult, can lock it again on the same thread.
 */
#include "common/KSErrorHandler.h"

#include "common/ErrorCodes.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace
{

// Formatted table texts are cut to this many characters.
constexpr size_t kFormatArea = 1024;
// Arguments and file names are kept to this many characters.
constexpr size_t kTextLimit = 2050;

// The login-rejected row shows its second argument, the password: it is
// never written out.
constexpr int kLoginRejected = ErrorCode::kLoginRejected;

// One table entry: a result code and the printf text shown for it.
struct ErrorRow
{
    int code;
    // Format whose "%s" conversions take the handler's first and second argument, in that order.
    const char* text;
};

// Every text takes only "%s" conversions, at most two.
const ErrorRow kErrorTable[] = {
    {-6527001, "Failed to create object: %s"},
    {-6527002, "Function reentry is not allowed: %s"},
    {-6527003, "Out of memory! Failed to allocate %s bytes memory."},
    {-6527004, "Failed to init object: %s"},
    {-6527005, "Receiver version is too old to support this operation: %s"},
    {-6527007, "System is busy now. Please retry later!"},
    {-6527009, "Connection rejected by receiver!"},
    {-6527010, "Connection Failed!"},
    {-6527011, "This function is not implemented!"},
    {-6527015, "The receiver's certificate is not trusted: %s"},
    {-6528001, "No TCP connection could be built to IP:%s Port:%s"},
    {-6528002, "The connection has been gracefully closed."},
    {-6528004, "It's invliad to specify empty port number vector (vecPort) to OpenConnect()."},
    {-6528005, "Previous network thread is still busy at closing itself, please wait a moment then retry."},
    {-6528006,
     "It's OK to build connection, but server handshake was failed. This problem is probably caused by anti-virus or "
     "firewall software."},
    {-6528101, "%s command failed to receive response packet within %s seconds."},
    {-6528102, "Device ROLL aliveness message timeout."},
    {-6528103, "Device returned fail on getting video position."},
    {-6528105, "Device returned fail on getting video duration."},
    {-6528104, "Can't init any UDP broadcast socket between this port range: %s"},
    {-6528106, "Base unit cannot support desired framebuffer size"},
    {-6528201, "Failed to open screen capture engine: %s"},
    {-6528202, "Failed to start screen capture engine."},
    {-6528203, "Already tried to send image block several times, but still failed."},
    {-6528205, "Failed to load JPEG encoder library."},
    {-6528206, "Failed to open jpeg file engine: %s"},
    {-6528207, "Failed to open H264 encoder library: %s"},
    {-6528301, "Login rejected. User name = %s, Password = %s"},
    {-6528302, "Unable to start play image due to device is occupied."},
    {-6528303, "Device returned fail on stopping play image."},
    {-6528304, "Device returned fail on playing video stream."},
    {-6528305, "No available inbound port could be found for video. Please check your firewall setting."},
    {-6528306, "PLSClient is disconnected."},
    {-6528307, "Device returned fail on stopping video stream."},
    {-6528308, "Device returned fail on pausing video stream."},
    {-6528309, "Device returned fail on setting video volume."},
    {-6528310, "Device returned fail on seeking video stream."},
    {-6528313, "Can't open video file: %s"},
    {-6528314, "Unsupported video file format."},
    {-6528315, "Internal error - Failed to convert video offset: %s"},
    {-6528316, "The projector is in the conference mode. Only the conference admin can assign someone to project."},
    {-6528317, "There is already a %s logged in."},
    {-6528318, "Device returned fail on hiding screen."},
    {-6528319, "Internal error - BackupAccel() failed."},
    {-6528320, "Failed to change Windows display setting for better projection performance: %s."},
    {-6528321, "Device returned fail on changing value -> name:%s, value:%s"},
    {-6528322, "Failed to create log file \"%s\""},
    {-6528323, "Device is busy. Can't play video at this moment."},
    {-6528324, "This program does not have JPEG encoder for device JPEG image requirement."},
    {-6528325, "File does not exist: %s"},
    {-6528326, "Receiver is too old to support network quality in prebuf mode."},
    {-6528401, "Unable to proceed this operation due to Q7VX component is not installed."},
    {-6528402, "Internal error - no start function."},
    {-6528403, "Internal error - no stop function."},
    {-6528405, "Your Q7VX version is too old to run this function. Please upgrade it!"},
    {-6528406, "Internal error - can't start Q7VX."},
    {-6528501, "PWSInit() failed at port: %s"},
    {-6528502, "PWSShutdown() failed."},
    {-6528503, "PWSRegister() failed to register file: %s"},
    {-6528504, "PWSDeregister() failed to unregister file: %s"},
    {-6528505, "Video streaming server is not running."},
    {-6528506, "Video streaming server can not have multiple instances"},
    {-6528507, "PWS dll functions loading failure."},
    {-6528601, "PWSTRegister() failed."},
    {-6528602, "PWSTDeregister failed."},
    {-6528603, "PWST not enabled."},
    {-6528604, "PWST dll functions loading failure."},
    {-6528901, "Action is failed."},
    {-6528902, "Action is time out."},
    {-6528903, "The target device may not exist or not be found."},
    {-6528904, "The target device is not supported this action"},
    {-6528905, "Device is busy. Can't execute the command at this moment."},
    {-6528906, "Video format or codec may not support."},
    {-6528907, "Audio format or codec may not support."},
    {-6528908, "Image format or codec may not support."},
    {-6528909, "The resolution of image is too large. It would not playback."},
    {-6528910, "Seek mode not supported or desired time is out of range."},
    {-6528911, "Not support multi-streaming."},
    {-6528701, "No server socket can be bound successfully."},
    {-6528801, "Failed to build connection to the specified Sender address!"},
    {-32601, "JSON RPC method not found!"},
    {-6529001, "Peer endpoint doesn't support Reflexon2UPC protocol!"},
    {-6529002, "Composition is full!"},
    {-6529003, "Full frame request is rejected!!"},
    {-6529006, "Invalid object or not exist!"},
    {-6529007, "Incorrect object type!!"},
    {-6529100, "AP protocol general error."},
};

// Linear scan that returns the first row with a matching code, or null when none matches; the
// table is not in code order (-6528105 comes before -6528104), so a binary search would miss rows.
const char* FindRow(int code)
{
    for (const ErrorRow& row : kErrorTable) {
        if (row.code == code)
            return row.text;
    }
    return nullptr;
}

std::string Bounded(const char* text)
{
    // A null argument is stored as an empty string.
    if (!text)
        return std::string();
    // strnlen stops after kTextLimit characters even without a terminator, so a longer argument is
    // cut to 2050 characters.
    return std::string(text, strnlen(text, kTextLimit));
}

// Text for a code outside the table: the code is negated to an errno value, so -2 gives the system
// text for errno 2.
std::string SystemText(int code)
{
    // INT_MIN has no positive int counterpart, so negating it would overflow; its text is given
    // directly instead.
    if (code == INT_MIN)
        return "Unknown error 2147483648";
    // The text is copied into the returned std::string before area goes out of scope.
    char area[256];
    // GNU strerror_r: returns a pointer to the text, possibly not into area.
    return strerror_r(-code, area, sizeof area);
}

} // namespace

// Starts at code 0, which reads as "OK", with the logger pointing at the handler's own
// m_errOwnLogger until SetLogger replaces it.
KSErrorHandler::KSErrorHandler()
    : m_errCode(0), m_errBackupCode(0), m_errLine(0), m_errBackupLine(0), m_errLogger(&m_errOwnLogger)
{
}

KSErrorHandler::~KSErrorHandler() = default;

int KSErrorHandler::GetErrorCode()
{
    return m_errCode;
}

std::string KSErrorHandler::GetErrorDetail()
{
    std::lock_guard<std::recursive_mutex> guard(m_errLock);
    // Returns a copy taken under the lock, so a concurrent RecordResult cannot change it halfway
    // through.
    return m_errArg1;
}

// Rebuilds the message on every call and stores it in m_errMessage; the returned pointer stays
// valid only until the next call.
const char* KSErrorHandler::GetErrorMessage()
{
    std::lock_guard<std::recursive_mutex> guard(m_errLock);
    const int code = m_errCode;
    std::string text;
    // Any non-negative code reads as "OK", and the place is still appended.
    if (code >= 0) {
        text = "OK";
    } else if (const char* format = FindRow(code)) {
        // Example: code -6528301 with arguments "bob" and "pw" gives "Login rejected. User name =
        // bob, Password = ***".
        const char* arg2 = code == kLoginRejected ? "***" : m_errArg2.c_str();
        // snprintf cuts the formatted text at 1023 characters plus the terminator.
        char area[kFormatArea];
        // The format is constant table data with at most two "%s".
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        snprintf(area, sizeof area, format, m_errArg1.c_str(), arg2);
#pragma GCC diagnostic pop
        text = area;
    } else {
        // A code outside the table, such as -2 with argument " x", gives errno 2's system text
        // followed directly by " x", with no separator added.
        text = SystemText(code) + m_errArg1;
        // Trimmed to the same 1023-character limit as table texts.
        if (text.size() >= kFormatArea)
            text.resize(kFormatArea - 1);
    }
    text += " [";
    text += GetErrFileLine();
    text += ']';
    m_errMessage = std::move(text);
    return m_errMessage.c_str();
}

// Builds "file:line" into a member string; before any negative result is recorded the file is
// empty, giving ":0".
const char* KSErrorHandler::GetErrFileLine()
{
    std::lock_guard<std::recursive_mutex> guard(m_errLock);
    std::string place = m_errFile;
    place += ':';
    place += GetErrLineStr();
    m_errFileLine = std::move(place);
    return m_errFileLine.c_str();
}

const char* KSErrorHandler::GetErrLineStr()
{
    std::lock_guard<std::recursive_mutex> guard(m_errLock);
    // The line is rendered in decimal and kept in a member, so the returned pointer outlives the
    // call.
    m_errLineText = std::to_string(m_errLine);
    return m_errLineText.c_str();
}

// Backup, restore and copy take the locks: other threads may be recording
// results on the same handlers meanwhile.
void KSErrorHandler::BackupError()
{
    // There is a single backup slot: a second BackupError overwrites the first.
    std::lock_guard<std::recursive_mutex> guard(m_errLock);
    m_errBackupCode = m_errCode;
    m_errBackupMessage = m_errMessage;
    m_errBackupArg1 = m_errArg1;
    m_errBackupArg2 = m_errArg2;
    m_errBackupLine = m_errLine;
    m_errBackupFile = m_errFile;
    m_errBackupLineText = m_errLineText;
}

void KSErrorHandler::RestoreError()
{
    std::lock_guard<std::recursive_mutex> guard(m_errLock);
    m_errCode = m_errBackupCode;
    m_errMessage = m_errBackupMessage;
    m_errArg1 = m_errBackupArg1;
    m_errArg2 = m_errBackupArg2;
    m_errLine = m_errBackupLine;
    m_errFile = m_errBackupFile;
    m_errLineText = m_errBackupLineText;
}

KSErrorHandler::ErrorSnapshot KSErrorHandler::TakeSnapshot()
{
    std::lock_guard<std::recursive_mutex> guard(m_errLock);
    // Returned by value, so the caller can use the copy after this lock is released, which the
    // no-two-locks rule above depends on.
    ErrorSnapshot s;
    s.code = m_errCode;
    s.message = m_errMessage;
    s.arg1 = m_errArg1;
    s.arg2 = m_errArg2;
    s.line = m_errLine;
    s.file = m_errFile;
    s.lineText = m_errLineText;
    return s;
}

// Copy and adopt take the other's snapshot under its lock, then store under
// ours: never both locks at once, so two handlers copying from each other
// cannot deadlock.
void KSErrorHandler::CopyError(KSErrorHandler* other)
{
    // A null handler or the handler itself leaves the state unchanged.
    if (!other || other == this)
        return;
    ErrorSnapshot s = other->TakeSnapshot();
    std::lock_guard<std::recursive_mutex> guard(m_errLock);
    m_errCode = s.code;
    m_errMessage = std::move(s.message);
    m_errArg1 = std::move(s.arg1);
    m_errArg2 = std::move(s.arg2);
    m_errLine = s.line;
    m_errFile = std::move(s.file);
    m_errLineText = std::move(s.lineText);
}

int KSErrorHandler::AdoptResult(int result, KSErrorHandler* other)
{
    if (result < 0 && other && other != this) {
        ErrorSnapshot s = other->TakeSnapshot();
        // The other handler's arguments and place are taken only when its recorded code is this
        // very result; the message and line text are rebuilt later by GetErrorMessage and
        // GetErrLineStr.
        if (s.code == result) {
            std::lock_guard<std::recursive_mutex> guard(m_errLock);
            m_errCode = s.code;
            m_errArg1 = std::move(s.arg1);
            m_errArg2 = std::move(s.arg2);
            m_errLine = s.line;
            m_errFile = std::move(s.file);
            return result;
        }
    }
    // Otherwise: AdoptResult(3, h) stores code 0 and returns 3, and AdoptResult(-5, h) with h
    // holding -7 stores -5; both clear the arguments and place and write nothing to the log.
    std::lock_guard<std::recursive_mutex> guard(m_errLock);
    m_errCode = result < 0 ? result : 0;
    m_errArg1.clear();
    m_errArg2.clear();
    m_errLine = 0;
    m_errFile.clear();
    return result;
}

void KSErrorHandler::SetLogger(Logger* logger)
{
    // With a null logger, WriteErrLog records the place but writes nothing.
    m_errLogger = logger;
}

Logger* KSErrorHandler::GetLogger()
{
    return m_errLogger;
}

void KSErrorHandler::SetError(int code, const char* arg1, const char* arg2)
{
    RecordResult(code, arg1, arg2, 111, __FILE__);
}

void KSErrorHandler::WriteErrLog(const char* path)
{
    std::lock_guard<std::recursive_mutex> guard(m_errLock);
    const int code = m_errCode;
    // Only negative codes get a recorded file name and a log line; for any other code m_errFile
    // keeps its earlier value.
    if (code >= 0)
        return;
    // Keeps only the base name, so "/src/net/a.cpp" becomes "a.cpp"; a path without a slash is
    // kept whole, and null becomes empty.
    const char* slash = path ? strrchr(path, '/') : nullptr;
    m_errFile = Bounded(slash ? slash + 1 : path);
    // The lock is still held here; GetErrorMessage locks again on the same thread, which the
    // recursive mutex allows.
    if (Logger* logger = m_errLogger)
        logger->Write(LOGLEVEL_ERROR, "ErrorCode=%d -> %s", code, GetErrorMessage());
}

// Returns the code, so a caller can write return RecordResult(...) directly.
int KSErrorHandler::RecordResult(int code, const char* arg1, const char* arg2, int line, const char* file)
{
    std::lock_guard<std::recursive_mutex> guard(m_errLock);
    m_errCode = code;
    m_errArg1 = Bounded(arg1);
    m_errArg2 = Bounded(arg2);
    m_errLine = line;
    // The arguments and line are stored before this call, so the logged message already carries
    // the new result.
    WriteErrLog(file);
    return code;
}
