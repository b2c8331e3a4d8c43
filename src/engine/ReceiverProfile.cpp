/*
 * Reads a receiver's profile from an AES-enciphered XML file on the volume the program runs from.
 * forVolume takes the address from the executable's file name, then deciphers the profile at the
 * mount point. When that XML holds a non-empty IP, it replaces the address and sets the login code
 * and Wi-Fi values.
 */
#include "engine/ReceiverProfile.h"

#include "engine/EngineLog.h"
#include "engine/FileNameParserMac.h"
#include "platform/LoopVolume.h"

#include <mbedtls/aes.h>

#include <QFile>
#include <QXmlStreamReader>

#include <memory>
#include <utility>

const char* const ReceiverProfile::kFileName = "Profile.BAI";
const char* const ReceiverProfile::kIncorrectFile = "Incorrect file";

namespace
{
// Frees the mbedtls context on every return, including the early one after a key failure.
struct AesContext
{
    AesContext() { mbedtls_aes_init(&ctx); }
    ~AesContext() { mbedtls_aes_free(&ctx); }
    AesContext(const AesContext&) = delete;
    AesContext& operator=(const AesContext&) = delete;
    mbedtls_aes_context ctx;
};

// Values are gathered here and copied to the profile only after a clean parse with a non-empty IP.
struct ProfileValues
{
    QString ip, loginCode, ssid, key;
};

void readDevice(QXmlStreamReader& xml, ProfileValues& values)
{
    // Reads children up to the element's end and skips unknown ones whole. A repeated IP or
    // LoginCode keeps the last one.
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("IP"))
            values.ip = xml.readElementText(QXmlStreamReader::SkipChildElements);
        else if (xml.name() == QLatin1String("LoginCode"))
            values.loginCode = xml.readElementText(QXmlStreamReader::SkipChildElements);
        else
            xml.skipCurrentElement();
    }
}

void readWifi(QXmlStreamReader& xml, ProfileValues& values)
{
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("SSID") || xml.name() == QLatin1String("ssid"))
            values.ssid = xml.readElementText(QXmlStreamReader::SkipChildElements);
        else if (xml.name() == QLatin1String("KEY"))
            values.key = xml.readElementText(QXmlStreamReader::SkipChildElements);
        else
            xml.skipCurrentElement();
    }
}
} // namespace

QByteArray ReceiverProfile::defaultKey()
{
    // A fixed text padded with zero bytes to kKeyBytes.
    QByteArray key("VeylisReceiverProfile");
    key.append(kKeyBytes - key.size(), '\0');
    return key;
}

ReceiverProfile::ReceiverProfile(QByteArray key) : m_key(std::move(key))
{
    // Longer keys are cut to kKeyBytes and shorter ones are padded with zero bytes.
    m_key = m_key.left(kKeyBytes);
    m_key.append(kKeyBytes - m_key.size(), '\0');
}

