/*
 * Reads the receiver-related settings and pushes them into the certificate provider and the OEM
 * table, falling back to the built-in values when a stored value is empty or unusable.
 */
#include "app/ReceiverSettings.h"

#include "app/AppLog.h"
#include "app/SettingsStore.h"
#include "sdk/discovery/OemTable.h"
#include "unifiedprotocol/transport/CertificateProvider.h"

#include <QFile>
#include <QSslCertificate>

const QString ReceiverSettings::kCaFileKey = QStringLiteral("RECEIVER_CA_FILE");
const QString ReceiverSettings::kOemTableKey = QStringLiteral("LEGACY_OEM_TABLE");

bool ReceiverSettings::isReceiverKey(const QString& key)
{
    return key == kCaFileKey || key == kOemTableKey;
}

bool ReceiverSettings::isCertificateFile(const QString& path)
{
    // FixedString keeps the path from being read as a wildcard pattern.
    return !path.isEmpty() &&
        !QSslCertificate::fromPath(path, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString).isEmpty();
}

void ReceiverSettings::apply(const SettingsStore& store)
{
    // A file without a certificate is kept: each connect then trusts the
    // built-in authority and names the file in a refusal.
    const QString caFile = store.value(kCaFileKey).toString();
    if (!caFile.isEmpty() && !isCertificateFile(caFile))
        APPLOG_WARN() << "ReceiverSettings:" << kCaFileKey << caFile
                      << "holds no PEM certificate; the built-in authority is trusted";
    // Passed on in every case, empty included, converted to the file system's encoding of the
    // path.
    unifiedprotocol::CertificateProvider::setTrustedCaFile(QFile::encodeName(caFile).toStdString());

    const QString oemText = store.value(kOemTableKey).toString().trimmed();
    Reflexon2::OemTable table = Reflexon2::OemTable::BuiltIn();
    std::string error;
    if (!oemText.isEmpty() && !Reflexon2::OemTable::Parse(oemText.toStdString(), table, error)) {
        APPLOG_WARN() << "ReceiverSettings:" << kOemTableKey << "is not used:" << QString::fromStdString(error);
        // Parse may have changed the table before failing, so the built-in table is taken again.
        table = Reflexon2::OemTable::BuiltIn();
    }
    Reflexon2::OemTable::SetCurrent(table);
}
