/*
 * Parses the program's arguments into one fixed-size record and converts that record to and from
 * bytes. Parse clears the stored record, then picks one of two syntaxes; each copies argument
 * texts into fixed char fields, truncating to fit, and sets the command type, and GetData hands
 * out a copy. toBytes and fromBytes write and read each field at a fixed offset, with integers
 * stored low byte first. This keeps the exchanged bytes independent of struct padding and host
 * byte order, and fromBytes refuses input of the wrong size or with unterminated texts.
 */
#include "engine/CCommandLineParser.h"

#include "engine/EngineLog.h"

#include <strings.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

using SParserData = CCommandLineParser::SParserData;

// Pins the layout that toBytes and fromBytes rely on: commandType 0..3, autoTesting 4..515, ip
// 516..547, userName 548..611, loginCode 612..643, filePath 644..1155, reserved 1156..1159,
// functionOptions 1160..1167, ending at kSize 1168; moving a field breaks the build instead of the
// byte format.
static_assert(offsetof(SParserData, autoTesting) == 4 && offsetof(SParserData, ip) == 516 &&
                  offsetof(SParserData, userName) == 548 && offsetof(SParserData, loginCode) == 612 &&
                  offsetof(SParserData, filePath) == 644 && offsetof(SParserData, reserved) == 1156 &&
                  offsetof(SParserData, functionOptions) == 1160,
              "field offsets of the exchanged record");

namespace
{
// Copies as much as fits, leaving the field terminated.
template <size_t N>
void copyText(char (&field)[N], const char* text)
{
    // Zeroing the whole field leaves every byte after the text zero in toBytes output, and copying
    // at most N-1 keeps the last byte NUL; a 40-character address in ip[32] keeps its first 31
    // characters.
    std::memset(field, 0, N);
    std::strncpy(field, text, N - 1);
}

// Appends as much as the remaining room takes.
template <size_t N>
void appendText(char (&field)[N], const char* text)
{
    // used is at most N-1, and strncat then adds at most N-1-used characters plus a NUL, so the
    // text never leaves the field; with userName[64] holding 60 characters, only 3 more fit.
    // Repeated options are joined with no separator.
    const size_t used = strnlen(field, N - 1);
    std::strncat(field + used, text, N - 1 - used);
}

template <size_t N>
bool terminated(const char (&field)[N])
{
    // Used by fromBytes: a field counts as text only if a NUL occurs somewhere in its N bytes.
    return std::memchr(field, 0, N) != nullptr;
}

bool is(const char* argument, const char* word)
{
    // Case-insensitive, so "-l" matches "-L" and "start" matches "START".
    return ::strcasecmp(argument, word) == 0;
}

void putLe(char* out, uint64_t value, int bytes)
{
    // Byte i takes bits 8i..8i+7, low byte first; 258 written in 4 bytes gives 02 01 00 00.
    for (int i = 0; i < bytes; ++i)
        out[i] = char((value >> (8 * i)) & 0xff);
}

uint64_t getLe(const char* in, int bytes)
{
    uint64_t value = 0;
    // Each byte goes through uint8_t first, so a byte of 0x80 or more adds its own value and is
    // not sign-extended.
    for (int i = 0; i < bytes; ++i)
        value |= uint64_t(uint8_t(in[i])) << (8 * i);
    return value;
}

template <size_t N>
void putText(char* out, size_t offset, const char (&field)[N])
{
    // Copies all N bytes, including the zero tail that copyText left.
    std::memcpy(out + offset, field, N);
}

template <size_t N>
void getText(const QByteArray& in, int offset, char (&field)[N])
{
    // Reads N bytes at offset with no bounds check; fromBytes checks the size before any call.
    std::memcpy(field, in.constData() + offset, N);
}
} // namespace

// Value-initialising the arrays zeroes every byte of text.
SParserData::SParserData()
    : commandType(NONE), autoTesting(), ip(), userName(), loginCode(), filePath(), reserved(), functionOptions(0)
{
}

QByteArray SParserData::toBytes() const
{
    // The buffer starts zeroed; the fields then fill bytes 0..1167 with no gaps.
    char bytes[kSize] = {};
    putLe(bytes, uint32_t(commandType), 4);
    putText(bytes, offsetof(SParserData, autoTesting), autoTesting);
    putText(bytes, offsetof(SParserData, ip), ip);
    putText(bytes, offsetof(SParserData, userName), userName);
    putText(bytes, offsetof(SParserData, loginCode), loginCode);
    putText(bytes, offsetof(SParserData, filePath), filePath);
    putText(bytes, offsetof(SParserData, reserved), reserved);
    putLe(bytes + offsetof(SParserData, functionOptions), uint64_t(functionOptions), 8);
    return QByteArray(bytes, kSize);
}

bool SParserData::fromBytes(const QByteArray& bytes, SParserData& record)
{
    // Must come before any getText, which would otherwise read past a short array.
    if (bytes.size() != kSize) {
        ENGINE_LOG(LogWarn) << "[CCommandLineParser] refused a record of " << int(bytes.size()) << " bytes";
        return false;
    }
    // Filled on the side, so record stays untouched when a later check refuses the input.
    SParserData read;
    // Any 32-bit value is taken as it stands; bytes FF FF FF FF give -1.
    read.commandType = int32_t(uint32_t(getLe(bytes.constData(), 4)));
    getText(bytes, offsetof(SParserData, autoTesting), read.autoTesting);
    getText(bytes, offsetof(SParserData, ip), read.ip);
    getText(bytes, offsetof(SParserData, userName), read.userName);
    getText(bytes, offsetof(SParserData, loginCode), read.loginCode);
    getText(bytes, offsetof(SParserData, filePath), read.filePath);
    getText(bytes, offsetof(SParserData, reserved), read.reserved);
    read.functionOptions = int64_t(getLe(bytes.constData() + offsetof(SParserData, functionOptions), 8));
    // The four bytes of reserved are not checked, as they hold no text.
    if (!terminated(read.autoTesting) || !terminated(read.ip) || !terminated(read.userName) ||
        !terminated(read.loginCode) || !terminated(read.filePath)) {
        ENGINE_LOG(LogWarn) << "[CCommandLineParser] refused a record with an unterminated text";
        return false;
    }
    record = read;
    return true;
}

