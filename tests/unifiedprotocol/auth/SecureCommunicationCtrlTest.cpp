// Two ends of the secure message layer on a throwaway PKI: the handshake,
// payloads both ways, shutdown, and the checks that keep strangers out.
#include "fixtures/TestPki.h"

#include "unifiedprotocol/crypto/CryptUtils.h"
#include "unifiedprotocol/crypto/secureCommunicationCtrl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace
{

// Each test gets a fresh PKI with one root, two leaf ends a and b signed by it, and a shared list
// of log reports.
class SecureLink : public ::testing::Test
{
protected:
    SecureLink()
    {
        ca = pki.createCa("Root");
        rootPath = ca.certPath;
        a = end("a", pki.createLeaf(ca, "a"));
        b = end("b", pki.createLeaf(ca, "b"));
    }

    // Each end gets its own folder with its identity copied in as certificate and privateKey, and
    // is built from the shared root path and that folder.
    std::unique_ptr<secureCommunicationCtrl> end(const std::string& name, const TestPki::Identity& identity)
    {
        const std::string folder = pki.dir() + "/" + name;
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(identity.certPath, folder + "/certificate");
        std::filesystem::copy_file(identity.keyPath, folder + "/privateKey");
        std::unique_ptr<secureCommunicationCtrl> ctrl(new secureCommunicationCtrl(rootPath.c_str(), folder.c_str()));
        // Log lines are kept as "level text" so tests can search them with reported.
        ctrl->logCallback = [this](int level, const std::string& text) {
            reports.push_back(std::to_string(level) + " " + text);
        };
        return ctrl;
    }

    // Matches substrings across all reports, so a test needs only part of a message.
    bool reported(const std::string& text) const
    {
        for (const auto& r : reports)
            if (r.find(text) != std::string::npos)
                return true;
        return false;
    }

    // a asks, b answers; both hold the same key afterwards.
    void handshake(secureCommunicationCtrl::NamedCurve curve = 24)
    {
        // The single buffer is reused: each Create call writes a message and its size into length,
        // and the next Check reads exactly that many bytes.
        ASSERT_TRUE(a->CreateAuthRequestMsg(buffer.data(), size(), length, curve));
        ASSERT_TRUE(b->CheckAuthRequestMsg(buffer.data(), static_cast<unsigned short>(length)));
        ASSERT_TRUE(b->CreateAuthResponseMsg(buffer.data(), size(), length));
        ASSERT_TRUE(a->CheckAuthResponseMsg(buffer.data(), static_cast<unsigned short>(length)));
    }

    std::vector<unsigned char> seal(secureCommunicationCtrl& from, const std::string& text)
    {
        // 64 spare bytes beyond the text give room for the framing; out is then cut down to the n
        // bytes actually written.
        std::vector<unsigned char> out(text.size() + 64);
        unsigned int n = 0;
        EXPECT_TRUE(from.CreateEncryptedMsg(out.data(), static_cast<unsigned short>(out.size()), n,
                                            reinterpret_cast<const unsigned char*>(text.data()),
                                            static_cast<unsigned short>(text.size())));
        out.resize(n);
        return out;
    }

    bool open(secureCommunicationCtrl& to, const std::vector<unsigned char>& message, std::string& text)
    {
        // The plaintext buffer is 8 bytes larger than the message; text keeps only the n bytes
        // reported, even on failure.
        std::vector<unsigned char> out(message.size() + 8);
        unsigned int n = 0;
        const bool ok = to.CheckAndDecryptMsg(message.data(), static_cast<unsigned short>(message.size()), out.data(),
                                              static_cast<unsigned short>(out.size()), n);
        text.assign(reinterpret_cast<const char*>(out.data()), n);
        return ok;
    }

    unsigned short size() const { return static_cast<unsigned short>(buffer.size()); }

    TestPki pki;
    TestPki::Identity ca;
    std::string rootPath;
    std::vector<std::string> reports;
    std::unique_ptr<secureCommunicationCtrl> a, b;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(8192);
    unsigned int length = 0;
};

} // namespace

