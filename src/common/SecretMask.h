#pragma once

#include <json/value.h>

#include <QString>

#include <initializer_list>
#include <string>

// Keeps login codes, PINs, passwords and keys out of log lines: every value
// given here comes back as "***", whatever its content or length.
class SecretMask
{
public:
    static const char* const kMask; // "***"

    static std::string mask(const std::string& secret);
    static QString mask(const QString& secret);
    static std::string mask(const char* secret);

    // A copy of `value` in which every member named in `keys` (at any depth,
    // names compared exactly) holds "***". For logging whole JSON messages.
    static Json::Value maskJson(const Json::Value& value, std::initializer_list<const char*> keys);
    // The same for a JSON text; text that is not JSON is masked as a whole.
    static std::string maskJsonText(const std::string& text, std::initializer_list<const char*> keys);
};
