/*
 * Checks the crypto helpers used by the authentication boxes: base64 coding, an HMAC tool with a
 * 32-byte key, the synchronous crypto provider, and the certificate signer and verifier. Provider
 * results arrive through listener callbacks rather than return values. Tests therefore attach a
 * recording listener and read its events after each call. Certificate tests build a fresh PKI
 * through TestPki.
 */
#include "fixtures/FakePlatform.h"
#include "fixtures/TestPki.h"
#include "unifiedprotocol/crypto/CryptUtils.h"
#include "unifiedprotocol/crypto/CryptoProviderListener.h"
#include "unifiedprotocol/crypto/HMACTool.h"
#include "unifiedprotocol/crypto/Signer.h"
#include "unifiedprotocol/crypto/SynchronousCryptoProvider.h"
#include "unifiedprotocol/crypto/Verifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

const char* const KEY32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="; // bytes 0..31
const char* const KEY40 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJw=="; // bytes 0..39
const char* const HMAC_HELLO = "U8QCcqcMFcpO4K9N8fFV/WxB4AziMH2Jh+zUuzan6ZA="; // HMAC-SHA256(0..31, "hello")

// Records each callback with a letter for its kind (E for ECDSA, H for HMAC, S for session key),
// the state it was tagged with and its value, in call order.
struct RecordingListener : CryptoProviderListener
{
    struct Event
    {
        char kind;
        CallbackStates state;
        std::string value;
    };
    std::vector<Event> events;
    void ECDSAEvent(CallbackStates s, std::string v) override { events.push_back({'E', s, v}); }
    void HMACEvent(CallbackStates s, std::string v) override { events.push_back({'H', s, v}); }
    void sessionVerificationKeyEvent(CallbackStates s, std::string v) override { events.push_back({'S', s, v}); }
};

// Copies the characters without a terminating zero, so "hello" gives five bytes.
std::vector<unsigned char> bytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

} // namespace

// 32 bytes encode to 44 characters: eleven four-character groups, the last padded with one '='.
// getDecodeLength works back from the text: 44 / 4 * 3 = 33, minus one pad gives 32. KEY40 has 56
// characters and two pads, so 42 - 2 = 40, and four characters without a pad give 3.
TEST(CryptUtilsTest, Base64RoundTripAndLengths)
{
    std::vector<unsigned char> raw(32);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<unsigned char>(i);
    const std::string text = CryptUtils::base64encode(raw.data(), raw.size());
    EXPECT_EQ(KEY32, text);
    EXPECT_EQ(44u, text.size());
    EXPECT_EQ(std::string(raw.begin(), raw.end()), CryptUtils::base64decode(text));
    EXPECT_EQ("", CryptUtils::base64encode(raw.data(), 0));
    EXPECT_EQ("", CryptUtils::base64decode(""));
    EXPECT_EQ(32, CryptUtils::getDecodeLength(KEY32));
    EXPECT_EQ(40, CryptUtils::getDecodeLength(KEY40));
    EXPECT_EQ(3, CryptUtils::getDecodeLength("QUJD"));
}

// All of these give empty text, the same result as empty input: a length not a multiple of four,
// padding misplaced or in excess, whitespace, and characters outside the alphabet. A single
// trailing pad is accepted.
TEST(CryptUtilsTest, MalformedBase64IsRefused)
{
    for (const char* text : {"QUJ", "QU=D", "QUJD\n", "QU JD", "Q===", "QUJD!A==", "=QUJ", "QUJD===="})
        EXPECT_EQ("", CryptUtils::base64decode(text)) << text;
    EXPECT_EQ("AB", CryptUtils::base64decode("QUI="));
}

// Only the first 32 key bytes enter the HMAC. KEY40 begins with the same 32 bytes as KEY32 and
// yields the same MAC.
TEST(HMACToolTest, SignsWithFirst32KeyBytes)
{
    HMACTool tool;
    const std::vector<unsigned char> data = bytes("hello");
    tool.loadKey(KEY32);
    EXPECT_EQ(HMAC_HELLO, tool.sign(data.data(), data.size()));
    tool.loadKey(KEY40);
    EXPECT_EQ(HMAC_HELLO, tool.sign(data.data(), data.size()));
}

