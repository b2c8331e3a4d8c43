/*
 * Checks an HTTPS server for a newer version and downloads a signed update archive.
 * checkNewVersion fetches a small version text under a single-shot timer, keeps at most
 * kMaxVersionBytes of it, and compares it part by part with the local version, reporting through
 * sgSoftwareUpdateResult. downloadNewApp streams the archive into a ".part" file with a size cap,
 * then fetches the detached signature, checks it with OpenSSL against the release key, renames the
 * file into place, opens it and, after a delay, the disk image, and then quits. The three reply
 * pointers are the shared state: each finished handler takes its pointer and nulls it, and
 * dropReply and the destructor abort whatever is still running.
 */
#include "engine/CheckForUpdate.h"

#include "engine/EngineLog.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>

#include <utility>
#include <vector>

// requestFor sets these paths on the configured server URL; the signature is fetched from the
// archive path with kSignatureSuffix appended.
const char* const CheckForUpdate::kVersionPath = "/macupdate/OvalisClient_Corvel_Mac.txt";
const char* const CheckForUpdate::kArchivePath = "/macupdate/OvalisClient_Corvel.zip";
const char* const CheckForUpdate::kSignatureSuffix = ".sig";
// Both names are joined to folder() to form the local paths.
const char* const CheckForUpdate::kArchiveName = "Reflexon.zip";
const char* const CheckForUpdate::kDiskImageName = "Reflexon.dmg";
const char* const CheckForUpdate::kDefaultServer = "https://update.veylis.invalid";
// Used by publicKeyPem when no key file is configured.
const char* const CheckForUpdate::kReleasePublicKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEUBnNHwQhRLdUZegsS9DhZMwClgDk\n"
    "6bK4Y4BVCHPelPkX1OXZCCtJUXtNirbDgKFp/E0AzD0kfHTbX9NwvxSgzg==\n"
    "-----END PUBLIC KEY-----\n";

namespace
{
// More digits than this is not a version part; it also keeps the number in range.
constexpr int kMaxVersionPartDigits = 9;
// The archive is verified in pieces of this size, so it is never held in memory whole.
constexpr qint64 kVerifyChunkBytes = 64 * 1024;
constexpr int kMaxLoggedVersionChars = 64;

// Reads runs of up to 9 digits joined by single dots, up to the first NUL. "2.10.3\n" gives
// {2,10,3}, "1.2." gives {1,2}, and "v2.1" gives {} because the text must start with a digit.
// "1234567890" gives {123456789}, because the tenth digit is not a dot.
std::vector<qulonglong> versionParts(const QByteArray& text)
{
    const int nul = text.indexOf('\0');
    const QByteArray head = nul < 0 ? text : text.left(nul);
    std::vector<qulonglong> parts;
    int i = 0;
    while (i < head.size()) {
        int digits = 0;
        qulonglong value = 0;
        while (i < head.size() && head[i] >= '0' && head[i] <= '9' && digits < kMaxVersionPartDigits) {
            value = value * 10 + qulonglong(head[i] - '0');
            ++i;
            ++digits;
        }
        // No digit at this point ends the parse; this is what makes a leading non-digit yield no
        // parts.
        if (digits == 0)
            break;
        parts.push_back(value);
        // Continues only past a dot that is directly followed by a digit.
        if (i + 1 < head.size() && head[i] == '.' && head[i + 1] >= '0' && head[i + 1] <= '9')
            ++i;
        else
            break;
    }
    return parts;
}

// Deleters for unique_ptr, so each OpenSSL object in verifySignature is freed on every return
// path.
struct BioFree
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
} // namespace

CheckForUpdate::CheckForUpdate() : CheckForUpdate(Settings())
{
}

CheckForUpdate::CheckForUpdate(Settings settings) : m_settings(std::move(settings))
{
    // An injected manager is used without being owned; otherwise m_ownManager keeps a private one
    // alive as long as this object.
    if (m_settings.network) {
        m_manager = m_settings.network;
    } else {
        m_ownManager = std::make_unique<QNetworkAccessManager>();
        m_manager = m_ownManager.get();
    }
    // On timeout, m_timedOut is set and the reply aborted. The finished handler that abort
    // triggers then compares the partial text instead of reporting a failure.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        ENGINE_LOG(LogDebug) << "void CheckForUpdate::checkNewVersion(bool)"
                             << " timeout!!";
        m_timedOut = true;
        if (m_versionReply)
            m_versionReply->abort();
    });
}

