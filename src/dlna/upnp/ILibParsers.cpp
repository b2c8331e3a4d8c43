/*
 * Implements the text utilities the UPnP stack shares: token splitting into linked nodes that
 * point into the caller's buffer, trimming, number checks, substring search, string operations
 * that return malloc copies, URL and XML escaping, Base64, the UPnP date and time texts, a
 * monotonic millisecond clock and whole-file access. Each returned char* copy except a file's
 * contents is made by copyText, so it ends in a NUL and is released with free(). The escape
 * routines come in pairs: the caller runs the length routine first to size the buffer that the
 * escape routine fills. ILibTime_ParseEx runs both time validators before it hands the fields to
 * mktime.
 */
#include "dlna/upnp/ILibParsers.h"

#include "common/Base64.h"

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace
{

// Allocates one byte past length and always writes the NUL there, so length 0 gives a one-byte
// empty text; text may be null only then, because memcpy is skipped.
char* copyText(const char* text, size_t length)
{
    char* out = static_cast<char*>(std::malloc(length + 1));
    if (length > 0)
        std::memcpy(out, text, length);
    out[length] = 0;
    return out;
}

// Compares exactly length bytes and does not stop at a NUL; the case-blind path casts each byte to
// unsigned char first, since tolower is undefined for negative values other than EOF.
bool bytesEqual(const char* a, const char* b, int length, int caseSensitive)
{
    if (caseSensitive)
        return std::memcmp(a, b, static_cast<size_t>(length)) == 0;
    for (int i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Appends at the tail so tokens keep text order; the node only points into the caller's buffer,
// and ILibDestructParserResults frees the node but never the text.
void appendToken(parser_result* result, char* start, int length)
{
    auto* field = new parser_result_field{start, length, nullptr};
    if (result->LastResult == nullptr)
        result->FirstResult = field;
    else
        result->LastResult->NextResult = field;
    result->LastResult = field;
    ++result->NumResults;
}

// Scans once, cuts a token at each whole delimiter and always appends a last token after the loop,
// so "a,,b" split at "," gives "a", "" and "b" (3 tokens) and "a," gives "a" and "" (2). An empty
// or null input still gives one token of length 0, and a delimiter of length 0 never splits.
parser_result* splitText(char* buffer, int offset, int length, const char* delimiter, int delimiterLength,
                         bool quoteAware)
{
    auto* result = new parser_result{nullptr, nullptr, 0};
    if (buffer == nullptr || length < 0)
        length = 0;
    char* text = buffer == nullptr ? nullptr : buffer + offset;
    int tokenStart = 0;
    char quote = 0;
    bool inQuotes = false;
    int i = 0;
    while (i < length) {
        const char c = text[i];
        // The first quote character met fixes the quote kind for the whole text, so in a text that
        // opens with an apostrophe, later double quotes neither open nor close a quoted run.
        if (quoteAware && (c == '"' || c == '\'')) {
            if (quote == 0)
                quote = c;
            if (c == quote)
                inQuotes = !inQuotes;
        }
        // The bound check keeps memcmp inside the given length when a delimiter would start too
        // near the end.
        if (!inQuotes && delimiterLength > 0 && i + delimiterLength <= length &&
            std::memcmp(text + i, delimiter, static_cast<size_t>(delimiterLength)) == 0) {
            appendToken(result, text + tokenStart, i - tokenStart);
            i += delimiterLength;
            tokenStart = i;
            continue;
        }
        ++i;
    }
    appendToken(result, text == nullptr ? nullptr : text + tokenStart, length - tokenStart);
    return result;
}

// Returns -1 for anything that is not a hexadecimal digit, and the unescape loop uses that to
// leave a malformed %-sequence as it is.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Letters, digits and the listed punctuation pass through; every other byte becomes %XX. Callers
// stop at the NUL, so c is never 0 here, where strchr would match the terminator.
bool httpSafe(unsigned char c)
{
    return std::isalnum(c) || std::strchr("$*+-./:;=?@_", c) != nullptr;
}

// Needs at least one character, so an empty run is not a number.
bool allDigits(const char* text, int length)
{
    for (int i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return length > 0;
}

// Does no checking of its own; callers confirm the run with allDigits first, and "07" gives 7.
int number(const char* text, int length)
{
    int value = 0;
    for (int i = 0; i < length; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

// Reads exactly the two characters at text, so "13" fails the month range 1..12 and "1x" fails
// before any range test.
bool twoDigitsInRange(const char* text, int low, int high)
{
    if (!allDigits(text, 2))
        return false;
    const int value = number(text, 2);
    return value >= low && value <= high;
}

} // namespace

parser_result* ILibParseString(char* buffer, int offset, int length, const char* Delimiter, int DelimiterLength)
{
    return splitText(buffer, offset, length, Delimiter, DelimiterLength, false);
}

parser_result* ILibParseStringAdv(char* buffer, int offset, int length, const char* Delimiter, int DelimiterLength)
{
    return splitText(buffer, offset, length, Delimiter, DelimiterLength, true);
}

// Frees only the nodes and the list; the buffer the tokens point into stays with its owner. A null
// result is accepted.
void ILibDestructParserResults(parser_result* result)
{
    if (result == nullptr)
        return;
    parser_result_field* field = result->FirstResult;
    while (field != nullptr) {
        parser_result_field* next = field->NextResult;
        delete field;
        field = next;
    }
    delete result;
}

// Character 8 is backspace. "  ab " of length 5 moves *theString forward by 2 and returns 2; a
// text of only spaces returns 0.
int ILibTrimString(char** theString, int length)
{
    char* text = *theString;
    int start = 0;
    while (start < length && (text[start] == ' ' || text[start] == 8))
        ++start;
    int end = length;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == 8))
        --end;
    *theString = text + start;
    return end - start;
}

// Copies the run into a std::string so strtol sees a NUL exactly at the given length. A leftover
// character, as in "12x", or an out-of-range value returns -1 and leaves *NumericValue unchanged.
// strtol still skips leading whitespace, so " 12" gives 12.
int ILibGetLong(const char* TestValue, int TestValueLength, long* NumericValue)
{
    if (TestValue == nullptr || TestValueLength <= 0)
        return -1;
    const std::string text(TestValue, static_cast<size_t>(TestValueLength));
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno == ERANGE || end == text.c_str() || *end != 0)
        return -1;
    *NumericValue = value;
    return 0;
}

int ILibGetULong(const char* TestValue, int TestValueLength, unsigned long* NumericValue)
{
    // The leading '-' test is needed because strtoul accepts a sign and would turn "-1" into the
    // largest unsigned long instead of failing.
    if (TestValue == nullptr || TestValueLength <= 0 || TestValue[0] == '-')
        return -1;
    const std::string text(TestValue, static_cast<size_t>(TestValueLength));
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (errno == ERANGE || end == text.c_str() || *end != 0)
        return -1;
    *NumericValue = value;
    return 0;
}

int ILibIsDelimiter(const char* buffer, int offset, int buffersize, const char* Delimiter, int DelimiterLength)
{
    // Returns 1 only when the whole delimiter fits inside buffersize at offset and matches byte
    // for byte.
    if (offset < 0 || DelimiterLength <= 0 || offset + DelimiterLength > buffersize)
        return 0;
    return std::memcmp(buffer + offset, Delimiter, static_cast<size_t>(DelimiterLength)) == 0 ? 1 : 0;
}

// The table ends at a null entry or an empty string; matching is exact and case-sensitive, and the
// result is the index or -1.
int ILibFindEntryInTable(const char* Entry, const char** Table)
{
    for (int i = 0; Table[i] != nullptr && Table[i][0] != 0; ++i) {
        if (std::strcmp(Entry, Table[i]) == 0)
            return i;
    }
    return -1;
}

int ILibString_IndexOfFirstWhiteSpace(const char* inString, int inStringLength)
{
    for (int i = 0; i < inStringLength; ++i) {
        const char c = inString[i];
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ')
            return i;
    }
    return -1;
}

// An empty prefix matches any text; a prefix longer than the text returns 0 without reading past
// it.
int ILibString_StartsWithEx(const char* inString, int inStringLength, const char* startWithString,
                            int startWithStringLength, int caseSensitive)
{
    if (startWithStringLength < 0 || inStringLength < startWithStringLength)
        return 0;
    return bytesEqual(inString, startWithString, startWithStringLength, caseSensitive) ? 1 : 0;
}

int ILibString_StartsWith(const char* inString, int inStringLength, const char* startWithString,
                          int startWithStringLength)
{
    return ILibString_StartsWithEx(inString, inStringLength, startWithString, startWithStringLength, 1);
}

// Compares the last endWithStringLength bytes, so "file.mp3" ends with ".MP3" only when
// caseSensitive is 0.
int ILibString_EndsWithEx(const char* inString, int inStringLength, const char* endWithString, int endWithStringLength,
                          int caseSensitive)
{
    if (endWithStringLength < 0 || inStringLength < endWithStringLength)
        return 0;
    return bytesEqual(inString + inStringLength - endWithStringLength, endWithString, endWithStringLength,
                      caseSensitive)
        ? 1
        : 0;
}

int ILibString_EndsWith(const char* inString, int inStringLength, const char* endWithString, int endWithStringLength)
{
    return ILibString_EndsWithEx(inString, inStringLength, endWithString, endWithStringLength, 1);
}

// Unlike StartsWith, an empty pattern finds nothing and returns -1. In "abcabc" the pattern "bc"
// is found at 1.
int ILibString_IndexOfEx(const char* inString, int inStringLength, const char* indexOf, int indexOfLength,
                         int caseSensitive)
{
    if (indexOfLength <= 0)
        return -1;
    for (int i = 0; i + indexOfLength <= inStringLength; ++i) {
        if (bytesEqual(inString + i, indexOf, indexOfLength, caseSensitive))
            return i;
    }
    return -1;
}

int ILibString_IndexOf(const char* inString, int inStringLength, const char* indexOf, int indexOfLength)
{
    return ILibString_IndexOfEx(inString, inStringLength, indexOf, indexOfLength, 1);
}

// Scans backward from the last position where the pattern fits, so "bc" in "abcabc" gives 4; a
// pattern longer than the text starts below 0 and returns -1 at once.
int ILibString_LastIndexOfEx(const char* inString, int inStringLength, const char* lastIndexOf, int lastIndexOfLength,
                             int caseSensitive)
{
    if (lastIndexOfLength <= 0)
        return -1;
    for (int i = inStringLength - lastIndexOfLength; i >= 0; --i) {
        if (bytesEqual(inString + i, lastIndexOf, lastIndexOfLength, caseSensitive))
            return i;
    }
    return -1;
}

int ILibString_LastIndexOf(const char* inString, int inStringLength, const char* lastIndexOf, int lastIndexOfLength)
{
    return ILibString_LastIndexOfEx(inString, inStringLength, lastIndexOf, lastIndexOfLength, 1);
}

// Replaces left to right without overlap and never rescans inserted text, so replacing "aa" by "b"
// in "aaa" gives "ba". An empty pattern copies the input unchanged.
char* ILibString_Replace(const char* inString, int inStringLength, const char* replaceThis, int replaceThisLength,
                         const char* replaceWithThis, int replaceWithThisLength)
{
    std::string out;
    int i = 0;
    while (i < inStringLength) {
        if (replaceThisLength > 0 && i + replaceThisLength <= inStringLength &&
            std::memcmp(inString + i, replaceThis, static_cast<size_t>(replaceThisLength)) == 0) {
            out.append(replaceWithThis, static_cast<size_t>(replaceWithThisLength));
            i += replaceThisLength;
        } else {
            out.push_back(inString[i++]);
        }
    }
    return copyText(out.data(), out.size());
}

char* ILibString_Cat(const char* inString1, int inString1Len, const char* inString2, int inString2Len)
{
    std::string out(inString1, static_cast<size_t>(inString1Len));
    out.append(inString2, static_cast<size_t>(inString2Len));
    return copyText(out.data(), out.size());
}

// A negative length means the input is NUL-terminated, and strlen measures it.
char* ILibString_Copy(const char* inString, int length)
{
    const size_t size = length < 0 ? std::strlen(inString) : static_cast<size_t>(length);
    return copyText(inString, size);
}

// Only ASCII a to z change; every other byte is copied, and out may be the same buffer as in.
void ILibToUpper(const char* in, int inLength, char* out)
{
    for (int i = 0; i < inLength; ++i)
        out[i] = (in[i] >= 'a' && in[i] <= 'z') ? static_cast<char>(in[i] - 32) : in[i];
}

void ILibToLower(const char* in, int inLength, char* out)
{
    for (int i = 0; i < inLength; ++i)
        out[i] = (in[i] >= 'A' && in[i] <= 'Z') ? static_cast<char>(in[i] + 32) : in[i];
}

// Copies first so the result has its NUL, then converts the copy.
char* ILibString_ToUpper(const char* inString, int length)
{
    char* out = copyText(inString, static_cast<size_t>(length));
    ILibToUpper(inString, length, out);
    return out;
}

char* ILibString_ToLower(const char* inString, int length)
{
    char* out = copyText(inString, static_cast<size_t>(length));
    ILibToLower(inString, length, out);
    return out;
}

// Counts one byte per kept character, three per %XX and one for the NUL, so "a b" needs 1 + 3 + 1
// + 1 = 6 bytes.
int ILibHTTPEscapeLength(const char* data)
{
    int length = 0;
    for (const char* p = data; *p != 0; ++p)
        length += httpSafe(static_cast<unsigned char>(*p)) ? 1 : 3;
    return length + 1;
}

// Hex digits are uppercase, high nibble first. The return value counts the NUL, as the length
// routine does, so "a b" becomes "a%20b" and returns 6.
int ILibHTTPEscape(char* outdata, const char* data)
{
    static const char kHex[] = "0123456789ABCDEF";
    int x = 0;
    for (const char* p = data; *p != 0; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (httpSafe(c)) {
            outdata[x++] = static_cast<char>(c);
        } else {
            outdata[x++] = '%';
            outdata[x++] = kHex[c >> 4];
            outdata[x++] = kHex[c & 15];
        }
    }
    outdata[x] = 0;
    return x + 1;
}

// Both following characters must be hex digits. The && stops at the first failure, so a '%' just
// before the NUL never reads past it. "a%20b" becomes "a b" and returns 3, while "a%zz" stays
// unchanged.
int ILibInPlaceHTTPUnEscape(char* data)
{
    int in = 0;
    int out = 0;
    while (data[in] != 0) {
        if (data[in] == '%' && hexValue(data[in + 1]) >= 0 && hexValue(data[in + 2]) >= 0) {
            data[out++] = static_cast<char>(hexValue(data[in + 1]) * 16 + hexValue(data[in + 2]));
            in += 3;
        } else {
            data[out++] = data[in++];
        }
    }
    return out;
}

// Adds 6 for &quot; and &apos;, 5 for &amp; and 4 for &lt; and &gt;. The count leaves out the NUL
// that ILibXmlEscape writes, so "a<b" needs 6 bytes plus one.
int ILibXmlEscapeLength(const char* data)
{
    int length = 0;
    for (const char* p = data; *p != 0; ++p) {
        switch (*p) {
        case '"':
        case '\'':
            length += 6;
            break;
        case '&':
            length += 5;
            break;
        case '<':
        case '>':
            length += 4;
            break;
        default:
            length += 1;
        }
    }
    return length;
}

// Returns the escaped length without the NUL it writes, which matches ILibXmlEscapeLength.
int ILibXmlEscape(char* outdata, const char* indata)
{
    int x = 0;
    for (const char* p = indata; *p != 0; ++p) {
        const char* entity = nullptr;
        switch (*p) {
        case '"':
            entity = "&quot;";
            break;
        case '\'':
            entity = "&apos;";
            break;
        case '&':
            entity = "&amp;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        default:
            outdata[x++] = *p;
            continue;
        }
        const size_t n = std::strlen(entity);
        std::memcpy(outdata + x, entity, n);
        x += static_cast<int>(n);
    }
    outdata[x] = 0;
    return x;
}

// Decodes only the five named entities and leaves numeric references as they are. Text between
// double quotes is copied verbatim, quotes included, so &lt;"&lt;" becomes <"&lt;". The output
// never grows, so it can be written in place, and a NUL ends it.
int ILibInPlaceXmlUnEscape(char* data)
{
    struct Entity
    {
        const char* text;
        int length;
        char value;
    };
    static const Entity kEntities[] = {
        {"&quot;", 6, '"'}, {"&apos;", 6, '\''}, {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}};
    int in = 0;
    int out = 0;
    bool verbatim = false;
    while (data[in] != 0) {
        if (data[in] == '"') {
            verbatim = !verbatim;
            data[out++] = data[in++];
            continue;
        }
        bool decoded = false;
        if (!verbatim && data[in] == '&') {
            for (const Entity& e : kEntities) {
                // strncmp stops at the NUL, so an entity cut short at the end of the text is not
                // read beyond it.
                if (std::strncmp(data + in, e.text, static_cast<size_t>(e.length)) == 0) {
                    data[out++] = e.value;
                    in += e.length;
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded)
            data[out++] = data[in++];
    }
    data[out] = 0;
    return out;
}

// A null or empty input gives a null output and 0; otherwise the result is the encoded length
// without the NUL.
int ILibBase64Encode(const unsigned char* input, int inputlen, unsigned char** output)
{
    *output = nullptr;
    if (input == nullptr || inputlen <= 0)
        return 0;
    const std::string encoded = base64_encode(input, static_cast<unsigned int>(inputlen));
    *output = reinterpret_cast<unsigned char*>(copyText(encoded.data(), encoded.size()));
    return static_cast<int>(encoded.size());
}

// Any byte outside the alphabet is skipped, including '=' padding, whitespace and line breaks. NUL
// is tested on its own because strchr would match the alphabet's terminator.
int ILibBase64Decode(const unsigned char* input, int inputlen, unsigned char** output)
{
    *output = nullptr;
    if (input == nullptr || inputlen <= 0)
        return 0;
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t group = 0;
    int symbols = 0;
    for (int i = 0; i < inputlen; ++i) {
        const char* pos = input[i] == 0 ? nullptr : std::strchr(kAlphabet, input[i]);
        if (pos == nullptr)
            continue;
        group = (group << 6) | static_cast<uint32_t>(pos - kAlphabet);
        // Four 6-bit symbols fill 24 bits, which go out as three bytes, high byte first; each char
        // cast keeps only the low 8 bits of its shift.
        if (++symbols == 4) {
            out.push_back(static_cast<char>(group >> 16));
            out.push_back(static_cast<char>(group >> 8));
            out.push_back(static_cast<char>(group));
            group = 0;
            symbols = 0;
        }
    }
    // Leftover symbols carry partial bytes. Two hold 12 bits and give one byte; three hold 18 bits
    // and give two. A single leftover symbol holds only 6 bits and is dropped, so 6 input symbols
    // decode to 4 bytes.
    if (symbols == 2) {
        out.push_back(static_cast<char>(group >> 4));
    } else if (symbols == 3) {
        out.push_back(static_cast<char>(group >> 10));
        out.push_back(static_cast<char>(group >> 2));
    }
    *output = reinterpret_cast<unsigned char*>(copyText(out.data(), out.size()));
    return static_cast<int>(out.size());
}

// Uses local time and writes no zone suffix, so the result is always 19 characters.
char* ILibTime_Serialize(time_t timeVal)
{
    struct tm local
    {
    };
    localtime_r(&timeVal, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return copyText(text, std::strlen(text));
}

// Accepts exactly ten characters: four digits, a dash, month 1..12, a dash and day 1..31 for any
// month. Returns a new copy with "T00:00:00" appended, or null.
char* ILibTime_ValidateDatePortion(const char* timeString)
{
    if (timeString == nullptr || std::strlen(timeString) != 10)
        return nullptr;
    const char* t = timeString;
    if (t[4] != '-' || t[7] != '-' || !allDigits(t, 4) || !twoDigitsInRange(t + 5, 1, 12) ||
        !twoDigitsInRange(t + 8, 1, 31))
        return nullptr;
    char out[32];
    std::snprintf(out, sizeof out, "%sT00:00:00", timeString);
    return copyText(out, std::strlen(out));
}

// Returns 0 when valid and 1 otherwise. Accepts hh:mm:ss with hour 0..23, an optional fraction of
// 3 or 4 digits, then nothing, "Z" or a +hh:mm or -hh:mm offset; the total length decides which
// combinations pass.
int ILibTime_ValidateTimePortion(const char* timeString)
{
    if (timeString == nullptr)
        return 1;
    const char* t = timeString;
    const int length = static_cast<int>(std::strlen(t));
    if (length < 8 || t[2] != ':' || t[5] != ':' || !twoDigitsInRange(t, 0, 23) || !twoDigitsInRange(t + 3, 0, 59) ||
        !twoDigitsInRange(t + 6, 0, 59))
        return 1;
    const char* rest = t + 8;
    int restLength = length - 8;
    if (restLength > 0 && rest[0] == '.') {
        // A fraction of 3 or 4 digits, followed by what the length leaves for the zone.
        int digits = 0;
        while (digits < restLength - 1 && std::isdigit(static_cast<unsigned char>(rest[1 + digits])))
            ++digits;
        if (digits != 3 && digits != 4)
            return 1;
        rest += 1 + digits;
        restLength -= 1 + digits;
    }
    // Without a zone the length must be 8, or 12 with three fraction digits, or 13 with four.
    if (restLength == 0)
        return (length == 8 || length == 12 || length == 13) ? 0 : 1;
    // With "Z" the length is 9, 13 or 14 for no fraction, three digits or four digits.
    if (restLength == 1 && rest[0] == 'Z')
        return (length == 9 || length == 13 || length == 14) ? 0 : 1;
    // An offset allows either no fraction (length 14) or a three-digit fraction (length 18), as in
    // "12:30:00.123+01:00". The offset hour is range-checked only at length 14; at length 18 it
    // only has to be two digits.
    if (restLength == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
        if (length != 14 && length != 18)
            return 1;
        if (!allDigits(rest + 1, 2) || !twoDigitsInRange(rest + 4, 0, 59))
            return 1;
        if (length == 14 && !twoDigitsInRange(rest + 1, 0, 23))
            return 1;
        return 0;
    }
    return 1;
}

// Splits at the first 'T', and without one the time is midnight. The fraction and zone are checked
// but ignored: only hours, minutes and seconds reach mktime, which reads the fields as local time
// and, with tm_isdst -1, decides daylight saving itself. Returns 0 on success and 1 otherwise.
int ILibTime_ParseEx(const char* timeString, time_t* val)
{
    if (timeString == nullptr)
        return 1;
    std::string date(timeString);
    std::string time = "00:00:00";
    const size_t t = date.find('T');
    if (t != std::string::npos) {
        time = date.substr(t + 1);
        date = date.substr(0, t);
        if (ILibTime_ValidateTimePortion(time.c_str()) != 0)
            return 1;
    }
    char* checked = ILibTime_ValidateDatePortion(date.c_str());
    if (checked == nullptr)
        return 1;
    std::free(checked);
    struct tm parts
    {
    };
    parts.tm_year = number(date.c_str(), 4) - 1900;
    parts.tm_mon = number(date.c_str() + 5, 2) - 1;
    parts.tm_mday = number(date.c_str() + 8, 2);
    parts.tm_hour = number(time.c_str(), 2);
    parts.tm_min = number(time.c_str() + 3, 2);
    parts.tm_sec = number(time.c_str() + 6, 2);
    parts.tm_isdst = -1;
    *val = std::mktime(&parts);
    return 0;
}

// Returns 0 on failure, which cannot be told apart from a text that parses to time 0.
time_t ILibTime_Parse(const char* timeString)
{
    time_t value = 0;
    return ILibTime_ParseEx(timeString, &value) == 0 ? value : 0;
}

int64_t ILibTime_Count()
{
    struct timespec now
    {
    };
    clock_gettime(CLOCK_MONOTONIC, &now);
    // tv_sec is widened to 64 bits before the multiply by 1000. CLOCK_MONOTONIC does not jump when
    // the wall clock is set.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// tzset loads the zone from TZ first. POSIX timezone holds seconds west of UTC, so negating it and
// dividing by 60 gives minutes east. 60 is added whenever the zone defines daylight saving,
// whatever the current date.
int ILibGetCurrentTimezoneOffset_Minutes()
{
    tzset();
    return static_cast<int>(-timezone / 60) + (daylight != 0 ? 60 : 0);
}

// daylight is nonzero when the zone has a daylight saving rule, regardless of the current date.
int ILibIsDaylightSavingsTime()
{
    tzset();
    return daylight;
}

// Reads in 4096-byte chunks until fread returns 0, so no file size is needed first. The buffer is
// exactly the file's size with no NUL after it. An empty or unopenable file returns 0 and leaves
// *Target null.
int ILibReadFileFromDiskEx(char** Target, const char* FileName)
{
    *Target = nullptr;
    FILE* file = std::fopen(FileName, "rb");
    if (file == nullptr)
        return 0;
    std::string data;
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        data.append(chunk, n);
    std::fclose(file);
    if (data.empty())
        return 0;
    *Target = static_cast<char*>(std::malloc(data.size()));
    std::memcpy(*Target, data.data(), data.size());
    return static_cast<int>(data.size());
}

char* ILibReadFileFromDisk(const char* FileName)
{
    char* buffer = nullptr;
    ILibReadFileFromDiskEx(&buffer, FileName);
    return buffer;
}

// "wb" truncates an existing file. An open failure is silently dropped, and a length of 0 or less
// leaves an empty file.
void ILibWriteStringToDiskEx(const char* FileName, const char* data, int dataLen)
{
    FILE* file = std::fopen(FileName, "wb");
    if (file == nullptr)
        return;
    if (dataLen > 0)
        std::fwrite(data, 1, static_cast<size_t>(dataLen), file);
    std::fclose(file);
}

void ILibWriteStringToDisk(const char* FileName, const char* data)
{
    ILibWriteStringToDiskEx(FileName, data, static_cast<int>(std::strlen(data)));
}

void ILibDeleteFileFromDisk(const char* FileName)
{
    std::remove(FileName);
}

// The address is stored as given, so it must already be in network order; the zeroed buffer makes
// a failed conversion return an empty string.
std::string ILibIPAddress_ToDottedQuad(uint32_t ip)
{
    char text[INET_ADDRSTRLEN] = {0};
    struct in_addr addr
    {
    };
    addr.s_addr = ip;
    inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}