TEST_F(SecureLink, PayloadsTravelBothWaysUnderDistinctNoncesAndReplaysFail)
{
    handshake();
    unsigned char keyA[32], keyB[32];
    ASSERT_TRUE(a->GetDerivedSecret(keyA, 32));
    ASSERT_TRUE(b->GetDerivedSecret(keyB, 32));
    EXPECT_EQ(std::vector<unsigned char>(keyA, keyA + 32), std::vector<unsigned char>(keyB, keyB + 32));
    // Here the derived secret is handed out only as 32 bytes; asking for 16 fails.
    EXPECT_FALSE(a->GetDerivedSecret(keyA, 16));

    // The same text, both ends at their first counter: different nonces per direction.
    const auto fromA = seal(*a, "same text");
    const auto fromB = seal(*b, "same text");
    // The same text at the same counter still seals differently in each direction.
    EXPECT_NE(fromA, fromB);
    std::string text;
    ASSERT_TRUE(open(*b, fromA, text));
    EXPECT_EQ(text, "same text");
    ASSERT_TRUE(open(*a, fromB, text));
    EXPECT_FALSE(open(*b, fromA, text)); // replay: the counter moved on
    const auto second = seal(*a, "second");
    auto flipped = second;
    // Flipping one bit of byte 5 breaks the tag, and the log report names the mismatch.
    flipped[5] ^= 1;
    EXPECT_FALSE(open(*b, flipped, text));
    EXPECT_TRUE(reported("tag mismatch"));
    auto header = second;
    header[3] ^= 1; // the length, part of the authenticated header
    // Flipping the low bit of byte 3 changes the declared length by one, and the extra zero byte
    // changes the message size as well.
    header.push_back(0);
    EXPECT_FALSE(open(*b, header, text));
    EXPECT_TRUE(open(*b, second, text)); // failures leave the counter where it was
    EXPECT_EQ(text, "second");
    // A secret of 31 bytes is refused on setting.
    EXPECT_FALSE(a->SetDerivedSecret(keyA, 31));
}

TEST_F(SecureLink, StrangersAndMismatchedHandshakesAreRefused)
{
    // A peer whose certificate comes from another root, and a self-signed one.
    const TestPki::Identity otherRoot = pki.createCa("Other");
    auto stranger = end("stranger", pki.createLeaf(otherRoot, "s"));
    // The other root's own self-signed certificate is used directly as a peer identity.
    auto selfSigned = end("self", otherRoot);
    for (auto* peer : {stranger.get(), selfSigned.get()}) {
        ASSERT_TRUE(peer->CreateAuthRequestMsg(buffer.data(), size(), length, 24));
        // b trusts only Root, so requests from both of these peers fail its check.
        EXPECT_FALSE(b->CheckAuthRequestMsg(buffer.data(), static_cast<unsigned short>(length)));
    }

    // Curve id 23 is refused while the request is built, and the failure is reported.
    EXPECT_FALSE(a->CreateAuthRequestMsg(buffer.data(), size(), length, 23));
    EXPECT_TRUE(reported("ConvertCurveIdToNid failed!"));

    // A response on another curve than the request.
    ASSERT_TRUE(a->CreateAuthRequestMsg(buffer.data(), size(), length, 24));
    ASSERT_TRUE(b->CheckAuthRequestMsg(buffer.data(), static_cast<unsigned short>(length)));
    ASSERT_TRUE(b->CreateAuthResponseMsg(buffer.data(), size(), length));
    auto other = end("c", pki.createLeaf(ca, "c"));
    std::vector<unsigned char> request(4096);
    unsigned int requestLength = 0;
    // c's request is on curve 22, so b's response, made for a's request on curve 24, fails c's
    // check.
    ASSERT_TRUE(other->CreateAuthRequestMsg(request.data(), 4096, requestLength, 22));
    EXPECT_FALSE(other->CheckAuthResponseMsg(buffer.data(), static_cast<unsigned short>(length)));

    // A key length that reaches into the certificate and beyond.
    ASSERT_TRUE(a->CreateAuthRequestMsg(buffer.data(), size(), length, 24));
    // Only byte 6 is changed, raised to 0x7f, while the message size stays as it was built.
    buffer[6] = 0x7f;
    EXPECT_FALSE(b->CheckAuthRequestMsg(buffer.data(), static_cast<unsigned short>(length)));

    // An empty certificate with no root path is refused.
    EXPECT_FALSE(a->CheckCertificate(reinterpret_cast<const unsigned char*>(""), 0, nullptr));
}