// Pending replies are detached first so no handler runs on a destroyed object. A non-null m_file
// means the ".part" file has not yet been verified, so it is removed.
CheckForUpdate::~CheckForUpdate()
{
    dropReply(m_versionReply);
    dropReply(m_signatureReply);
    dropReply(m_reply);
    if (m_file) {
        m_file->close();
        QFile::remove(m_partPath);
    }
}

// Disconnecting before abort keeps the finished signal that abort emits away from this object's
// handlers. deleteLater lets the reply outlive a signal it may be emitting, and the reference is
// then nulled.
void CheckForUpdate::dropReply(QNetworkReply*& reply)
{
    if (!reply)
        return;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    reply = nullptr;
}

bool CheckForUpdate::serverIsSecure() const
{
    if (m_settings.server.scheme() == QLatin1String("https") && m_settings.server.isValid())
        return true;
    ENGINE_LOG(LogWarn) << "[CheckForUpdate] refused an update server that is not HTTPS:"
                        << m_settings.server.toString();
    return false;
}

// setPath replaces any path in the configured server URL. The optional CA file adds to the default
// authorities and does not replace them, and peers are always verified.
QNetworkRequest CheckForUpdate::requestFor(const char* path, const char* suffix) const
{
    QUrl url = m_settings.server;
    url.setPath(QString::fromLatin1(path) + QString::fromLatin1(suffix));
    QNetworkRequest request(url);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!m_settings.caCertificatesFile.isEmpty()) {
        QList<QSslCertificate> cas = ssl.caCertificates();
        cas += QSslCertificate::fromPath(m_settings.caCertificatesFile, QSsl::Pem);
        ssl.setCaCertificates(cas);
    }
    request.setSslConfiguration(ssl);
    return request;
}

// The configured folder comes first, then the first standard download location, then the home
// directory.
QString CheckForUpdate::folder() const
{
    if (!m_settings.downloadFolder.isEmpty())
        return m_settings.downloadFolder;
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation);
    return folders.isEmpty() ? QDir::homePath() : folders.first();
}

QByteArray CheckForUpdate::publicKeyPem() const
{
    if (m_settings.publicKeyFile.isEmpty())
        return QByteArray(kReleasePublicKey);
    QFile file(m_settings.publicKeyFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The key file is read only up to a cap; an unreadable file gives an empty key, which
    // verifySignature refuses as unreadable.
    return file.read(kMaxSignatureBytes * 4);
}

// A refused server is reported only when the user asked for a result. A new check stops the timer,
// drops an earlier reply and clears its text before sending.
void CheckForUpdate::checkNewVersion(bool showResult)
{
    m_showResult = showResult;
    if (!serverIsSecure()) {
        if (showResult)
            Q_EMIT sgSoftwareUpdateResult(QString(), UPDATE_FAILED);
        return;
    }
    m_timer.stop();
    dropReply(m_versionReply);
    m_versionText.clear();
    m_timedOut = false;
    m_versionReply = m_manager->get(requestFor(kVersionPath));
    connect(m_versionReply, &QNetworkReply::readyRead, this, &CheckForUpdate::onReadyToReceiveVersionNumber);
    connect(m_versionReply, &QNetworkReply::finished, this, &CheckForUpdate::onFinishedReceiveVersionNumber);
    m_timer.start(m_settings.versionTimeoutMs);
}

// Bytes past the cap are read and thrown away so they do not pile up in the reply's buffer.
void CheckForUpdate::onReadyToReceiveVersionNumber()
{
    if (!m_versionReply)
        return;
    const qint64 room = kMaxVersionBytes - m_versionText.size();
    if (room > 0)
        m_versionText += m_versionReply->read(room);
    m_versionReply->readAll(); // beyond the limit: not a version file, dropped
}

// Taking and nulling the pointer first makes a repeated signal a no-op. The reply is still read
// after deleteLater, which only deletes once control returns to the event loop.
void CheckForUpdate::onFinishedReceiveVersionNumber()
{
    m_timer.stop();
    QNetworkReply* reply = m_versionReply;
    m_versionReply = nullptr;
    if (!reply)
        return;
    const qint64 room = kMaxVersionBytes - m_versionText.size();
    if (room > 0)
        m_versionText += reply->read(room);
    reply->disconnect(this);
    reply->deleteLater();
    // A refused certificate or a server error is no answer at all; only a time-out
    // compares what came so far.
    if (reply->error() != QNetworkReply::NoError && !m_timedOut) {
        ENGINE_LOG(LogWarn) << "[CheckForUpdate] version check failed:" << reply->errorString();
        if (m_showResult)
            Q_EMIT sgSoftwareUpdateResult(QString(), UPDATE_FAILED);
        return;
    }
    compareVersionNumber();
}

// Returns -1, 0 or 1. If either side has no parts, the side with parts is greater: {} against {1}
// gives -1, and {} against {} gives 0. Missing parts count as 0 and parts compare as numbers, so
// "1.2" equals "1.2.0" and "1.10" is above "1.9".
int CheckForUpdate::compareVersions(const QByteArray& a, const QByteArray& b)
{
    const std::vector<qulonglong> x = versionParts(a);
    const std::vector<qulonglong> y = versionParts(b);
    if (x.empty() || y.empty())
        return int(!x.empty()) - int(!y.empty());
    for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        const qulonglong p = i < x.size() ? x[i] : 0;
        const qulonglong q = i < y.size() ? y[i] : 0;
        if (p != q)
            return p < q ? -1 : 1;
    }
    return 0;
}

