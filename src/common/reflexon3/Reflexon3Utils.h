#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Reflexon3
{

// Milliseconds on the monotonic clock since static initialisation; wraps
// after about 49.7 days.
std::uint32_t TickMillis();
// Milliseconds since 1970-01-01 00:00:00 UTC on the system clock.
std::int64_t TimeSinceEpochMillis();
// "%F %T %Z" of now, local time or UTC.
std::string CurrentLocalDateTimeString();
std::string CurrentUTCDateTimeString();

// Strips leading and trailing blanks (0x20 only; tabs and line ends stay).
std::string Trim(std::string text);
// The trimmed text cut at every separator; parts trimmed, empty parts dropped.
std::vector<std::string> Split(const std::string& text, char separator);

// Prints the prompt and reads one line from standard input (at most 4094
// characters), trimmed; empty at end of input. One static buffer: single
// thread only.
std::string GetInput(const char* prompt);

// The bytes 16 per line, each line ending in a newline:
// "[HHHH:LLLL] " address (base + offset), hex bytes with a hyphen after the
// eighth, padded to column 60, then "|" printable text "|".
std::string HexDumpText(const char* data, int length, int base);
// The same text as one debug entry of the application log.
void HexDump(const char* data, int length, int base);

} // namespace Reflexon3
