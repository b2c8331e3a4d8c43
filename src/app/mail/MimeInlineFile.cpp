/*
 * Adds an inline disposition to the part's extra headers before the file part serialises itself.
 */
#include "app/mail/MimeInlineFile.h"

MimeInlineFile::MimeInlineFile(QFile* file) : MimeFile(file)
{
}

void MimeInlineFile::prepare()
{
    m_header += QStringLiteral("Content-Disposition: inline\r\n");
    MimeFile::prepare();
}
