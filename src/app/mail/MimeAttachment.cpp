/*
 * Marks a file part as an attachment by adding a disposition header before the file part loads its
 * content and builds the rest of the part.
 */
#include "app/mail/MimeAttachment.h"

MimeAttachment::MimeAttachment(QFile* file) : MimeFile(file)
{
}

MimeAttachment::MimeAttachment(const QByteArray& stream, const QString& fileName) : MimeFile(stream, fileName)
{
}

void MimeAttachment::prepare()
{
    m_header += QStringLiteral("Content-disposition: attachment\r\n");
    MimeFile::prepare();
}
