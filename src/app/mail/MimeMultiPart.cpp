/*
 * Serialises a multipart container: each child is rebuilt and written after a boundary line, and
 * the closing delimiter ends the body before the common header is added.
 */
#include "app/mail/MimeMultiPart.h"

#include <QRandomGenerator>

namespace
{

// Indexed by the MultiPartType value, so this order must match the enum's.
const char* const kMultiPartTypes[] = {
    "multipart/mixed",  "multipart/digest", "multipart/alternative", "multipart/related",
    "multipart/report", "multipart/signed", "multipart/encrypted",
};

// 128 random bits as 32 lower-case hexadecimal digits, so that no body text
// can guess the delimiter.
QString randomBoundary()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString boundary;
    for (const quint32 w : words)
        boundary += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
    return boundary;
}

} // namespace

MimeMultiPart::MimeMultiPart(MultiPartType type)
{
    setMimeType(type);
    m_cEncoding = Encoding8Bit;
    m_cBoundary = randomBoundary();
}

void MimeMultiPart::setMimeType(MultiPartType type)
{
    m_type = type;
    const int index = static_cast<int>(type);
    // An out-of-range type keeps the previous content type string.
    if (index >= 0 && index < static_cast<int>(sizeof kMultiPartTypes / sizeof kMultiPartTypes[0]))
        m_cType = QString::fromLatin1(kMultiPartTypes[index]);
}

void MimeMultiPart::prepare()
{
    m_content.clear();
    const QByteArray delimiter = "--" + m_cBoundary.toUtf8();
    for (MimePart* part : qAsConst(m_parts)) {
        m_content += delimiter + "\r\n";
        part->prepare();
        m_content += part->toString().toUtf8();
    }
    m_content += delimiter + "--\r\n";
    MimePart::prepare();
}
