#pragma once

#include "app/mail/MimeFile.h"

// A file part shown as an attachment.
class MimeAttachment : public MimeFile
{
    Q_OBJECT
public:
    explicit MimeAttachment(QFile* file);
    MimeAttachment(const QByteArray& stream, const QString& fileName);

    void prepare() override;
};