void CheckForUpdate::compareVersionNumber()
{
    ENGINE_LOG(LogDebug) << "void CheckForUpdate::compareVersionNumber()";
    // A newer server version is reported even for a silent check; "up to date", which also covers
    // an unreadable server text, is reported only when asked for.
    const QString local =
        m_settings.localVersion.isEmpty() ? QCoreApplication::applicationVersion() : m_settings.localVersion;
    // The server's text is outside input: one line of it at most reaches the log.
    ENGINE_LOG(LogDebug) << "Local version: " << local << " ServerVersionNumber: "
                         << QString::fromUtf8(m_versionText).simplified().left(kMaxLoggedVersionChars);
    // An empty or unreadable server text is lower than any local version.
    if (!versionParts(m_versionText).empty() && compareVersions(local.toLatin1(), m_versionText) < 0)
        Q_EMIT sgSoftwareUpdateResult(QString::fromUtf8(m_versionText), NEW_VERSION_AVAILABLE);
    else if (m_showResult)
        Q_EMIT sgSoftwareUpdateResult(local, VERSION_UP_TO_DATE);
}

void CheckForUpdate::downloadNewApp()
{
    ENGINE_LOG(LogDebug) << "void CheckForUpdate::downloadNewApp()";
    // Also blocks while the signature of an earlier download is still being fetched.
    if (m_reply || m_signatureReply)
        return; // one download at a time: a second would write the same file
    if (!serverIsSecure()) {
        Q_EMIT sgSoftwareUpdateResult(QString(), UPDATE_FAILED);
        return;
    }
    m_archivePath = folder() + QLatin1Char('/') + QString::fromLatin1(kArchiveName);
    // Written aside and put in place only once its signature holds, so no
    // unchecked archive ever carries the name that gets opened.
    m_partPath = m_archivePath + QStringLiteral(".part");
    m_tooLarge = false;
    // Removing both files first means nothing left over from an earlier run can carry the final
    // name if this download fails.
    QFile::remove(m_archivePath);
    QFile::remove(m_partPath);
    m_file = std::make_unique<QFile>(m_partPath);
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ENGINE_LOG(LogWarn) << "[CheckForUpdate] cannot write" << m_partPath << m_file->errorString();
        m_file.reset();
        Q_EMIT sgSoftwareUpdateResult(QString(), UPDATE_FAILED);
        return;
    }
    ENGINE_LOG(LogDebug) << "[CheckForUpdate] downloading to" << m_archivePath;
    m_reply = m_manager->get(requestFor(kArchivePath));
    connect(m_reply, &QNetworkReply::finished, this, &CheckForUpdate::onFinishedToReceiveUpdateClient);
    connect(m_reply, &QNetworkReply::readyRead, this, &CheckForUpdate::onReadyToReceiveUpdateClient);
    // errorOccurred only logs; failures are handled once, in the finished handler.
    connect(m_reply, &QNetworkReply::errorOccurred, this, &CheckForUpdate::onError);
}

