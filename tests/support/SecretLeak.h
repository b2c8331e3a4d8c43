#pragma once

// Whether a secret (a password, a PIN, a login code) is written in a log or
// an output. Logs also hold times, counters, ports, addresses, pointers and
// identifiers, and a short code turns up inside those by chance: only the
// secret as a token of its own counts, not the same characters inside a
// longer run of letters and digits, nor a group of an identifier such as
// 0f3c9a12-5555-4e7b-8a01-3c2d9e8f7a6b.

#include <cctype>
#include <cstddef>
#include <string>

namespace secretleak
{
inline bool isWordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

inline bool isHexOrDash(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == '-';
}

// Whether [at, end) lies inside a run of hex groups split by dashes whose
// lengths are 8-4-4-4-12, the shape of a UUID.
inline bool insideIdentifier(const std::string& text, size_t at, size_t end)
{
    size_t from = at, to = end;
    while (from > 0 && isHexOrDash(text[from - 1]))
        --from;
    while (to < text.size() && isHexOrDash(text[to]))
        ++to;
    static const size_t shape[] = {8, 4, 4, 4, 12};
    // Every place a UUID could start in the run: at its start or after a dash.
    for (size_t start = from; start < to; ++start) {
        if (start != from && text[start - 1] != '-')
            continue;
        size_t p = start;
        bool whole = true;
        for (size_t g = 0; g < 5 && whole; ++g) {
            size_t n = 0;
            while (p + n < to && text[p + n] != '-')
                ++n;
            whole = n == shape[g] && (g == 4 || (p + n < to && text[p + n] == '-'));
            p += n + (g == 4 ? 0 : 1);
        }
        if (whole && start <= at && end <= p)
            return true;
    }
    return false;
}
} // namespace secretleak

inline bool containsSecret(const std::string& text, const std::string& secret)
{
    if (secret.empty())
        return false;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1)) {
        const size_t end = at + secret.size();
        if (at > 0 && secretleak::isWordChar(text[at - 1]) && secretleak::isWordChar(secret.front()))
            continue;
        if (end < text.size() && secretleak::isWordChar(text[end]) && secretleak::isWordChar(secret.back()))
            continue;
        if (!secretleak::insideIdentifier(text, at, end))
            return true;
    }
    return false;
}
