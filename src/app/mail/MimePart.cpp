/*
 * Builds a part's text: the Content-Type line with optional name, charset and boundary parameters,
 * the transfer-encoding and Content-ID lines, the extra header lines, a blank line, then the body
 * in the chosen encoding and a closing line break.
 */
#include "app/mail/MimePart.h"

#include "app/mail/QuotedPrintable.h"

namespace
{

const QString kCrLf = QStringLiteral("\r\n");

QString encodingToken(MimePart::Encoding encoding)
{
    switch (encoding) {
    case MimePart::Encoding7Bit:
        return QStringLiteral("7bit");
    case MimePart::Encoding8Bit:
        return QStringLiteral("8bit");
    case MimePart::EncodingBase64:
        return QStringLiteral("base64");
    case MimePart::EncodingQuotedPrintable:
        return QStringLiteral("quoted-printable");
    }
    // An encoding value outside the enum gives an empty token.
    return QString();
}

} // namespace

MimePart::MimePart() : m_cEncoding(Encoding7Bit), m_prepared(false), m_formatter(76)
{
}

MimePart::~MimePart() = default;

void MimePart::addHeaderLine(const QString& line)
{
    m_header += line + kCrLf;
}

QString MimePart::toString()
{
    if (!m_prepared)
        prepare();
    return m_mimeString;
}

void MimePart::prepare()
{
    // The string is rebuilt from scratch, so repeated calls do not accumulate text.
    m_mimeString.clear();

    m_mimeString += QStringLiteral("Content-Type: ") + m_cType;
    if (!m_cName.isEmpty())
        m_mimeString += QStringLiteral("; name=\"") + m_cName + QLatin1Char('"');
    if (!m_cCharset.isEmpty())
        m_mimeString += QStringLiteral("; charset=") + m_cCharset;
    if (!m_cBoundary.isEmpty())
        m_mimeString += QStringLiteral("; boundary=") + m_cBoundary;
    m_mimeString += kCrLf;

    m_mimeString += QStringLiteral("Content-Transfer-Encoding: ") + encodingToken(m_cEncoding) + kCrLf;
    if (!m_cId.isEmpty())
        m_mimeString += QStringLiteral("Content-ID: <") + m_cId + QStringLiteral(">") + kCrLf;
    m_mimeString += m_header;
    m_mimeString += kCrLf;

    switch (m_cEncoding) {
    case Encoding7Bit:
    case Encoding8Bit: {
        // 7-bit and 8-bit bodies are cut at the first NUL byte: content "ab\0cd" is written as
        // "ab".
        const int nul = m_content.indexOf('\0');
        m_mimeString += QString::fromUtf8(nul < 0 ? m_content : m_content.left(nul));
        break;
    }
    // Only base64 and quoted-printable bodies pass through the formatter; 7-bit and 8-bit text is
    // written as it stands.
    case EncodingBase64:
        m_mimeString += m_formatter.format(QString::fromLatin1(m_content.toBase64()));
        break;
    case EncodingQuotedPrintable:
        m_mimeString += m_formatter.format(QuotedPrintable::encode(m_content), true);
        break;
    }
    m_mimeString += kCrLf;
    m_prepared = true;
}
