// The capture library's encryption helpers.
#include "capture/EDSEncryption.h"

#include <QStringList>

#include <gtest/gtest.h>

TEST(EDSEncryptionTest, SymmetricRoundTripWithAFreshIvEachTime)
{
    QString key, other;
    ASSERT_TRUE(gfSymmetricEncryption_CreateKey(key));
    ASSERT_TRUE(gfSymmetricEncryption_CreateKey(other));
    // Keys are 24 characters, and two fresh keys differ.
    EXPECT_EQ(key.size(), 24);
    EXPECT_NE(key, other); // random, not clock-seeded

    // The explicit length keeps the embedded zero byte and the bytes after it: 23 bytes in all.
    const QByteArray plain("presentation notes \x00\x01\x02", 23);
    QByteArray a, b, back;
    ASSERT_TRUE(gfSymmetricEncryption_EncryptData(plain, key, a));
    ASSERT_TRUE(gfSymmetricEncryption_EncryptData(plain, key, b));
    // A fresh IV each time makes two encryptions of the same text differ.
    EXPECT_NE(a, b);
    // 16 bytes of IV, then 23 bytes padded up to the next whole 16-byte block, 32.
    EXPECT_EQ(a.size(), 16 + 32); // IV and two padded blocks
    ASSERT_TRUE(gfSymmetricEncryption_DecryptData(a, key, back));
    EXPECT_EQ(back, plain);

    QByteArray empty;
    ASSERT_TRUE(gfSymmetricEncryption_EncryptData(QByteArray(), key, empty));
    // Empty input still gets one whole padding block: 16 + 16.
    EXPECT_EQ(empty.size(), 16 + 16);
    ASSERT_TRUE(gfSymmetricEncryption_DecryptData(empty, key, back));
    EXPECT_TRUE(back.isEmpty());
}

TEST(EDSEncryptionTest, SymmetricFailuresLeaveTheOutputAlone)
{
    QString key, wrong;
    ASSERT_TRUE(gfSymmetricEncryption_CreateKey(key));
    ASSERT_TRUE(gfSymmetricEncryption_CreateKey(wrong));
    QByteArray cipher;
    ASSERT_TRUE(gfSymmetricEncryption_EncryptData("secret", key, cipher));
    const QByteArray untouched("untouched");
    QByteArray out = untouched;
    // Each failure returns false and leaves out as it was.
    EXPECT_FALSE(gfSymmetricEncryption_DecryptData(cipher, key.left(8), out)); // short key
    EXPECT_FALSE(gfSymmetricEncryption_EncryptData("x", QString(), out));
    // 20 bytes is an IV plus 4 bytes, not a whole block.
    EXPECT_FALSE(gfSymmetricEncryption_DecryptData(cipher.left(20), key, out)); // torn
    EXPECT_EQ(out, untouched);
    // A wrong key fails the padding check, or at least never yields the plain text.
    if (gfSymmetricEncryption_DecryptData(cipher, wrong, out)) {
        EXPECT_NE(out, QByteArray("secret"));
    }
}

TEST(EDSEncryptionTest, AsymmetricRoundTripAndLimits)
{
    QString privateKey, publicKey;
    ASSERT_TRUE(gfAsymmetricEncryption_CreateKeyPair(privateKey, publicKey));
    // The private key spans several lines, and each public key line is at most 72 characters.
    EXPECT_TRUE(privateKey.contains('\n'));
    for (const QString& line : publicKey.split('\n'))
        EXPECT_LE(line.size(), 72);

    // Non-ASCII text checks that the round trip keeps UTF-8 intact.
    const QString message = QString::fromUtf8("Grüße aus dem Konferenzraum");
    QString cipher, back;
    ASSERT_TRUE(gfAsymmetricEncryption_EncryptMessageWithPublicKey(message, publicKey, cipher));
    ASSERT_TRUE(gfAsymmetricEncryption_DecryptMessageWithPrivateKey(cipher, privateKey, back));
    EXPECT_EQ(back, message);

    QString out = "untouched";
    // 190 characters is accepted, 191 refused.
    EXPECT_TRUE(gfAsymmetricEncryption_EncryptMessageWithPublicKey(QString(190, 'a'), publicKey, cipher));
    EXPECT_FALSE(gfAsymmetricEncryption_EncryptMessageWithPublicKey(QString(191, 'a'), publicKey, out));
    EXPECT_FALSE(gfAsymmetricEncryption_EncryptMessageWithPublicKey("hi", "not a key", out));
    QString otherPrivate, otherPublic;
    ASSERT_TRUE(gfAsymmetricEncryption_CreateKeyPair(otherPrivate, otherPublic));
    // cipher now holds the 190-character message; another pair's private key cannot decrypt it,
    // and out keeps its value through every failure.
    EXPECT_FALSE(gfAsymmetricEncryption_DecryptMessageWithPrivateKey(cipher, otherPrivate, out));
    EXPECT_EQ(out, "untouched");
}
