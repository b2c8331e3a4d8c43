#include "engine/CheckForUpdate.h"

#include "HttpsTestServer.h"
#include "ReleaseSigning.h"
#include "engine/EngineTestSupport.h"
#include "fixtures/TestPki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
// The server paths the updater is expected to fetch: the version text, and the archive, whose
// signature sits at the same path plus ".sig".
const std::string kVersion = "/macupdate/OvalisClient_Corvel_Mac.txt";
const std::string kArchive = "/macupdate/OvalisClient_Corvel.zip";

// Gives an empty array when the file cannot be opened, so a missing archive compares as empty
// rather than failing the read.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One sgSoftwareUpdateResult emission, kept in arrival order in UpdateFixture::results.
struct Result
{
    QString text;
    int code;
};

// An update server with a test certificate, a release key, a download
// folder, and a CheckForUpdate that trusts the test CA and records what it
// reports and opens.
struct UpdateFixture
{
    TestPki pki;
    // These member initialisers run in declaration order and depend on it: ca needs pki, leaf
    // needs ca, publicKeyPath needs releaseKey, and server needs leaf, so reordering the fields
    // would read unbuilt members.
    TestPki::Identity ca = pki.createCa("Update test CA");
    TestPki::Identity leaf = pki.createLeaf(ca, "127.0.0.1");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> releaseKey{EVP_EC_gen("P-256"), EVP_PKEY_free};
    std::string publicKeyPath = pki.writeFile("release.pub", publicPem(releaseKey.get()));
    HttpsTestServer server{leaf.certPath, leaf.keyPath};
    QTemporaryDir downloads;
    QList<Result> results;
    QList<QUrl> opened;
    // quits counts calls to the quit hook, and the two progress fields stay at -1 until a progress
    // signal arrives.
    int quits = 0;
    qint64 lastReceived = -1;
    qint64 lastTotal = -1;
    std::unique_ptr<CheckForUpdate> update;

    // Builds a new Settings on each call, so a test can change its copy, for example clear the CA
    // or shorten the time-out, without touching the others.
    CheckForUpdate::Settings settings()
    {
        CheckForUpdate::Settings s;
        s.server = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(server.port()));
        s.caCertificatesFile = QString::fromStdString(ca.certPath);
        s.publicKeyFile = QString::fromStdString(publicKeyPath);
        s.downloadFolder = downloads.path();
        s.localVersion = QStringLiteral("2.1.3.120");
        s.versionTimeoutMs = 20000; // loaded test machines are slow; the time-out row sets its own
        // Records the URL and reports success, so the updater goes on as if the file had really
        // opened.
        s.openUrl = [this](const QUrl& url) {
            opened << url;
            return true;
        };
        s.quit = [this] { ++quits; };
        return s;
    }

    // Replaces any earlier updater; the lambdas capture the fixture, which outlives every updater
    // it makes.
    void make(CheckForUpdate::Settings s)
    {
        update = std::make_unique<CheckForUpdate>(std::move(s));
        QObject::connect(update.get(), &CheckForUpdate::sgSoftwareUpdateResult, [this](QString text, int code) {
            results << Result{text, code};
        });
        QObject::connect(update.get(), &CheckForUpdate::sgDownloadProgress, [this](qint64 received, qint64 total) {
            lastReceived = received;
            lastTotal = total;
        });
    }

    // The locations in the download folder where the updater is expected to place the archive and
    // the disk image.
    QString archive() const { return downloads.path() + QStringLiteral("/Reflexon.zip"); }
    QString image() const { return downloads.path() + QStringLiteral("/Reflexon.dmg"); }
};
} // namespace

TEST(CheckForUpdateTest, VersionNumbersCompareByTheirLeadingNumbers)
{
    struct Case
    {
        QByteArray a, b;
        int sign;
    } cases[] = {
        {"2.1.3.120", "2.1.4.130\n", -1},
        {"2.1.3.120", "2.1.3.120\r\n", 0},
        {"2.1", "2.1.0.0", 0},
        {"10.0", "9.9.9", 1},
        {"2.1.3.120",
         QByteArray("2.1.3.120\0"
                    "9",
                    11),
         0}, // the server text ends at a NUL
        {"2.1.3.120", "2.1.3.120-beta.7", 0},
        {"2.1.3.120", "", 1}, // nothing readable is lower than any version
        {"2.1.3.120", "beta 3", 1},
        {"2.1.3", "2.1.3.", 0},
        {"1", "99999999999999999999", -1}, // overlong parts do not overflow into small numbers
    };
    for (const Case& c : cases) {
        const int r = CheckForUpdate::compareVersions(c.a, c.b);
        // (r > 0) - (r < 0) turns any int into -1, 0 or 1, so only the sign of compareVersions is
        // checked, not its size.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a.constData() << " vs " << c.b.constData();
    }
}

