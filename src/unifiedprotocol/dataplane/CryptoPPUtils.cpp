/*
 * Base64 through a Crypto++ filter pipeline. The source pumps all input at construction, and each
 * filter takes ownership of what it is given, so nothing is freed here.
 */
#include "unifiedprotocol/dataplane/CryptoPPUtils.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

namespace unifiedprotocoldataplane
{
namespace cryptopputils
{

bool encodeBase64(std::string const& in, std::string& out)
{
    out.clear();
    CryptoPP::StringSource source(in, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out)));
    // Empty input also yields false, since the output is then empty.
    return !out.empty();
}

bool decodeBase64(std::string const& in, std::string& out)
{
    out.clear();
    CryptoPP::StringSource source(in, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(out)));
    return !out.empty();
}

} // namespace cryptopputils
} // namespace unifiedprotocoldataplane
