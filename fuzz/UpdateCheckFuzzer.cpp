// The update check's readers of the update server's replies: a whole check
// runs against replies served from memory through the network access
// manager the check is given, in the steps the real one takes (pieces with
// readyRead, then errorOccurred for a failure, then finished). Byte 0 holds
// the shapes of the version, installer and signature replies (two bits
// each: whole, chunked, 404, cut short) and, in bit 6, has the harness sign
// the installer with the key the check trusts; bytes 1-2 and 3-4 are the
// lengths (big-endian) of the version text and the installer, the rest is
// the signature. A newer version is downloaded, as when the presenter
// agrees.
// Fails on any sanitizer report, a signature that verifies without the
// harness signing, a check that never reports, an archive in place after a
// refused download, or a reply the check never let go. Each check has a
// checker of its own, so it ends with nothing of it left. HTTPS itself is
// the toolkit's; the check's own tests run it against a loopback server.
#include "engine/CheckForUpdate.h"

#include "support/QtApp.h"
#include "support/ScratchPath.h"
#include "support/ServedNetwork.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{

// What every check needs: the served network, the key the check trusts and
// a scratch folder, made once.
struct UpdateWorld
{
    ServedNetwork network;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> signingKey{EVP_EC_gen("P-256"), EVP_PKEY_free};
    QString folder;
    QString keyFile;

    UpdateWorld()
    {
        folder = QString::fromStdString(scratchPath(QDir::tempPath().toStdString(), "veylis-fuzz-update"));
        QDir().mkpath(folder);
        keyFile = folder + QStringLiteral("/release.pub");
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        PEM_write_bio_PUBKEY(bio.get(), signingKey.get());
        char* pem = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &pem);
        write(keyFile, QByteArray(pem, int(size)));
    }

    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            std::abort();
    }

    QByteArray sign(const QByteArray& bytes) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        size_t size = 0;
        if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, signingKey.get()) != 1 ||
            EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(bytes.constData()),
                           size_t(bytes.size())) != 1)
            std::abort();
        QByteArray signature(int(size), '\0');
        if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                           reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size())) != 1)
            std::abort();
        signature.resize(int(size));
        return signature;
    }
};

// Runs the event loop until the check reports; every path of the check
// reports, so one that does not is a finding.
int awaitResult(QEventLoop& loop, const int& result)
{
    if (result == 0) {
        // A timer of our own: a single-shot one outlives the loop by its
        // whole interval, holding memory across inputs.
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(20000);
        loop.exec();
    }
    if (result == 0) {
        std::fprintf(stderr, "the update check never reported\n");
        std::abort();
    }
    return result;
}

void updateCheck(const QByteArray& bytes)
{
    static QtApp* app = new QtApp();
    (void)app;
    static UpdateWorld* world = new UpdateWorld();
    const auto byteAt = [&](int i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0; };
    const int shapes = byteAt(0);
    const bool harnessSigns = shapes & 0x40;
    int at = 5;
    const auto take = [&](int length) {
        const QByteArray part = bytes.mid(std::min(at, int(bytes.size())), length);
        at += part.size();
        return part;
    };
    const QByteArray version = take(byteAt(1) << 8 | byteAt(2));
    const QByteArray archive = take(byteAt(3) << 8 | byteAt(4));
    const QByteArray signature = harnessSigns ? world->sign(archive) : take(int(bytes.size()));
    const auto shape = [&](int shift) { return ServedReply::Shape(shapes >> shift & 3); };
    const QByteArray archivePath(CheckForUpdate::kArchivePath);
    world->network.set(CheckForUpdate::kVersionPath, {version, shape(0)});
    world->network.set(archivePath, {archive, shape(2)});
    world->network.set(archivePath + CheckForUpdate::kSignatureSuffix, {signature, shape(4)});

    CheckForUpdate::Settings settings;
    settings.server = QUrl(QStringLiteral("https://127.0.0.1:8443"));
    settings.network = &world->network;
    settings.publicKeyFile = world->keyFile;
    settings.downloadFolder = world->folder;
    settings.localVersion = QStringLiteral("2.1.3");
    settings.versionTimeoutMs = 20000; // no input waits for it
    settings.openUrl = [](const QUrl&) { return true; };
    settings.quit = [] {};
    const QString placed = world->folder + QLatin1Char('/') + QString::fromLatin1(CheckForUpdate::kArchiveName);
    {
        CheckForUpdate check(settings);
        QEventLoop loop;
        int result = 0;
        QObject::connect(&check, &CheckForUpdate::sgSoftwareUpdateResult, &loop, [&](QString, int code) {
            result = code;
            loop.quit();
        });
        // Shown, as when asked for: an up-to-date answer reports too.
        check.checkNewVersion(true);
        if (awaitResult(loop, result) == CheckForUpdate::NEW_VERSION_AVAILABLE) {
            result = 0;
            check.downloadNewApp();
            const int outcome = awaitResult(loop, result);
            if (outcome == CheckForUpdate::UPDATE_SUCCESS && !harnessSigns)
                std::abort();
            if (outcome != CheckForUpdate::UPDATE_SUCCESS && QFile::exists(placed))
                std::abort();
        }
    }
    // Steps still queued for replies the check dropped run now, then every
    // reply the check made must be gone.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (world->network.open() > 0) {
        std::fprintf(stderr, "the update check kept %d replies\n", world->network.open());
        std::abort();
    }
    for (const char* name : {CheckForUpdate::kArchiveName, CheckForUpdate::kDiskImageName})
        QFile::remove(world->folder + QLatin1Char('/') + QString::fromLatin1(name));
}

} // namespace

// Every check makes and frees a checker and its replies: a small quarantine
// keeps the process small and still catches a use after free within a
// check.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16:malloc_context_size=10";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    updateCheck(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    return 0;
}