void CheckForUpdate::onReadyToReceiveUpdateClient()
{
    if (!m_reply || !m_file)
        return;
    const QByteArray bytes = m_reply->readAll();
    // The cap is checked before writing, so the file never grows past kMaxArchiveBytes; m_tooLarge
    // lets the finished handler name the cause.
    if (m_file->size() + bytes.size() > kMaxArchiveBytes) {
        m_tooLarge = true;
        m_reply->abort();
        return;
    }
    // A short write aborts the reply, and the finished handler then sees an error and fails the
    // download.
    if (m_file->write(bytes) != bytes.size()) {
        m_reply->abort();
        return;
    }
    // Counted here rather than taken from the reply's own progress signal,
    // which Qt holds back for a while after the start: a download that
    // arrives in one burst and then stalls would show no bytes at all.
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    // The total is -1 when the server sent no Content-Length.
    Q_EMIT sgDownloadProgress(m_file->size(), length.isValid() ? length.toLongLong() : -1);
}

void CheckForUpdate::stopDownloadNewApp()
{
    // Closing the file first makes the finished handler see a closed file and fail the download,
    // which removes the ".part" file. During the signature fetch, the abort reaches
    // onFinishedReceiveSignature instead.
    if (m_reply && m_file) {
        m_file->close();
        m_reply->abort();
    } else if (m_signatureReply) {
        m_signatureReply->abort();
    }
}

// The final name was cleared when the download started, so after this neither file remains.
void CheckForUpdate::failDownload(const QString& why)
{
    ENGINE_LOG(LogWarn) << "[CheckForUpdate] update refused:" << why;
    if (m_file)
        m_file->close();
    m_file.reset();
    QFile::remove(m_partPath);
    Q_EMIT sgSoftwareUpdateResult(QString(), UPDATE_FAILED);
}

void CheckForUpdate::onFinishedToReceiveUpdateClient()
{
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    if (!reply)
        return;
    if (m_file && m_file->isOpen() && reply->error() == QNetworkReply::NoError)
        m_file->write(reply->readAll());
    reply->disconnect(this);
    reply->deleteLater();
    m_diskImagePath = folder() + QLatin1Char('/') + QString::fromLatin1(kDiskImageName);
    // Done before the error check, so a failed download also removes the old image.
    QFile::remove(m_diskImagePath); // only a freshly unpacked image is ever opened
    // A closed file here means stopDownloadNewApp ran.
    if (reply->error() != QNetworkReply::NoError || !m_file || !m_file->isOpen()) {
        failDownload(m_tooLarge ? QStringLiteral("archive larger than the limit") : reply->errorString());
        return;
    }
    // Closed before the signature arrives, so that verifySignature reads complete contents.
    m_file->close();
    m_signature.clear();
    m_signatureReply = m_manager->get(requestFor(kArchivePath, kSignatureSuffix));
    connect(m_signatureReply, &QNetworkReply::readyRead, this, [this] {
        // Keeps up to one byte past the limit, which is enough to tell an oversized signature.
        // Once kMaxSignatureBytes+1 bytes are held, room is 0 and the reply is aborted.
        const qint64 room = kMaxSignatureBytes + 1 - m_signature.size();
        if (room > 0)
            m_signature += m_signatureReply->read(room);
        if (m_signature.size() > kMaxSignatureBytes)
            m_signatureReply->abort();
    });
    connect(m_signatureReply, &QNetworkReply::finished, this, &CheckForUpdate::onFinishedReceiveSignature);
}

