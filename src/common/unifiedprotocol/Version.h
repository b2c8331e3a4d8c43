#pragma once

#include <string>

namespace unifiedprotocol
{

// A protocol or module version, major.minor.
struct Version
{
    Version() = default;
    Version(unsigned short majorNumber, unsigned short minorNumber) : major{majorNumber}, minor{minorNumber} { }

    bool operator==(const Version& other) const { return major == other.major && minor == other.minor; }
    bool operator!=(const Version& other) const { return !(*this == other); }
    bool operator<(const Version& other) const
    {
        return major != other.major ? major < other.major : minor < other.minor;
    }

    unsigned short major = 0;
    unsigned short minor = 0;
};

// "<major>.<minor>" in decimal. stringToVersion reads each part with
// std::stoi (blanks and a sign allowed, stops at a non-digit) and lets its
// std::invalid_argument / std::out_of_range through; a text without a point
// reads as minor 0.
std::string versionToString(Version version);
Version stringToVersion(std::string text);

} // namespace unifiedprotocol
