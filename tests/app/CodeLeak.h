#pragma once

#include "support/SecretLeak.h"

#include <QByteArray>
#include <QString>

// Whether a login or companion code shows up in a log or a file as a token of
// its own. The same digits inside a pointer, a hash, an identifier (the
// settings' UUID) or a longer number are chance, not a leak.
inline bool containsCode(const QString& text, const QString& code)
{
    return containsSecret(text.toStdString(), code.toStdString());
}

inline bool containsCode(const QByteArray& text, const char* code)
{
    return containsSecret(text.toStdString(), code);
}
