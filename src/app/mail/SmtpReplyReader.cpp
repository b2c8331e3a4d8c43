/*
 * Cuts one LF-ended line at a time off the front of the buffer that append() fills, and reads from
 * it the reply code and whether that line ends the reply.
 */
#include "app/mail/SmtpReplyReader.h"

namespace
{

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

SmtpReplyReader::Result SmtpReplyReader::takeLine(Line& line)
{
    const int end = m_buffer.indexOf('\n');
    if (end < 0)
        return m_buffer.size() > kMaxLineLength ? TooLong : NoLine;
    if (end + 1 > kMaxLineLength)
        return TooLong;

    const QByteArray raw = m_buffer.left(end + 1);
    m_buffer.remove(0, end + 1);

    const int nul = raw.indexOf('\0');
    line.text = QString::fromUtf8(nul < 0 ? raw : raw.left(nul));

    int contentLength = raw.size() - 1;
    if (contentLength > 0 && raw.at(contentLength - 1) == '\r')
        --contentLength;
    line.code = (contentLength >= 3 && isDigit(raw[0]) && isDigit(raw[1]) && isDigit(raw[2]))
        ? (raw[0] - '0') * 100 + (raw[1] - '0') * 10 + (raw[2] - '0')
        : 0;
    // Index 3 is read only when there are more than three characters: "250-SIZE" continues the
    // reply, while "250 OK" and a bare "250" end it.
    line.final = contentLength <= 3 || raw.at(3) == ' ';
    return GotLine;
}
