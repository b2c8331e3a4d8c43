#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

class QFile;

// Asks the update server whether a newer version exists and, when the
// presenter agrees, downloads the installer archive. Everything goes over
// HTTPS with the peer's certificate checked, and the archive is opened only
// after its detached signature ("<archive>.sig", SHA-256 with an EC or RSA
// key) proved it came from the holder of the release key. GUI thread only;
// no call waits: results come by signal.
//
// Publishing a release: sign the archive with the release key's private half
//     openssl dgst -sha256 -sign release.key -out OvalisClient_Corvel.zip.sig OvalisClient_Corvel.zip
// and serve the .sig beside the archive.
class CheckForUpdate : public QObject
{
    Q_OBJECT
public:
    enum Result {
        NEW_VERSION_AVAILABLE = -202,
        VERSION_UP_TO_DATE = -203,
        UPDATE_FAILED = -204,
        UPDATE_SUCCESS = -205,
    };

    static constexpr int kVersionTimeoutMs = 2000;
    static constexpr int kOpenImageDelayMs = 1000;
    // A version file is one short line; a signature is under a kilobyte.
    static constexpr qint64 kMaxVersionBytes = 4096;
    static constexpr qint64 kMaxSignatureBytes = 4096;
    // Far above any installer; a server that sends more is not sending one.
    static constexpr qint64 kMaxArchiveBytes = qint64(1) << 30;

    static const char* const kVersionPath;
    static const char* const kArchivePath;
    static const char* const kSignatureSuffix; // ".sig"
    static const char* const kArchiveName; // "Reflexon.zip"
    static const char* const kDiskImageName; // "Reflexon.dmg"
    static const char* const kDefaultServer;
    // The release key's public half: the setting's default.
    static const char* const kReleasePublicKey;

    struct Settings
    {
        QUrl server{QString::fromLatin1(kDefaultServer)}; // must be https
        QString publicKeyFile; // PEM public key; empty: kReleasePublicKey
        QString caCertificatesFile; // PEM certificates trusted besides the system's
        QString downloadFolder; // empty: the first download folder
        QString localVersion; // empty: the application's version
        int versionTimeoutMs = kVersionTimeoutMs;
        std::function<bool(const QUrl&)> openUrl; // null: the desktop's default handler
        std::function<void()> quit; // null: ends the application's event loop
        // Where requests go; null: a manager of the checker's own. It must
        // outlive the checker.
        QNetworkAccessManager* network = nullptr;
    };

    CheckForUpdate();
    explicit CheckForUpdate(Settings settings);
    ~CheckForUpdate() override;

    void checkNewVersion(bool showResult);
    void downloadNewApp();
    void stopDownloadNewApp();

    QString archivePath() const { return m_archivePath; }
    QString diskImagePath() const { return m_diskImagePath; }

    // Leading dot-separated decimal numbers; anything after them, or after a
    // NUL byte, is ignored. Negative, zero or positive as a is lower, equal or higher.
    static int compareVersions(const QByteArray& a, const QByteArray& b);
    // Whether `signature` is the key holder's SHA-256 signature of the file.
    static bool verifySignature(const QString& filePath, const QByteArray& signature, const QByteArray& publicKeyPem,
                                QString* error = nullptr);

Q_SIGNALS:
    void sgSoftwareUpdateResult(QString version, int result);
    void sgDownloadProgress(qint64 received, qint64 total);

private Q_SLOTS:
    void onReadyToReceiveVersionNumber();
    void onFinishedReceiveVersionNumber();
    void onReadyToReceiveUpdateClient();
    void onFinishedToReceiveUpdateClient();
    void onFinishedReceiveSignature();
    void onOpenUpdateClient();
    void onError(QNetworkReply::NetworkError code);

private:
    QNetworkRequest requestFor(const char* path, const char* suffix = "") const;
    bool serverIsSecure() const;
    void compareVersionNumber();
    void failDownload(const QString& why);
    void dropReply(QNetworkReply*& reply);
    QString folder() const;
    QByteArray publicKeyPem() const;

    Settings m_settings;
    std::unique_ptr<QNetworkAccessManager> m_ownManager;
    QNetworkAccessManager* m_manager = nullptr;
    QNetworkReply* m_versionReply = nullptr;
    QNetworkReply* m_reply = nullptr; // the archive's
    QNetworkReply* m_signatureReply = nullptr;
    QByteArray m_versionText;
    QByteArray m_signature;
    QString m_archivePath;
    QString m_partPath;
    QString m_diskImagePath;
    std::unique_ptr<QFile> m_file;
    QTimer m_timer;
    bool m_showResult = false;
    bool m_timedOut = false;
    bool m_tooLarge = false;
};
