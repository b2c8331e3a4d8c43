/*
 * Turns stored text into a UTF-8 text/plain body, re-encoding the text at every prepare().
 */
#include "app/mail/MimeText.h"

MimeText::MimeText(const QString& text) : m_text(text)
{
    m_cType = QStringLiteral("text/plain");
    m_cCharset = QStringLiteral("utf-8");
    m_cEncoding = Encoding8Bit;
}

void MimeText::prepare()
{
    m_content = m_text.toUtf8();
    MimePart::prepare();
}
