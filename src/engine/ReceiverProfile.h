#pragma once

#include <QByteArray>
#include <QString>

class LoopVolume;

// The enciphered receiver profile "Profile.BAI" at the root of a prepared
// volume: the receiver's address and login code and a Wi-Fi network's name
// and key. The file is outside input: it is read only up to its size limit,
// and none of its values ever reaches a log (only their lengths do).
class ReceiverProfile
{
public:
    // The reader's areas hold this much cipher text and plain text; a longer
    // file is refused rather than cut in the middle of its XML.
    static constexpr int kMaxProfileBytes = 1024;
    static constexpr int kBlockBytes = 16;
    static constexpr int kKeyBytes = 32;
    static const char* const kFileName; // "Profile.BAI"
    static const char* const kIncorrectFile; // reader error for a wrong root

    // The key of the profiles this build reads, a setting whose default is this
    // text followed by zero bytes up to 32.
    static QByteArray defaultKey();

    explicit ReceiverProfile(QByteArray key = defaultKey());

    // Reads a profile; true when it supplied an address, and then the four
    // values are replaced by what it held (empty ones included).
    bool getReceiverInfoFromBAIFile(const QString& path);

    // AES-256 in ECB mode over at most kMaxProfileBytes, each 16-byte block on
    // its own, a short last block zero-padded. The text up to the first zero byte.
    QString AES(bool encipher, const char* data, int length) const;
    // The same, giving the processed blocks whole (enciphered bytes hold zeros).
    QByteArray processBlocks(bool encipher, const QByteArray& data) const;

    // Where the profile of the volume holding `executablePath` lies: its mount
    // point plus "/Profile.BAI", or empty when the program does not run from a
    // prepared volume.
    static QString profilePathFor(const LoopVolume& volume, const QString& executablePath);

    // What a client learns at start: the address from the image's name, then
    // the profile at the root of the volume the program runs from, if any.
    static ReceiverProfile forRunningProgram(QByteArray key = defaultKey());
    static ReceiverProfile forVolume(const LoopVolume& volume, const QString& executablePath,
                                     QByteArray key = defaultKey());
    QString profilePath() const { return m_profilePath; }

    QString profileIP() const { return m_profileIP; }
    QString profileLoginCode() const { return m_profileLoginCode; }
    QString wifiSSID() const { return m_wifiSSID; }
    QString wifiKey() const { return m_wifiKey; }
    QString errorString() const { return m_error; }
    // The disk-image address is the first source; a profile with an address replaces it.
    void setProfileIP(const QString& ip) { m_profileIP = ip; }

private:
    QByteArray m_key;
    QString m_profilePath;
    QString m_profileIP;
    QString m_profileLoginCode;
    QString m_wifiSSID;
    QString m_wifiKey;
    QString m_error;
};
