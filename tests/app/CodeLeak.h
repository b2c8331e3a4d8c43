#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

// Whether a login or companion code shows up in a log or a file as a number
// of its own. The same digits inside a pointer, a hash, an identifier (the
// settings' UUID) or a longer number are chance, not a leak.
inline bool containsCode(const QString& text, const QString& code)
{
    QString rest = text;
    rest.remove(QRegularExpression(
        QStringLiteral("[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}|0x[0-9A-Fa-f]+|[0-9A-Fa-f]{8,}")));
    return rest.contains(
        QRegularExpression(QStringLiteral("(?<![0-9])%1(?![0-9])").arg(QRegularExpression::escape(code))));
}

inline bool containsCode(const QByteArray& text, const char* code)
{
    return containsCode(QString::fromLatin1(text), QString::fromLatin1(code));
}