QByteArray ReceiverProfile::processBlocks(bool encipher, const QByteArray& data) const
{
    QByteArray input = data.left(kMaxProfileBytes);
    // Rounds up to whole blocks, e.g. 37 bytes with 16-byte blocks become 48, the last 11 zero.
    const int padded = (input.size() + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
    input.append(padded - input.size(), '\0');
    QByteArray output(padded, '\0');

    AesContext aes;
    const auto* key = reinterpret_cast<const unsigned char*>(m_key.constData());
    const int keyResult = encipher ? mbedtls_aes_setkey_enc(&aes.ctx, key, kKeyBytes * 8)
                                   : mbedtls_aes_setkey_dec(&aes.ctx, key, kKeyBytes * 8);
    // A key length mbedtls refuses gives an empty array, and AES turns that into an empty string.
    if (keyResult != 0)
        return {};
    for (int at = 0; at < padded; at += kBlockBytes) {
        mbedtls_aes_crypt_ecb(&aes.ctx, encipher ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT,
                              reinterpret_cast<const unsigned char*>(input.constData() + at),
                              reinterpret_cast<unsigned char*>(output.data() + at));
    }
    return output;
}

QString ReceiverProfile::AES(bool encipher, const char* data, int length) const
{
    if (!data || length <= 0)
        return {};
    const QByteArray out = processBlocks(encipher, QByteArray(data, length));
    // Cutting at the first zero byte drops the zero padding.
    const int end = out.indexOf('\0');
    return QString::fromUtf8(end < 0 ? out : out.left(end));
}

bool ReceiverProfile::getReceiverInfoFromBAIFile(const QString& path)
{
    // A failed open or an empty file returns false with m_error empty. On any failure the earlier
    // field values stay.
    m_error.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    // One byte more than allowed tells a long file from one at the limit.
    const QByteArray cipher = file.read(kMaxProfileBytes + 1);
    if (cipher.isEmpty())
        return false;
    if (cipher.size() > kMaxProfileBytes) {
        m_error = QStringLiteral("Profile too long");
        ENGINE_LOG(LogWarn) << "[ReceiverProfile] refused a profile longer than" << kMaxProfileBytes << "bytes";
        return false;
    }

    const QString plain = AES(false, cipher.constData(), cipher.size());
    QXmlStreamReader xml(plain);
    ProfileValues values;
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("Devices")) {
        m_error = QString::fromLatin1(kIncorrectFile);
        ENGINE_LOG(LogWarn) << "[ReceiverProfile]" << kIncorrectFile;
        return false;
    }
    // Only Reflexon children are read, and a later Device or WIFI overwrites earlier values.
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("Reflexon")) {
            xml.skipCurrentElement();
            continue;
        }
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("Device"))
                readDevice(xml, values);
            else if (xml.name() == QLatin1String("WIFI"))
                readWifi(xml, values);
            else
                xml.skipCurrentElement();
        }
    }
    // Checked after the loops, because readNextStartElement returns false on an error as well as
    // at an element's end.
    if (xml.hasError()) {
        m_error = xml.errorString();
        ENGINE_LOG(LogWarn) << "[ReceiverProfile] unreadable profile at line" << xml.lineNumber();
        return false;
    }
    ENGINE_LOG(LogDebug) << "[ReceiverProfile] address length" << values.ip.size() << "code length"
                         << values.loginCode.size();
    // Without an IP nothing is stored, so an address taken from the file name survives.
    if (values.ip.isEmpty())
        return false;
    m_profileIP = values.ip;
    m_profileLoginCode = values.loginCode;
    m_wifiSSID = values.ssid;
    m_wifiKey = values.key;
    return true;
}

QString ReceiverProfile::profilePathFor(const LoopVolume& volume, const QString& executablePath)
{
    const LoopVolume::Mount mount = volume.mountOf(executablePath);
    // An unprepared volume gives an empty path, and no file is read.
    if (!LoopVolume::isPreparedVolume(mount))
        return {};
    QString root = mount.mountPoint;
    // E.g. /media/disk becomes /media/disk/Profile.BAI, while / stays / and gives /Profile.BAI.
    if (!root.endsWith(QLatin1Char('/')))
        root.append(QLatin1Char('/'));
    return root + QString::fromLatin1(kFileName);
}

ReceiverProfile ReceiverProfile::forRunningProgram(QByteArray key)
{
    return forVolume(LoopVolume(), LoopVolume::executablePath(), std::move(key));
}

ReceiverProfile ReceiverProfile::forVolume(const LoopVolume& volume, const QString& executablePath, QByteArray key)
{
    ReceiverProfile profile(std::move(key));
    // The file-name address comes first, and a readable profile replaces it.
    profile.m_profileIP = FileNameParserMac::getIPAddressFromFileName(volume, executablePath);
    profile.m_profilePath = profilePathFor(volume, executablePath);
    if (!profile.m_profilePath.isEmpty())
        profile.getReceiverInfoFromBAIFile(profile.m_profilePath);
    return profile;
}
