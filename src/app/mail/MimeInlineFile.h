#pragma once

#include "app/mail/MimeFile.h"

// A file part shown inline (an image referenced from an HTML body).
class MimeInlineFile : public MimeFile
{
public:
    explicit MimeInlineFile(QFile* file);

    void prepare() override;
};
