/*
 * Wraps Crypto++ into AES and RSA helpers for Qt types. Each public function runs its work inside
 * guarded, which turns any thrown error into one log line and a false return. Keys and RSA cipher
 * texts travel as Base64 text through toBase64 and fromBase64, while symmetric cipher bytes stay
 * raw with the IV in front. Each function writes its output argument only as the last step of its
 * work, so a failure leaves the caller's value as it was. Each call seeds its own random pool, and
 * no state is shared between calls.
 */
#include "capture/EDSEncryption.h"

#include "capture/CaptureLog.h"

#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/oaep.h>
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <exception>
#include <stdexcept>
#include <string>

namespace
{
// 16 bytes selects AES-128; symmetricKey cuts longer decoded keys down to this length.
constexpr size_t kKeyBytes = 16;
constexpr size_t kIvBytes = CryptoPP::AES::BLOCKSIZE;
// With OAEP over SHA-256, a 2048-bit key takes at most 256 - 2*32 - 2 = 190 plaintext bytes and
// yields 256 cipher bytes.
constexpr unsigned kRsaBits = 2048;
constexpr int kBase64LineLength = 72;

using Encryptor = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA256>>::Encryptor;
using Decryptor = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA256>>::Decryptor;

// Runs the work; any failure becomes one error line in the log and false.
template <typename Work>
bool guarded(const char* name, Work work)
{
    // The four handlers cover Crypto++ errors, standard exceptions, thrown C strings and anything
    // else. None of them rethrows, so no exception leaves a public function.
    try {
        work();
        return true;
    } catch (const CryptoPP::Exception& e) {
        CAPTURE_LOG(LogError) << name << "::error: " << e.what();
    } catch (const std::exception& e) {
        CAPTURE_LOG(LogError) << name << "::error: " << e.what();
    } catch (const char* text) {
        CAPTURE_LOG(LogError) << name << "::error: " << text;
    } catch (...) {
        CAPTURE_LOG(LogError) << name << "::unknown error";
    }
    return false;
}

std::string toBase64(const std::string& bytes, bool lineBreaks)
{
    std::string out;
    // Without line breaks the output is a single line, as used for symmetric keys; with them a
    // line feed follows every 72 characters.
    CryptoPP::StringSource(bytes, true,
                           new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), lineBreaks, kBase64LineLength));
    return out;
}

std::string fromBase64(const std::string& text)
{
    std::string out;
    // Crypto++'s decoder skips characters outside the Base64 alphabet, so the line feeds written
    // by toBase64 do not break decoding.
    CryptoPP::StringSource(text, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(out)));
    return out;
}

std::string symmetricKey(const QString& key)
{
    const std::string bytes = fromBase64(key.toStdString());
    // A key that decodes to 24 bytes is accepted and its last 8 bytes are ignored. One under 16
    // bytes throws, which guarded turns into false.
    if (bytes.size() < kKeyBytes)
        throw std::runtime_error("the key holds fewer than 16 bytes");
    return bytes.substr(0, kKeyBytes);
}
} // namespace

bool gfSymmetricEncryption_CreateKey(QString& key)
{
    return guarded("gfSymmetricEncryption_CreateKey", [&] {
        CryptoPP::AutoSeededRandomPool random;
        std::string bytes(kKeyBytes, '\0');
        // The 16 bytes become 24 Base64 characters ending in "==".
        random.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(&bytes[0]), bytes.size());
        key = QString::fromStdString(toBase64(bytes, false));
    });
}

bool gfSymmetricEncryption_EncryptData(const QByteArray& plain, const QString& key, QByteArray& cipher)
{
    return guarded("gfSymmetricEncryption_EncryptData", [&] {
        const std::string k = symmetricKey(key);
        CryptoPP::AutoSeededRandomPool random;
        std::string iv(kIvBytes, '\0');
        // A fresh IV for each call makes equal plaintexts under one key encrypt differently.
        random.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(&iv[0]), iv.size());
        CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption aes(reinterpret_cast<const CryptoPP::byte*>(k.data()), k.size(),
                                                          reinterpret_cast<const CryptoPP::byte*>(iv.data()));
        // The output starts as the IV, so the sink appends the cipher blocks after it. With the
        // filter's default padding, a 20-byte plaintext gives 16 + 32 = 48 bytes, and an empty one
        // gives 32.
        std::string out = iv;
        CryptoPP::StringSource(std::string(plain.constData(), size_t(plain.size())), true,
                               new CryptoPP::StreamTransformationFilter(aes, new CryptoPP::StringSink(out)));
        cipher = QByteArray(out.data(), int(out.size()));
    });
}

