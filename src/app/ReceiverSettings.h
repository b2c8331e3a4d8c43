#pragma once

#include <QString>

class SettingsStore;

// The settings that reach the receiver connections themselves: the CA file
// trusted for unified receivers instead of the built-in authority, and the
// first-generation OEM table (sdk/discovery/OemTable.h gives its text form).
class ReceiverSettings
{
public:
    static const QString kCaFileKey; // "RECEIVER_CA_FILE": PEM file of the receivers' authority
    static const QString kOemTableKey; // "LEGACY_OEM_TABLE": replaces the built-in OEM table

    static bool isReceiverKey(const QString& key);
    // True when the file holds at least one PEM certificate.
    static bool isCertificateFile(const QString& path);
    // Hands the stored values to the connection layers. An absent or empty
    // value, or one that cannot be used (logged), leaves the built-in one; a
    // CA file is handed on as it is, and the connections check it each time.
    static void apply(const SettingsStore& store);
};
