#pragma once

#include <string>

namespace unifiedprotocoldataplane
{
namespace cryptopputils
{

// Crypto++'s base64 with its defaults: a line feed after every 72 characters
// and at the end. Each returns true when the output is not empty.
bool encodeBase64(std::string const& in, std::string& out);
// Characters outside the alphabet are skipped.
bool decodeBase64(std::string const& in, std::string& out);

} // namespace cryptopputils
} // namespace unifiedprotocoldataplane
