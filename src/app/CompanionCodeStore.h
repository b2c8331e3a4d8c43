#pragma once

#include <QString>

// Keeps the four-digit code of companion devices out of the settings file.
// Where the desktop runs a secret service (on the session bus), the code lives
// there; otherwise in a file of its own that only the owner can read, written
// by replacement so a crash never leaves half a code. A code left in the file
// moves into the secret service the first time one is there.
// GUI thread only; a call to the secret service gives up after kSecretTimeoutMs.
class CompanionCodeStore
{
public:
    // The secret service may take this long to answer, a desktop's unlock
    // prompt included; then the file is used.
    static constexpr int kSecretTimeoutMs = 25000;

    // An empty path means the per-user configuration folder of the
    // application. Without desktopSecretStore only the file is used.
    explicit CompanionCodeStore(QString path = QString(), bool desktopSecretStore = true);

    static bool isValidCode(const QString& code);
    // Whether a secret service owns its name on the session bus now. Never
    // starts a bus or a service.
    static bool secretServiceRuns();

    // The stored code, or the empty text when none is stored.
    QString code() const;
    // Stores a code of exactly four digits, or removes it for the empty text.
    // Anything else is refused and the stored code stays.
    bool setCode(const QString& code);

    QString path() const { return m_path; }

private:
    bool useSecretService() const;
    QString fileCode() const;
    // A valid code or the empty text, to wherever codes are kept now.
    bool storeCode(const QString& code) const;
    bool setFileCode(const QString& code) const;

    QString m_path;
    bool m_desktopSecretStore;
};
