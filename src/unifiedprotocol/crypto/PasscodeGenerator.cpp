/*
 * Generates passcodes by mapping bytes onto a character space. Random mode draws four bytes from
 * RAND_bytes per character. Counter mode encrypts one counter block under the session key and uses
 * four of its bytes. The session key is wiped when replaced and on destruction, and every failure
 * yields "ERROR" rather than a shorter code.
 */
#include "unifiedprotocol/crypto/PasscodeGenerator.h"

#include "unifiedprotocol/crypto/SecureWipe.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace
{

// Alphanumeric: the first 63 characters (no capital O); numeric: the last ten.
const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNPQRSTUVWXYZ123456789!?#0123456789";
// 26 + 25 + 9 + 3 + 10 = 73 characters.
const size_t kAlphabetLength = sizeof kAlphabet - 1; // 73
const size_t kAlphanumericSize = 63;
const size_t kNumericSize = 10;

struct CipherContextFree
{
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

const char* const kError = "ERROR";

} // namespace

PasscodeGenerator::PasscodeGenerator(Mode mode, Space space, int passcodeLength)
    : _mode(mode), _space(space), _passcodeLength(passcodeLength)
{
}

PasscodeGenerator::~PasscodeGenerator()
{
    secureWipe(_sessionKey);
}

void PasscodeGenerator::setSessionKey(std::string key)
{
    secureWipe(_sessionKey);
    _sessionKey = std::move(key);
    secureWipe(key);
}

std::vector<unsigned char> PasscodeGenerator::encryptBlock(unsigned int counter) const
{
    std::vector<unsigned char> block;
    if (_sessionKey.size() < SESSION_KEY_LENGTH)
        return block;
    unsigned char in[BLOCK_LENGTH] = {};
    for (int i = 0; i < 4; ++i)
        in[BLOCK_LENGTH - 4 + i] = static_cast<unsigned char>(counter >> (24 - 8 * i));
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    if (!context)
        return block;
    block.resize(BLOCK_LENGTH);
    int written = 0;
    const auto* key = reinterpret_cast<const unsigned char*>(_sessionKey.data());
    // One block under the key, nothing random: the result depends on key and counter alone.
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_ecb(), nullptr, key, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_EncryptUpdate(context.get(), block.data(), &written, in, BLOCK_LENGTH) != 1 ||
        written != static_cast<int>(BLOCK_LENGTH)) {
        block.clear();
    }
    return block;
}

std::string PasscodeGenerator::getNextPasscode()
{
    size_t spaceSize = 0;
    const char* space = nullptr;
    switch (_space) {
    case SPACE_ALPHANUMERIC:
        space = kAlphabet;
        spaceSize = kAlphanumericSize;
        break;
    case SPACE_NUMERIC:
        space = kAlphabet + kAlphabetLength - kNumericSize;
        spaceSize = kNumericSize;
        break;
    default:
        return kError;
    }
    // In random mode a length of 0 yields an empty passcode, not an error.
    if (_passcodeLength < 0)
        return kError;

    if (_mode == MODE_RANDOM) {
        std::string passcode;
        for (int i = 0; i < _passcodeLength; ++i) {
            unsigned char draw[4];
            if (RAND_bytes(draw, sizeof draw) != 1)
                return kError;
            const unsigned number =
                unsigned(draw[0]) | (unsigned(draw[1]) << 8) | (unsigned(draw[2]) << 16) | (unsigned(draw[3]) << 24);
            // The four bytes form a little-endian number, reduced modulo the space size.
            passcode += space[number % spaceSize];
        }
        return passcode;
    }
    // Counter mode makes exactly four characters and no other length.
    if (_mode != MODE_COUNTER || _passcodeLength != COUNTER_MODE_LENGTH)
        return kError;
    const std::vector<unsigned char> block = encryptBlock(static_cast<unsigned int>(_counter));
    // The counter advances even when encryption fails, and it wraps through unsigned arithmetic
    // instead of overflowing the int.
    _counter = static_cast<int>(static_cast<unsigned int>(_counter) + 1u);
    if (block.size() != BLOCK_LENGTH)
        return kError;
    std::string passcode;
    for (int i = 0; i < COUNTER_MODE_LENGTH; ++i)
        passcode += space[block[4 * i] % spaceSize];
    return passcode;
}
