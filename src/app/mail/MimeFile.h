#pragma once

#include "app/mail/MimePart.h"

#include <QFile>

#include <memory>

// A body read from a file when serialised, or given as bytes; base64 by default.
class MimeFile : public MimePart
{
    Q_OBJECT
public:
    // Takes ownership of the file.
    explicit MimeFile(QFile* file);
    MimeFile(const QByteArray& stream, const QString& fileName);
    ~MimeFile() override;

    void prepare() override;

protected:
    std::unique_ptr<QFile> m_file;
};
