/*
 * A MIME part for binary content, base64 encoded as application/octet-stream. It takes its bytes
 * either from a file that is read at prepare time or from a byte array given up front.
 */
#include "app/mail/MimeFile.h"

#include <QFileInfo>

MimeFile::MimeFile(QFile* file) : m_file(file)
{
    m_cType = QStringLiteral("application/octet-stream");
    m_cEncoding = EncodingBase64;
    if (m_file)
        m_cName = QFileInfo(*m_file).fileName();
}

MimeFile::MimeFile(const QByteArray& stream, const QString& fileName)
{
    m_cType = QStringLiteral("application/octet-stream");
    m_cEncoding = EncodingBase64;
    m_cName = fileName;
    m_content = stream;
}

MimeFile::~MimeFile() = default;

void MimeFile::prepare()
{
    // When content was given as a byte array, there is no file and the stored bytes are used as
    // they are.
    if (m_file) {
        // An unreadable file gives an empty body: the mail still goes out.
        m_file->open(QIODevice::ReadOnly);
        m_content = m_file->readAll();
        m_file->close();
    }
    MimePart::prepare();
}
