#pragma once

#include <QString>

// Keeps the four-digit code of companion devices out of the settings file:
// it lives in a file of its own that only the owner can read, written by
// replacement so a crash never leaves half a code.
class CompanionCodeStore
{
public:
    // An empty path means the per-user configuration folder of the application.
    explicit CompanionCodeStore(QString path = QString());

    static bool isValidCode(const QString& code);

    // The stored code, or the empty text when none is stored.
    QString code() const;
    // Stores a code of exactly four digits, or removes it for the empty text.
    // Anything else is refused and the stored code stays.
    bool setCode(const QString& code);

    QString path() const { return m_path; }

private:
    QString m_path;
};