void CheckForUpdate::onFinishedReceiveSignature()
{
    QNetworkReply* reply = m_signatureReply;
    m_signatureReply = nullptr;
    if (!reply)
        return;
    // Reads what is still buffered, under the same one-past-the-limit cap.
    const qint64 room = kMaxSignatureBytes + 1 - m_signature.size();
    if (room > 0)
        m_signature += reply->read(room);
    reply->disconnect(this);
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        failDownload(QStringLiteral("no signature: ") + reply->errorString());
        return;
    }
    // Caught here when the last read, rather than readyRead, went past the limit.
    if (m_signature.size() > kMaxSignatureBytes) {
        failDownload(QStringLiteral("signature larger than the limit"));
        return;
    }
    QString error;
    if (!verifySignature(m_partPath, m_signature, publicKeyPem(), &error)) {
        failDownload(error);
        return;
    }
    // The file is already closed; resetting it keeps the destructor and failDownload from treating
    // the verified file as a partial one.
    m_file.reset();
    // QFile::rename does not overwrite an existing file; the target was removed when the download
    // started.
    if (!QFile::rename(m_partPath, m_archivePath)) {
        failDownload(QStringLiteral("cannot put the archive in place"));
        return;
    }
    Q_EMIT sgSoftwareUpdateResult(QString(), UPDATE_SUCCESS);
    ENGINE_LOG(LogDebug) << "openUrl" << m_archivePath;
    const QUrl archive = QUrl::fromLocalFile(m_archivePath);
    if (m_settings.openUrl)
        m_settings.openUrl(archive);
    else
        QDesktopServices::openUrl(archive);
    // The image opens after kOpenImageDelayMs, giving the opened archive time to be unpacked
    // beside it.
    QTimer::singleShot(kOpenImageDelayMs, this, &CheckForUpdate::onOpenUpdateClient);
}

void CheckForUpdate::onOpenUpdateClient()
{
    const QUrl image = QUrl::fromLocalFile(m_diskImagePath);
    if (m_settings.openUrl)
        m_settings.openUrl(image);
    else
        QDesktopServices::openUrl(image);
    // The quit hook exists so the application is not ended from inside a test.
    if (m_settings.quit)
        m_settings.quit();
    else
        QCoreApplication::quit();
    ENGINE_LOG(LogDebug) << "openUrl" << m_diskImagePath;
}

void CheckForUpdate::onError(QNetworkReply::NetworkError)
{
    ENGINE_LOG(LogDebug) << "void CheckForUpdate::onError(QNetworkReply::NetworkError)"
                         << (m_reply ? m_reply->errorString() : QString());
}

// Parses the PEM key from memory, hashes the file with SHA-256 in chunks, and checks the signature
// over that hash. Every failure goes through fail, which clears OpenSSL's error queue so later
// OpenSSL calls do not see stale errors.
bool CheckForUpdate::verifySignature(const QString& filePath, const QByteArray& signature,
                                     const QByteArray& publicKeyPem, QString* error)
{
    auto fail = [error](const char* why) {
        ERR_clear_error();
        if (error)
            *error = QString::fromLatin1(why);
        return false;
    };
    // Checked before any key parsing or file access.
    if (signature.isEmpty() || signature.size() > kMaxSignatureBytes)
        return fail("missing signature");
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())));
    // A failed BIO gives no key, which is reported as an unreadable key.
    std::unique_ptr<EVP_PKEY, PkeyFree> key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key)
        return fail("unreadable release key");
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return fail("archive not readable");
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Fails for a key type that cannot verify a SHA-256 digest.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return fail("release key of an unusable kind");
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(kVerifyChunkBytes);
        // An empty chunk with no error is just the end of the file; only a set error is a read
        // failure.
        if (chunk.isEmpty() && file.error() != QFileDevice::NoError)
            return fail("archive not readable");
        if (EVP_DigestVerifyUpdate(ctx.get(), chunk.constData(), size_t(chunk.size())) != 1)
            return fail("release key of an unusable kind");
    }
    // Any result other than 1, whether a mismatch or an OpenSSL error, counts as no match.
    if (EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                              size_t(signature.size())) != 1)
        return fail("signature does not match");
    return true;
}
