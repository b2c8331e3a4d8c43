/*
 * Converts between bytes and quoted-printable text: encode escapes every byte outside printable
 * ASCII plus "=", decode reverses upper-case "=XX" escapes.
 */
#include "app/mail/QuotedPrintable.h"

namespace
{

int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

char byteOf(QChar c)
{
    // A character above 255 has no single byte and becomes NUL.
    return c.unicode() > 255 ? '\0' : static_cast<char>(c.unicode());
}

} // namespace

QString QuotedPrintable::encode(const QByteArray& input)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(input.size() * 3);
    for (const char ch : input) {
        const auto b = static_cast<unsigned char>(ch);
        // E.g. "a=b\n" encodes as "a=3Db=0A"; a space stays literal.
        if (b >= 0x20 && b <= 0x7E && b != '=') {
            out.append(QLatin1Char(static_cast<char>(b)));
        } else {
            out.append(QLatin1Char('='));
            out.append(QLatin1Char(hex[b >> 4]));
            out.append(QLatin1Char(hex[b & 0x0F]));
        }
    }
    return out;
}

QByteArray QuotedPrintable::decode(const QString& input)
{
    QByteArray out;
    out.reserve(input.size());
    for (int i = 0; i < input.size(); ++i) {
        // Two characters must follow "=", so "=4" at the end is copied as the two characters "="
        // and "4".
        if (input.at(i) == QLatin1Char('=') && i + 2 < input.size()) {
            const int hi = hexValue(input.at(i + 1));
            const int lo = hexValue(input.at(i + 2));
            if (hi >= 0 && lo >= 0) {
                out.append(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.append(byteOf(input.at(i)));
    }
    return out;
}
