#pragma once

#include <QByteArray>
#include <QString>

// Encryption helpers of the capture library for Qt strings and byte arrays.
// All return true on success; on failure they write one line to standard
// error, return false and leave the output as it was.
//
// Symmetric: AES-128-CBC with PKCS #7 padding; the key is 16 random bytes as
// Base64 text; every encryption draws a fresh random IV and puts it in front
// of the cipher bytes. Asymmetric: RSA with 2048-bit keys and OAEP-SHA256;
// keys (PKCS #8 and X.509 DER) and cipher texts are Base64 text with a line
// feed every 72 characters.

bool gfSymmetricEncryption_CreateKey(QString& key);
bool gfSymmetricEncryption_EncryptData(const QByteArray& plain, const QString& key, QByteArray& cipher);
bool gfSymmetricEncryption_DecryptData(const QByteArray& cipher, const QString& key, QByteArray& plain);
bool gfAsymmetricEncryption_CreateKeyPair(QString& privateKey, QString& publicKey);
// Messages up to 190 UTF-8 bytes.
bool gfAsymmetricEncryption_EncryptMessageWithPublicKey(const QString& message, const QString& publicKey,
                                                        QString& cipherText);
bool gfAsymmetricEncryption_DecryptMessageWithPrivateKey(const QString& cipherText, const QString& privateKey,
                                                         QString& message);
