/*
 * Provides clock readings, date strings, blank trimming and splitting, a console line reader and a
 * hex dump. TickMillis measures from kStart, a time point taken when this unit's statics are
 * initialised. HexDump only forwards the text built by HexDumpText to the log.
 */
#include "common/reflexon3/Reflexon3Utils.h"

#include "common/CommonLog.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace Reflexon3
{

namespace
{

// The zero point of TickMillis, read once during static initialisation of this unit.
const std::chrono::steady_clock::time_point kStart = std::chrono::steady_clock::now();

std::string formatNow(bool utc)
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // The _r variants fill the caller's struct instead of a shared static one.
    if (utc)
        gmtime_r(&now, &parts);
    else
        localtime_r(&now, &parts);
    char buffer[64] = {};
    // Writes the date, the time and the zone abbreviation, which fit well within 64 bytes.
    std::strftime(buffer, sizeof buffer, "%F %T %Z", &parts);
    return buffer;
}

char printable(unsigned char byte)
{
    return byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.';
}

} // namespace

std::uint32_t TickMillis()
{
    const auto elapsed = std::chrono::steady_clock::now() - kStart;
    // The cast keeps the low 32 bits of the millisecond count, which is where the wrap comes from.
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::int64_t TimeSinceEpochMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string CurrentLocalDateTimeString()
{
    return formatNow(false);
}

std::string CurrentUTCDateTimeString()
{
    return formatNow(true);
}

std::string Trim(std::string text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    const std::size_t last = text.find_last_not_of(' ');
    // For example, "  ab " gives first 2 and last 3, so substr(2, 2) returns "ab".
    return text.substr(first, last - first + 1);
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    const std::string whole = Trim(text);
    std::size_t begin = 0;
    // The `<=` bound lets the loop take the piece after the last separator. For "a,,b" it yields
    // "a", then an empty piece that is dropped, then "b", and stops when begin reaches 5. An empty
    // text runs once and returns no parts.
    while (begin <= whole.size()) {
        std::size_t end = whole.find(separator, begin);
        if (end == std::string::npos)
            end = whole.size();
        std::string part = Trim(whole.substr(begin, end - begin));
        if (!part.empty())
            parts.push_back(std::move(part));
        begin = end + 1;
    }
    return parts;
}

std::string GetInput(const char* prompt)
{
    // The buffer is shared by every call, so a second thread would overwrite a line still being
    // read.
    static char buffer[4096];
    std::fputs(prompt ? prompt : "", stdout);
    std::memset(buffer, 0, sizeof buffer);
    // A size of 4095 allows at most 4094 characters plus the terminator. A null result means end
    // of input or an error.
    if (!std::fgets(buffer, 4095, stdin))
        return std::string();
    std::string line(buffer);
    // A line longer than the buffer has no newline here, and its rest stays in stdin for the next
    // call.
    const std::size_t feed = line.find('\n');
    if (feed != std::string::npos)
        line.resize(feed);
    return Trim(line);
}

std::string HexDumpText(const char* data, int length, int base)
{
    std::string text;
    if (!data || length < 1)
        return text;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    for (int lineStart = 0; lineStart < length; lineStart += 16) {
        char line[256];
        // The address is computed in unsigned arithmetic and printed as its high and low 16 bits.
        // For example, base 0x12340 with lineStart 16 gives 0x12350, printed as "[0001:2350] ".
        const unsigned int address = static_cast<unsigned int>(base) + static_cast<unsigned int>(lineStart);
        int pos = std::snprintf(line, sizeof line, "[%04X:%04X] ", address >> 16, address & 0xFFFF);
        const int lineEnd = lineStart + 16 < length ? lineStart + 16 : length;
        for (int i = lineStart; i < lineEnd; ++i) {
            // Because lines start at multiples of 16, this puts the hyphen after the eighth byte
            // of a line, and only when another byte follows it.
            const bool hyphen = i > 0 && i % 8 == 7 && i % 16 != 15 && i + 1 < length;
            pos += std::snprintf(line + pos, sizeof line - pos, "%02X%c", bytes[i], hyphen ? '-' : ' ');
        }
        // The 12 prefix characters plus 16 × 3 hex characters make 60, so only short lines need
        // padding.
        while (pos < 60)
            line[pos++] = ' ';
        line[pos++] = '|';
        for (int i = lineStart; i < lineEnd && i < lineStart + 8; ++i)
            line[pos++] = printable(bytes[i]);
        // The text column is split into two groups of 8 with a blank between them.
        if (lineEnd > lineStart + 8) {
            line[pos++] = ' ';
            for (int i = lineStart + 8; i < lineEnd; ++i)
                line[pos++] = printable(bytes[i]);
        }
        line[pos++] = '|';
        line[pos] = '\0';
        text += line;
        text += '\n';
    }
    return text;
}

void HexDump(const char* data, int length, int base)
{
    const std::string text = HexDumpText(data, length, base);
    if (!text.empty())
        COMMON_LOG(LogDebug, "%s", text.c_str());
}

} // namespace Reflexon3