// Keys that are empty, not base64, or shorter than 32 bytes once decoded give the text ERROR
// instead of a MAC.
TEST(HMACToolTest, UnusableKeysGiveError)
{
    HMACTool tool;
    const std::vector<unsigned char> data = bytes("hello");
    for (const char* key : {"", "QUJD", "not base64 at all!", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="}) {
        tool.loadKey(key);
        EXPECT_EQ("ERROR", tool.sign(data.data(), data.size())) << key;
    }
}

TEST(SynchronousCryptoProviderTest, EmptyProviderStillSignsWithGivenKey)
{
    // The failure goes to the library's log, never to standard output.
    FakePlatform platform;
    testing::internal::CaptureStdout();
    SynchronousCryptoProvider provider("", "", "", "", &platform);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_TRUE(platform.logged("Could not open the certificate file."));
    // A provider with no certificate, key or secret is invalid and its getters return empty text,
    // yet hmacSignWithKey still signs with an explicit key.
    EXPECT_FALSE(provider.isValid());
    EXPECT_EQ("", provider.getCertificate());
    EXPECT_EQ("", provider.getCaCert());
    EXPECT_EQ("", provider.getSharedSecret());
    EXPECT_EQ("", provider.getRecordedIncomingData());
    EXPECT_EQ("", provider.getRecordedOutgoingData());

    RecordingListener listener;
    provider.setListener(&listener);
    std::vector<unsigned char> data = bytes("hello");
    provider.hmacSignWithKey(KEY32, data.data(), static_cast<int>(data.size()), CALLBACK_CHECK_SERVER_AUTH);
    // An empty key, or hmacSign with no shared secret, reports an empty value rather than ERROR.
    // The callback state is passed back unchanged even when it is not a known value, such as 77.
    provider.hmacSignWithKey("", data.data(), static_cast<int>(data.size()), CALLBACK_PERFORM_REPLY_AUTH);
    provider.hmacSign(data.data(), static_cast<int>(data.size()), CALLBACK_CLIENT_AUTH_VERIFY);
    provider.hmacSignWithKey(KEY32, data.data(), static_cast<int>(data.size()), static_cast<CallbackStates>(77));
    // Each of the four calls produced exactly one event before returning.
    ASSERT_EQ(4u, listener.events.size());
    EXPECT_EQ(CALLBACK_CHECK_SERVER_AUTH, listener.events[0].state);
    EXPECT_EQ(HMAC_HELLO, listener.events[0].value);
    EXPECT_EQ(CALLBACK_PERFORM_REPLY_AUTH, listener.events[1].state);
    EXPECT_EQ("", listener.events[1].value);
    EXPECT_EQ(CALLBACK_CLIENT_AUTH_VERIFY, listener.events[2].state);
    EXPECT_EQ("", listener.events[2].value);
    EXPECT_EQ(77, listener.events[3].state);
    for (const auto& e : listener.events)
        EXPECT_EQ('H', e.kind);
}

TEST(SynchronousCryptoProviderTest, SharedSecretMacAndSessionKey)
{
    // Built with only a shared secret and no platform; anything printed is captured and discarded.
    testing::internal::CaptureStdout();
    const std::string secret = "ERERERERERERERERERERERERERERERERERERERERERE="; // 32 bytes of 0x11
    SynchronousCryptoProvider provider("", "", "", secret);
    testing::internal::GetCapturedStdout();
    RecordingListener listener;
    provider.setListener(&listener);

    std::vector<unsigned char> a(32), b(32);
    for (int i = 0; i < 32; ++i) {
        a[i] = static_cast<unsigned char>(i);
        b[i] = static_cast<unsigned char>(32 + i);
    }
    provider.getVerifySessionKey(a.data(), b.data(), CALLBACK_CLIENT_AUTH_VERIFY);
    // SHA-256 over secret || a || b (96 bytes).
    ASSERT_EQ(1u, listener.events.size());
    EXPECT_EQ('S', listener.events[0].kind);
    EXPECT_EQ("EwKUJ9FiJ/SiT3DIDqp+6Yx3nE+ZREFK0MWfdcRlNgs=", listener.events[0].value);

    std::vector<unsigned char> data = bytes("hello");
    // hmacSign keys the MAC with the shared secret, so it must match an HMACTool loaded with the
    // same text. The value is the second event, after the session key.
    provider.hmacSign(data.data(), static_cast<int>(data.size()), CALLBACK_SERVER_AUTH_VERIFY);
    HMACTool reference;
    reference.loadKey(secret);
    EXPECT_EQ(reference.sign(data.data(), data.size()), listener.events[1].value);
    EXPECT_EQ(secret, provider.getSharedSecret());
}

TEST(SignerVerifierTest, SignatureVerifiesAndChainsToTheRightCa)
{
    TestPki pki;
    const TestPki::Identity ca = pki.createCa("Test CA");
    const TestPki::Identity device = pki.createLeaf(ca, "Device");
    const TestPki::Identity otherCa = pki.createCa("Other CA");

    // The provider loads the CA, the device key and the device certificate. getCaCert returns the
    // CA PEM as read, while getCertificate returns the device PEM base64-encoded.
    SynchronousCryptoProvider provider(ca.certPath, device.keyPath, device.certPath, "");
    ASSERT_TRUE(provider.isValid());
    EXPECT_EQ(ca.certPem, provider.getCaCert());
    EXPECT_EQ(device.certPem, CryptUtils::base64decode(provider.getCertificate()));

    RecordingListener listener;
    provider.setListener(&listener);
    std::vector<unsigned char> data = bytes("two challenges");
    provider.ecdsaSign(data.data(), static_cast<int>(data.size()), CALLBACK_PERFORM_REQUEST_AUTH);
    ASSERT_EQ(1u, listener.events.size());
    EXPECT_EQ('E', listener.events[0].kind);
    const std::string signature = listener.events[0].value;
    ASSERT_FALSE(signature.empty());

    // verify checks the signature against the loaded certificate and, when a CA PEM is given, the
    // chain to it. A failure leaves a code in reason, which differs between a wrong CA, altered
    // data and an unreadable CA.
    Verifier verifier;
    ASSERT_TRUE(verifier.loadCertFromMemory(device.certPem.c_str()));
    const auto* sig = reinterpret_cast<const unsigned char*>(signature.c_str());
    unsigned reason = 0;
    EXPECT_TRUE(verifier.verify(data.data(), data.size(), sig, nullptr, &reason));
    EXPECT_TRUE(verifier.verify(data.data(), data.size(), sig,
                                reinterpret_cast<const unsigned char*>(ca.certPem.c_str()), &reason));
    EXPECT_FALSE(verifier.verify(data.data(), data.size(), sig,
                                 reinterpret_cast<const unsigned char*>(otherCa.certPem.c_str()), &reason));
    EXPECT_EQ(11u, reason);
    // Flips the lowest bit of the first byte so the signature no longer matches.
    data[0] ^= 1;
    EXPECT_FALSE(verifier.verify(data.data(), data.size(), sig, nullptr, &reason));
    EXPECT_EQ(3u, reason);
    EXPECT_FALSE(
        verifier.verify(data.data(), data.size(), sig, reinterpret_cast<const unsigned char*>("junk"), &reason));
    EXPECT_EQ(4u, reason);

    // A self-signed certificate never vouches for itself.
    EXPECT_FALSE(verifier.verifyCA(otherCa.cert.get(), ca.cert.get(), &reason));
    EXPECT_EQ(11u, reason);
    EXPECT_TRUE(verifier.verifyCA(device.cert.get(), ca.cert.get(), &reason));
}

TEST(SignerVerifierTest, MissingMaterialIsReported)
{
    FakePlatform platform;
    // With the files missing, both loads fail and sign returns empty text. Each failure is logged
    // through the platform and nothing reaches standard output.
    Signer signer(&platform);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(signer.loadCert("/nonexistent/cert.pem"));
    EXPECT_FALSE(signer.loadKey("/nonexistent/key.pem"));
    EXPECT_EQ("", signer.sign(reinterpret_cast<const unsigned char*>("x"), 1));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_TRUE(platform.logged("Could not open the certificate file."));
    EXPECT_TRUE(platform.logged("Could not open the key file."));
    EXPECT_TRUE(platform.logged("failed to validate the signature"));

    Verifier verifier;
    EXPECT_FALSE(verifier.loadCertFromMemory("not a certificate"));
    // A verifier with no usable certificate fails with the same reason as a bad signature.
    unsigned reason = 0;
    EXPECT_FALSE(verifier.verify(reinterpret_cast<const unsigned char*>("x"), 1,
                                 reinterpret_cast<const unsigned char*>("AAAA"), nullptr, &reason));
    EXPECT_EQ(3u, reason);
}