CCommandLineParser::CCommandLineParser() = default;

CCommandLineParser::ECommandType CCommandLineParser::Parse(char** argv, int argc, bool autoTesting)
{
    ENGINE_LOG(LogDebug) << "CCommandLineParser::ECommandType CCommandLineParser::Parse(char **, int, bool)"
                         << " uiArgc:" << argc;
    // Resetting first means a call that returns early leaves GetData returning false with an
    // all-zero record.
    m_parsed = false;
    m_data = SParserData();
    // With only the program name there is no command word to read.
    if (argc < 2 || !argv)
        return SParserData::NONE;
    return autoTesting ? parseAutoTesting(argv, argc) : parseNormal(argv, argc);
}

// Copies the record even when no parse stored one; the caller should check the returned flag.
bool CCommandLineParser::GetData(SParserData& data) const
{
    data = m_data;
    return m_parsed;
}

CCommandLineParser::ECommandType CCommandLineParser::parseAutoTesting(char** argv, int argc)
{
    ECommandType type;
    // Only START or CLOSE counts; any other word returns NONE with nothing stored.
    if (is(argv[1], "START"))
        type = SParserData::FULL_SCREEN;
    else if (is(argv[1], "CLOSE"))
        type = SParserData::DISCONNECT_ALL;
    else
        return SParserData::NONE;
    // Positional fields: argv[2] autoTesting, argv[3] ip, argv[4] loginCode, argv[5] filePath.
    // Missing ones stay empty, further arguments are ignored, and userName is never set in this
    // syntax.
    if (argc > 2)
        copyText(m_data.autoTesting, argv[2]);
    if (argc > 3)
        copyText(m_data.ip, argv[3]);
    if (argc > 4)
        copyText(m_data.loginCode, argv[4]);
    if (argc > 5)
        copyText(m_data.filePath, argv[5]);
    m_data.commandType = type;
    m_parsed = true;
    return type;
}

CCommandLineParser::ECommandType CCommandLineParser::parseNormal(char** argv, int argc)
{
    static const struct
    {
        const char* word;
        ECommandType type;
    } kCommands[] = {{"-L", SParserData::LOGIN},     {"-P", SParserData::PAUSE_RESUME},
                     {"-V", SParserData::VERSION},   {"-F", SParserData::FULL_SCREEN},
                     {"-S", SParserData::STOP},      {"-X", SParserData::DISCONNECT_ALL},
                     {"-O", SParserData::DISCONNECT}};
    ECommandType type = SParserData::NONE;
    // The words are distinct, so at most one matches. An unknown word leaves NONE but is still
    // stored below, together with any options.
    for (const auto& command : kCommands)
        if (is(argv[1], command.word))
            type = command.type;

    // Arguments without a leading '-' are skipped. A value option takes the next argument whatever
    // it looks like ("-N -IP" stores "-IP" as the name), and the ++i keeps that value from being
    // read again. Unknown options and value options at the very end are ignored.
    for (int i = 2; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-')
            continue;
        const bool hasValue = i + 1 < argc;
        // -N and -C append, so repeats concatenate; -IP and -FILE replace.
        if (is(arg, "-N")) {
            if (hasValue)
                appendText(m_data.userName, argv[++i]);
            else
                ENGINE_LOG(LogDebug) << "invalid:lack of user name.";
        } else if (is(arg, "-C")) {
            if (hasValue)
                appendText(m_data.loginCode, argv[++i]);
        } else if (is(arg, "-Q")) {
            // Only applies when argv[1] was -F. Quarter 1..4 maps to FULL_SCREEN+quarter, so 1
            // gives 3 (QUARTER_TOP_LEFT) and 4 gives 6; a value of 0, 5 or a non-number (strtol
            // gives 0) keeps FULL_SCREEN but still uses up the value. Once the type has changed, a
            // second -Q does not match.
            if (type == SParserData::FULL_SCREEN && hasValue) {
                const long quarter = std::strtol(argv[++i], nullptr, 10);
                if (quarter >= 1 && quarter <= 4)
                    type = ECommandType(SParserData::FULL_SCREEN + quarter);
            }
        } else if (is(arg, "-IP")) {
            if (hasValue)
                copyText(m_data.ip, argv[++i]);
        } else if (is(arg, "-UOIP"))
            m_data.functionOptions |= SParserData::OPTION_UOIP;
        else if (is(arg, "-FILE")) {
            if (hasValue)
                copyText(m_data.filePath, argv[++i]);
        } else if (is(arg, "-AUDIO"))
            m_data.functionOptions |= SParserData::OPTION_AUDIO;
        else if (is(arg, "-H"))
            m_data.functionOptions |= SParserData::OPTION_H;
        else if (is(arg, "-ALL"))
            m_data.functionOptions |= SParserData::OPTION_ALL;
        else if (is(arg, "-WS"))
            m_data.functionOptions |= SParserData::OPTION_WS;
    }
    // Stored even when the type is NONE, unlike the START/CLOSE syntax.
    m_data.commandType = type;
    m_parsed = true;
    return type;
}
