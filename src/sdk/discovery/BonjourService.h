#pragma once

#include <map>
#include <string>
#include <vector>

namespace Reflexon2
{

// One resolved DNS-SD service as the browser hands it over: its name, TXT
// record and socket addresses.
struct BonjourService
{
    struct Address
    {
        int family = 0; // AF_INET or AF_INET6
        unsigned char bytes[16] = {};
        unsigned short port = 0; // host order
    };

    std::string name;
    std::string type;
    std::string domain;
    // TXT keys and values; a value holds the bytes up to its first zero.
    std::map<std::string, std::string> txt;
    std::vector<Address> addresses;
};

} // namespace Reflexon2
