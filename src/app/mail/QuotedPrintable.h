#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// Quoted-printable body encoding; the decoder takes no soft line breaks.
class QuotedPrintable : public QObject
{
    Q_OBJECT
public:
    static QString encode(const QByteArray& input);
    // A digit after "=" outside "0"-"9" and "A"-"F" (lower case included) and
    // a "=" without two characters after it are copied as they stand.
    static QByteArray decode(const QString& input);
};
