#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Small helpers shared by the playback interface and the controller.

// "%02d:%02d:%02d" of a number of seconds (hours unbounded). Writes at most
// size bytes with the terminating zero; returns the text's length.
int TimeFormatConverterS2M(unsigned int seconds, char* buffer, size_t size);
std::string TimeFormatConverterS2M(unsigned int seconds);
// "h:m:s" (any number of ":"-separated decimal pieces) to seconds; 0 for none.
unsigned int TimeFormatConverterM2S(const char* text);

// Transport state names by index (empty outside 0..6), and status names.
const char* strConverter4State(int state);
const char* strConverter4Status(int status);

// Every IPv4 address that resolving this host's own name gives, in order.
void GetHostAllIP(std::vector<std::string>& list);
// The first of them; -1 when there is none, else 0.
int GetPrimaryHostIP(char* buffer, size_t length);
// The process-wide list of this host's addresses, kept by the address monitor.
void SetHostIPCollector(const std::vector<std::string>& list);
std::vector<std::string> GetHostIPCollector();
bool Compare2HostAllIP(const char* address);
// Whether the host parts of the two URLs are equal.
bool IsSame2IP(const char* url1, const char* url2);

// Wide text to UTF-8, at most size bytes with the terminating zero. -1 for no text, an unconvertible one or one that
// does not fit (the buffer is then left empty), else 0.
int WideCharToChar(const wchar_t* text, char* buffer, size_t size);
// Difference of the first differing characters, 0 when equal; with
// ignoreCase the ASCII letters compare as upper case.
int Compare(const char* a, const char* b, bool ignoreCase);
