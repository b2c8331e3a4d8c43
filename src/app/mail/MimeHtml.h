/*
 * Declares an HTML body that reuses the text part's storage, charset and serialisation, changing
 * only its content type.
 */
#pragma once

#include "app/mail/MimeText.h"

// "text/html" body in UTF-8.
class MimeHtml : public MimeText
{
    Q_OBJECT
public:
    explicit MimeHtml(const QString& html = QString());

    void setHtml(const QString& html) { m_text = html; }
    const QString& getHtml() const { return m_text; }

    void prepare() override;
};