TEST_F(SecureLink, ShutdownErrorsAndFraming)
{
    handshake();
    unsigned int n = 0;
    ASSERT_TRUE(a->CreateShutdownMsg(buffer.data(), size(), n));
    // Only the copy is damaged; buffer keeps the intact message, which still passes after the
    // damaged one fails.
    std::vector<unsigned char> shutdown(buffer.begin(), buffer.begin() + n);
    shutdown[6] ^= 1; // a damaged signature
    EXPECT_FALSE(b->CheckShutdownMsg(shutdown.data(), static_cast<unsigned short>(shutdown.size())));
    EXPECT_TRUE(b->CheckShutdownMsg(buffer.data(), static_cast<unsigned short>(n)));

    ASSERT_TRUE(a->CreateErrorMsg(buffer.data(), size(), n, "something went wrong"));
    unsigned int found = 0;
    // For this error message the search returns 5 and marks all n bytes as found.
    EXPECT_EQ(a->SearchMsgCandidate(buffer.data(), static_cast<unsigned short>(n), found), 5);
    EXPECT_EQ(found, n);
    char text[8];
    ASSERT_TRUE(b->CheckErrorMsg(buffer.data(), static_cast<unsigned short>(n), text, sizeof text));
    // The error text is cut to fit: 7 characters plus the terminating zero fill the 8-byte buffer.
    EXPECT_EQ(std::string(text), "somethi");

    ASSERT_TRUE(a->CreateAuthRequestMsg(buffer.data(), size(), n, 24));
    // Bytes 2 and 3 are read as a big-endian 16-bit value, the declared length.
    const unsigned l = (unsigned(buffer[2]) << 8) | buffer[3];
    // Searching only that many bytes returns 255 with nothing found, while the full n bytes return
    // 1 and find all of them.
    EXPECT_EQ(a->SearchMsgCandidate(buffer.data(), static_cast<unsigned short>(l), found), 255);
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(a->SearchMsgCandidate(buffer.data(), static_cast<unsigned short>(n), found), 1);
    EXPECT_EQ(found, n);
    const unsigned char junk[] = {0x17, 1, 0, 4};
    // These four bytes do not form a known message, so the search returns 0.
    EXPECT_EQ(a->SearchMsgCandidate(junk, 4, found), 0);

    // The raw certificate file is read whole and Base64-encoded, which is the form
    // CheckCertificate receives here.
    const std::string leaf = [&] {
        std::ifstream in(pki.dir() + "/a/certificate", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    const std::string encoded =
        CryptUtils::base64encode(reinterpret_cast<const unsigned char*>(leaf.data()), leaf.size());
    EXPECT_TRUE(a->CheckCertificate(reinterpret_cast<const unsigned char*>(encoded.data()),
                                    static_cast<unsigned>(encoded.size()), rootPath.c_str()));
    const TestPki::Identity otherRoot = pki.createCa("Other");
    // The same certificate fails against a root that did not sign it.
    EXPECT_FALSE(a->CheckCertificate(reinterpret_cast<const unsigned char*>(encoded.data()),
                                     static_cast<unsigned>(encoded.size()), otherRoot.certPath.c_str()));
}
