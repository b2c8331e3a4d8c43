/*
 * Folds text by counting the characters on the current line and inserting a break before the limit
 * would be passed. A newline in quoted-printable text resets the count.
 */
#include "app/mail/MimeContentFormatter.h"

MimeContentFormatter::MimeContentFormatter(int maxLength) : m_maxLength(maxLength)
{
}

QString MimeContentFormatter::format(const QString& content, bool quotedPrintable) const
{
    QString out;
    out.reserve(content.size() + content.size() / qMax(1, m_maxLength) * 3 + 3);
    int chars = 0;
    for (const QChar c : content) {
        if (quotedPrintable) {
            if (c == QLatin1Char('\n')) {
                out.append(c);
                chars = 0;
                continue;
            }
            // With a limit of 76, a soft break comes after 75 characters, which leaves room for
            // the trailing "=". An "=" arriving after 73 characters moves to the next line, so its
            // three-character escape stays whole.
            if (chars >= m_maxLength - 1 || (c == QLatin1Char('=') && chars >= m_maxLength - 3)) {
                out.append(QStringLiteral("=\r\n"));
                chars = 0;
            }
        } else if (chars >= m_maxLength) {
            // Base64 lines break hard after exactly the limit, for example every 76 characters.
            out.append(QStringLiteral("\r\n"));
            chars = 0;
        }
        out.append(c);
        ++chars;
    }
    return out;
}
