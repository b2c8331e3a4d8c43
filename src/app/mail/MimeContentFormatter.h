#pragma once

#include <QObject>
#include <QString>

// Folds encoded body text to a maximum line length: hard breaks for base64,
// soft breaks ("=" CR LF) for quoted-printable that never split an escape.
class MimeContentFormatter : public QObject
{
    Q_OBJECT
public:
    explicit MimeContentFormatter(int maxLength = 76);

    QString format(const QString& content, bool quotedPrintable = false) const;

    void setMaxLength(int length) { m_maxLength = length; }
    int getMaxLength() const { return m_maxLength; }

private:
    int m_maxLength;
};
