/*
 * Free helpers for time texts, transport state names, this host's addresses, wide to UTF-8
 * conversion, and string and URL comparison. The host address list is a process-wide vector
 * guarded by g_hostLock: SetHostIPCollector replaces it, GetHostIPCollector returns a copy, and
 * Compare2HostAllIP searches it under the lock. All the other functions keep no state between
 * calls.
 */
#include "dlna/playback/DLNAUtils.h"

#include "dlna/upnp/ILibHTTPPacket.h"

#include <arpa/inet.h>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <netdb.h>
#include <unistd.h>

namespace
{

// Indexed by the state value passed to strConverter4State, so the seven entries cover 0 to 6.
const char* const kStateNames[] = {"PLAYING", "STOPPED", "PAUSED", "RECORDING", "TRANSITIONING", "NO_MEDIA", "UNKNOW"};
// Time texts are read from at most this many characters.
constexpr size_t kTimeTextMax = 32;

std::mutex g_hostLock;
std::vector<std::string> HostIPCollector;

// ASCII letters only, independent of the locale.
int Upper(int c)
{
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

} // namespace

int TimeFormatConverterS2M(unsigned int seconds, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    memset(buffer, 0, size < 8 ? size : 8);
    // 3725 gives "01:02:05"; hours do not wrap, so 360000 gives "100:00:00".
    int n = snprintf(buffer, size, "%02u:%02u:%02u", seconds / 3600, (seconds / 60) % 60, seconds % 60);
    if (n < 0)
        return 0;
    // snprintf returns the length it wanted; when the text was cut, the length actually stored is
    // returned instead, so size 6 with 3725 stores "01:02" and returns 5.
    return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}

std::string TimeFormatConverterS2M(unsigned int seconds)
{
    char buffer[32];
    TimeFormatConverterS2M(seconds, buffer, sizeof buffer);
    return buffer;
}

unsigned int TimeFormatConverterM2S(const char* text)
{
    if (!text)
        return 0;
    // Only the first 32 characters are read, even when the text has no terminator within them.
    std::string copy(text, strnlen(text, kTimeTextMax));
    if (copy.empty())
        return 0;
    unsigned int total = 0;
    size_t start = 0;
    for (;;) {
        size_t colon = copy.find(':', start);
        // Each piece multiplies the total by 60 before adding: "1:02:05" goes 1, 62, 3725.
        // Non-numeric or empty pieces count 0, so "1::5" gives 3605 and "5:" gives 300.
        std::string piece = copy.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        total = total * 60 + static_cast<unsigned int>(strtoul(piece.c_str(), nullptr, 10));
        if (colon == std::string::npos)
            return total;
        start = colon + 1;
    }
}

const char* strConverter4State(int state)
{
    if (state < 0 || state > 6)
        return "";
    return kStateNames[state];
}

const char* strConverter4Status(int status)
{
    // Only 1 means an error; any other value reads as OK.
    return status == 1 ? "ERROR_OCCURRED" : "OK";
}

void GetHostAllIP(std::vector<std::string>& list)
{
    list.clear();
    // One byte is held back, so the name stays terminated even if gethostname cuts it.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return;
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // IPv4 only; fixing the socket type keeps each address from appearing once per socket type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* result = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &result) != 0)
        return;
    for (struct addrinfo* ai = result; ai; ai = ai->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        const struct sockaddr_in* in = reinterpret_cast<const struct sockaddr_in*>(ai->ai_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            list.push_back(text);
    }
    freeaddrinfo(result);
}

int GetPrimaryHostIP(char* buffer, size_t length)
{
    if (!buffer || length == 0)
        return -1;
    // Zeroed first, so on failure the caller finds an empty string.
    memset(buffer, 0, length);
    std::vector<std::string> list;
    GetHostAllIP(list);
    if (list.empty())
        return -1;
    // An address longer than the buffer is cut to length - 1 characters.
    snprintf(buffer, length, "%s", list.front().c_str());
    return 0;
}

void SetHostIPCollector(const std::vector<std::string>& list)
{
    std::lock_guard<std::mutex> guard(g_hostLock);
    HostIPCollector = list;
}

std::vector<std::string> GetHostIPCollector()
{
    std::lock_guard<std::mutex> guard(g_hostLock);
    return HostIPCollector;
}

bool Compare2HostAllIP(const char* address)
{
    if (!address)
        return false;
    std::lock_guard<std::mutex> guard(g_hostLock);
    // Exact text equality only; no address normalisation is done.
    for (const std::string& entry : HostIPCollector) {
        if (entry == address)
            return true;
    }
    return false;
}

int WideCharToChar(const wchar_t* text, char* buffer, size_t size)
{
    if (!text || !buffer || size == 0)
        return -1;
    memset(buffer, 0, size);
    // UTF-8 whatever the process's locale: file names on this system are
    // UTF-8 bytes, and a "C" locale would refuse every non-ASCII name.
    std::string out;
    for (const wchar_t* p = text; *p; ++p) {
        const uint32_t c = static_cast<uint32_t>(*p);
        // Values in the surrogate range or above the Unicode maximum refuse the whole text.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return -1;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two-byte form: U+00E9 gives 0xC0 | 0x03 = 0xC3, then 0x80 | 0x29 = 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        // Longer than the buffer: refused, never cut.
        if (out.size() > size - 1)
            return -1;
    }
    // The buffer was zeroed and the length check kept one byte spare, so the terminator is already
    // in place.
    memcpy(buffer, out.data(), out.size());
    return 0;
}

int Compare(const char* a, const char* b, bool ignoreCase)
{
    // Both null compare equal; a non-null text orders after a null one.
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    for (;; ++a, ++b) {
        int ca = static_cast<unsigned char>(*a);
        int cb = static_cast<unsigned char>(*b);
        if (ignoreCase) {
            ca = Upper(ca);
            cb = Upper(cb);
        }
        // Stops at the first difference or at the shared end; "abc" against "abd" gives -1, and
        // with ignoreCase "a" against "B" gives 'A' - 'B' = -1.
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

bool IsSame2IP(const char* url1, const char* url2)
{
    if (!url1 || !url2)
        return false;
    char* host1 = nullptr;
    char* host2 = nullptr;
    char* path = nullptr;
    unsigned short port = 0;
    // One port variable serves both parses, so ports are never compared, only hosts; each path is
    // freed straight away.
    ILibParseUri(url1, &host1, &port, &path);
    free(path);
    path = nullptr;
    ILibParseUri(url2, &host2, &port, &path);
    free(path);
    // Case-sensitive byte equality; a URL from which no host was parsed makes the result false.
    bool same = host1 && host2 && strcmp(host1, host2) == 0;
    free(host1);
    free(host2);
    return same;
}