bool gfSymmetricEncryption_DecryptData(const QByteArray& cipher, const QString& key, QByteArray& plain)
{
    return guarded("gfSymmetricEncryption_DecryptData", [&] {
        const std::string k = symmetricKey(key);
        // The smallest valid input is the IV plus one padded block, 32 bytes. An input of 40
        // bytes, for example, is rejected because it is not a whole number of blocks.
        if (size_t(cipher.size()) < 2 * kIvBytes || cipher.size() % int(kIvBytes) != 0)
            throw std::runtime_error("the cipher bytes are not an IV and whole blocks");
        CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption aes(reinterpret_cast<const CryptoPP::byte*>(k.data()), k.size(),
                                                          reinterpret_cast<const CryptoPP::byte*>(cipher.constData()));
        std::string out;
        // A wrong key or damaged data usually fails the padding check, which throws, so the
        // function returns false.
        CryptoPP::StringSource(std::string(cipher.constData() + kIvBytes, size_t(cipher.size()) - kIvBytes), true,
                               new CryptoPP::StreamTransformationFilter(aes, new CryptoPP::StringSink(out)));
        plain = QByteArray(out.data(), int(out.size()));
    });
}

bool gfAsymmetricEncryption_CreateKeyPair(QString& privateKey, QString& publicKey)
{
    return guarded("gfAsymmetricEncryption_CreateKeyPair", [&] {
        CryptoPP::AutoSeededRandomPool random;
        // Constructing the decryptor with a bit count generates the private key; the encryptor
        // then takes its public half from it.
        Decryptor decryptor(random, kRsaBits);
        Encryptor encryptor(decryptor);
        std::string privateText, publicText;
        CryptoPP::Base64Encoder privateSink(new CryptoPP::StringSink(privateText), true, kBase64LineLength);
        decryptor.AccessKey().DEREncode(privateSink);
        // MessageEnd flushes the encoder's last partial group and padding into the string; before
        // it, the text is incomplete.
        privateSink.MessageEnd();
        CryptoPP::Base64Encoder publicSink(new CryptoPP::StringSink(publicText), true, kBase64LineLength);
        encryptor.AccessKey().DEREncode(publicSink);
        publicSink.MessageEnd();
        privateKey = QString::fromUtf8(privateText.data(), int(privateText.size()));
        publicKey = QString::fromUtf8(publicText.data(), int(publicText.size()));
    });
}

bool gfAsymmetricEncryption_EncryptMessageWithPublicKey(const QString& message, const QString& publicKey,
                                                        QString& cipherText)
{
    return guarded("gfAsymmetricEncryption_EncryptMessageWithPublicKey", [&] {
        CryptoPP::AutoSeededRandomPool random;
        CryptoPP::StringSource keySource(publicKey.toStdString(), true, new CryptoPP::Base64Decoder);
        // The encryptor's constructor reads the DER public key from the decoded bytes and throws
        // when they do not hold one.
        Encryptor encryptor(keySource);
        const QByteArray bytes = message.toUtf8();
        // The limit is checked on the UTF-8 bytes, not on the QString length. For example, 100
        // characters that each take two UTF-8 bytes make 200 bytes and fail.
        if (size_t(bytes.size()) > encryptor.FixedMaxPlaintextLength())
            throw std::runtime_error("the message is longer than the key allows");
        std::string out;
        // OAEP draws random padding, so encrypting the same message twice gives different cipher
        // texts.
        CryptoPP::StringSource(std::string(bytes.constData(), size_t(bytes.size())), true,
                               new CryptoPP::PK_EncryptorFilter(random, encryptor, new CryptoPP::StringSink(out)));
        cipherText = QString::fromStdString(toBase64(out, true));
    });
}

bool gfAsymmetricEncryption_DecryptMessageWithPrivateKey(const QString& cipherText, const QString& privateKey,
                                                         QString& message)
{
    return guarded("gfAsymmetricEncryption_DecryptMessageWithPrivateKey", [&] {
        CryptoPP::AutoSeededRandomPool random;
        CryptoPP::StringSource keySource(privateKey.toStdString(), true, new CryptoPP::Base64Decoder);
        Decryptor decryptor(keySource);
        std::string out;
        CryptoPP::StringSource(fromBase64(cipherText.toStdString()), true,
                               new CryptoPP::PK_DecryptorFilter(random, decryptor, new CryptoPP::StringSink(out)));
        message = QString::fromUtf8(out.data(), int(out.size()));
    });
}
