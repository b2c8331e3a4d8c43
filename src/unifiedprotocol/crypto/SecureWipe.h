#pragma once

#include <openssl/crypto.h>

#include <string>

// Overwrites a secret held in a string (PINs, keys) before it is released.
inline void secureWipe(std::string& secret)
{
    if (!secret.empty())
        OPENSSL_cleanse(&secret[0], secret.size());
    secret.clear();
}