TEST(CheckForUpdateTest, VersionCheckOverHttpsReportsNewerOrCurrent)
{
    UpdateFixture f;
    // When the server is newer, the reported text is the server's text exactly as sent, newline
    // included; otherwise it is the local version. Unreadable text counts as up to date. The first
    // case passes show as false and still expects a result.
    struct Case
    {
        std::string serverText;
        bool show;
        int code;
        const char* text;
    } cases[] = {
        {"2.1.4.130\n", false, CheckForUpdate::NEW_VERSION_AVAILABLE, "2.1.4.130\n"},
        {"2.1.3.120", true, CheckForUpdate::VERSION_UP_TO_DATE, "2.1.3.120"},
        {"2.1.2.999", true, CheckForUpdate::VERSION_UP_TO_DATE, "2.1.3.120"},
        {"no number here", true, CheckForUpdate::VERSION_UP_TO_DATE, "2.1.3.120"},
    };
    for (const Case& c : cases) {
        // A new resource, cleared results and a new updater each round make first() belong to this
        // case alone.
        f.server.set(kVersion, {c.serverText});
        f.results.clear();
        f.make(f.settings());
        f.update->checkNewVersion(c.show);
        ASSERT_TRUE(eventually([&] { return !f.results.isEmpty(); }, 30000)) << c.serverText;
        EXPECT_EQ(f.results.first().code, c.code) << c.serverText;
        EXPECT_EQ(f.results.first().text, QString::fromLatin1(c.text)) << c.serverText;
    }
}

TEST(CheckForUpdateTest, AnUntrustedServerOrPlainHttpIsNoAnswer)
{
    UpdateFixture f;
    f.server.set(kVersion, {"9.0.0.0\n"});

    // Without the test CA the server's certificate is refused: no version is
    // believed, and an asked check says it failed rather than "up to date".
    CheckForUpdate::Settings untrusted = f.settings();
    // Without the CA file the TLS handshake fails, and served() staying at 0 shows the request
    // never reached the handler.
    untrusted.caCertificatesFile.clear();
    f.make(untrusted);
    f.update->checkNewVersion(true);
    ASSERT_TRUE(eventually([&] { return !f.results.isEmpty(); }, 30000));
    EXPECT_EQ(f.results.first().code, CheckForUpdate::UPDATE_FAILED);
    EXPECT_EQ(f.server.served(kVersion), 0);

    f.results.clear();
    CheckForUpdate::Settings plain = f.settings();
    plain.server = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(f.server.port()));
    f.make(plain);
    f.update->checkNewVersion(true);
    // No eventually() here: a plain-http server is refused inside checkNewVersion itself, before
    // the call returns.
    ASSERT_EQ(f.results.size(), 1);
    EXPECT_EQ(f.results.first().code, CheckForUpdate::UPDATE_FAILED);
    // The download is refused in the same synchronous way, and nothing gets opened.
    f.update->downloadNewApp();
    ASSERT_EQ(f.results.size(), 2);
    EXPECT_EQ(f.results.last().code, CheckForUpdate::UPDATE_FAILED);
    EXPECT_TRUE(f.opened.isEmpty());
}

TEST(CheckForUpdateTest, ASlowServerTimesOutAndCountsAsCurrent)
{
    UpdateFixture f;
    f.server.set(kVersion, {"9.0.0.0\n", 60000});
    CheckForUpdate::Settings s = f.settings();
    // 300 ms is far below the server's 60000 figure for this resource, so the time-out answers
    // first; a time-out counts as up to date, unlike the untrusted server, which gives
    // UPDATE_FAILED.
    s.versionTimeoutMs = 300;
    f.make(s);
    f.update->checkNewVersion(true);
    ASSERT_TRUE(eventually([&] { return !f.results.isEmpty(); }, 30000));
    EXPECT_EQ(f.results.first().code, CheckForUpdate::VERSION_UP_TO_DATE);
}

