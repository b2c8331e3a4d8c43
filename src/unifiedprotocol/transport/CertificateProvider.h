#pragma once

#include <memory>
#include <string>

namespace boost
{
namespace asio
{
namespace ssl
{
class context;
} // namespace ssl
} // namespace asio
} // namespace boost

namespace unifiedprotocol
{

// Builds the TLS context of the control channel. Exactly one certificate
// authority is trusted: the built-in receiver CA, or the CA file named by the
// setting below. No system trust store, compression off, TLS 1.2 at most (the
// one cipher suite the channel allows is a TLS 1.2 suite). Peer verification is
// switched on by the socket and cannot be turned off.
class CertificateProvider
{
public:
    // A CA file that cannot be read or holds no PEM certificate is not
    // trusted: the built-in CA is, and caFileProblem (when given) says in
    // words what was wrong with the file; it is cleared otherwise.
    static std::unique_ptr<boost::asio::ssl::context> generateSslContext(std::string* caFileProblem = nullptr);

    // The CA file to trust instead of the built-in one (PEM); empty restores
    // the built-in CA. Affects contexts made afterwards. Thread-safe.
    static void setTrustedCaFile(const std::string& path);
    static std::string trustedCaFile();

    // The built-in CA certificate as PEM text.
    static std::string builtInCaCertificate();
};

// Value of one hexadecimal digit; throws std::invalid_argument("Invalid input
// string") for any other character.
int char2int(char input);
// Writes one byte per digit pair until a pair that holds the terminator.
void hex2bin(const char* source, char* target);

} // namespace unifiedprotocol
