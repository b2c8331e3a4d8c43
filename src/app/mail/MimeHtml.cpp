/*
 * Gives a text part the HTML content type; serialisation stays the plain-text part's.
 */
#include "app/mail/MimeHtml.h"

MimeHtml::MimeHtml(const QString& html) : MimeText(html)
{
    m_cType = QStringLiteral("text/html");
}

void MimeHtml::prepare()
{
    MimeText::prepare();
}