TEST(CheckForUpdateTest, ASignedArchiveIsPutInPlaceAndOpened)
{
    UpdateFixture f;
    // 300 KiB, that is 307200 bytes, which is also the total the last progress signal must report.
    const std::string archive(300 * 1024, 'z');
    f.server.set(kArchive, {archive});
    f.server.set(kArchive + ".sig", {sign(f.releaseKey.get(), archive)});
    // An old archive is replaced and an old image goes, so only fresh ones open.
    QFile(f.archive()).open(QIODevice::WriteOnly);
    {
        QFile old(f.image());
        old.open(QIODevice::WriteOnly);
        old.write("old");
    }

    f.make(f.settings());
    f.update->downloadNewApp();
    // The test waits for quit because quitting comes after opening the files, so every other
    // effect has happened by then.
    ASSERT_TRUE(eventually([&] { return f.quits == 1; }, 30000));
    ASSERT_EQ(f.results.size(), 1);
    EXPECT_EQ(f.results.first().code, CheckForUpdate::UPDATE_SUCCESS);
    EXPECT_EQ(f.lastReceived, qint64(archive.size()));
    EXPECT_EQ(f.lastTotal, qint64(archive.size()));
    EXPECT_EQ(readFile(f.archive()), QByteArray::fromStdString(archive));
    EXPECT_FALSE(QFile::exists(f.image()));
    // The archive is opened first and then the image path, and the order is part of the
    // expectation.
    EXPECT_EQ(f.opened, (QList<QUrl>{QUrl::fromLocalFile(f.archive()), QUrl::fromLocalFile(f.image())}));
}

TEST(CheckForUpdateTest, AnArchiveThatFailsItsSignatureIsNeverOpened)
{
    UpdateFixture f;
    const std::string archive(64 * 1024, 'a');
    std::string tampered = archive;
    // Changes one byte of a copy, so the genuine signature of the original no longer matches what
    // is served.
    tampered[1000] = 'b';
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> otherKey(EVP_EC_gen("P-256"), EVP_PKEY_free);

    struct Case
    {
        const char* name;
        std::string served;
        std::string signature; // empty: the server has none
    } cases[] = {
        {"unsigned", archive, ""},
        {"tampered", tampered, sign(f.releaseKey.get(), archive)},
        {"signed with another key", archive, sign(otherKey.get(), archive)},
        {"signature is noise", archive, std::string(72, 'x')},
        {"signature too long", archive, std::string(CheckForUpdate::kMaxSignatureBytes + 1, 'x')},
    };
    for (const Case& c : cases) {
        // A new server for each case makes served() count only this case's requests.
        HttpsTestServer server(f.leaf.certPath, f.leaf.keyPath);
        server.set(kArchive, {c.served});
        if (!c.signature.empty())
            server.set(kArchive + ".sig", {c.signature});
        CheckForUpdate::Settings s = f.settings();
        s.server = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(server.port()));
        f.results.clear();
        f.make(s);
        f.update->downloadNewApp();
        ASSERT_TRUE(eventually([&] { return !f.results.isEmpty(); }, 30000)) << c.name;
        EXPECT_EQ(f.results.first().code, CheckForUpdate::UPDATE_FAILED) << c.name;
        // Each case fetches the signature exactly once, even when none exists, which shows the
        // signature is checked before anything is kept.
        EXPECT_EQ(server.served(kArchive + ".sig"), 1) << c.name;
        EXPECT_TRUE(f.opened.isEmpty()) << c.name;
        EXPECT_EQ(f.quits, 0) << c.name;
        EXPECT_FALSE(QFile::exists(f.archive())) << c.name;
        // The download folder is left with no files at all, so no partial or rejected archive
        // stays behind.
        EXPECT_EQ(QDir(f.downloads.path()).entryList(QDir::Files), QStringList()) << c.name;
    }
}

TEST(CheckForUpdateTest, AStoppedDownloadReportsFailureAndOpensNothing)
{
    UpdateFixture f;
    const std::string archive(256 * 1024, 's');
    HttpsTestServer::Resource stalled{archive};
    // stall keeps the archive response from finishing, so the download is still running when it is
    // stopped.
    stalled.stall = true;
    f.server.set(kArchive, stalled);
    f.server.set(kArchive + ".sig", {sign(f.releaseKey.get(), archive)});
    f.make(f.settings());
    // With no download running, stopping emits nothing.
    f.update->stopDownloadNewApp(); // nothing running: nothing happens
    EXPECT_TRUE(f.results.isEmpty());
    f.update->downloadNewApp();
    // Qt spaces its progress signals out, so the archive's growth shows the download running.
    ASSERT_TRUE(eventually([&] { return QFileInfo(f.archive() + QStringLiteral(".part")).size() > 0; }, 30000));
    f.update->stopDownloadNewApp();
    ASSERT_TRUE(eventually([&] { return !f.results.isEmpty(); }, 30000));
    EXPECT_EQ(f.results.first().code, CheckForUpdate::UPDATE_FAILED);
    EXPECT_TRUE(f.opened.isEmpty());
    // The signature is never requested, so the archive comes before its signature, and a stopped
    // download never gets that far.
    EXPECT_EQ(f.server.served(kArchive + ".sig"), 0);
    EXPECT_EQ(QDir(f.downloads.path()).entryList(QDir::Files), QStringList());
    // Ends the stall set at the start, so the held response does not outlast the test.
    f.server.release();
}
