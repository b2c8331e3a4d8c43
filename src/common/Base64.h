#pragma once

#include <string>

// Standard Base64 (RFC 4648 alphabet, "=" padding, one line).
std::string base64_encode(unsigned char const* bytes, unsigned int length);

// Lenient decoder: reads up to the end of the text, the first "=" or the
// first character outside the alphabet, whichever comes first, and ignores
// the rest. A final group of 2 or 3 characters gives 1 or 2 bytes; a single
// leftover character gives nothing. Never reports an error.
std::string base64_decode(std::string const& text);
