#pragma once

#include "app/mail/MimePart.h"

// "text/plain" body in UTF-8, sent as 8-bit text.
class MimeText : public MimePart
{
public:
    explicit MimeText(const QString& text = QString());

    void setText(const QString& text) { m_text = text; }
    const QString& getText() const { return m_text; }

    void prepare() override;

protected:
    QString m_text;
};
