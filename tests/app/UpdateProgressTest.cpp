// The update download seen from the window's side: the controller passes on
// the bytes received, and the presenter's cancel stops the download.
#include "app/Controller.h"

#include "common/TempDir.h"
#include "engine/CheckForUpdate.h"
#include "engine/ClientEngineBase.h"
#include "engine/HttpsTestServer.h"
#include "engine/ReleaseSigning.h"
#include "unifiedprotocol/fixtures/TestPki.h"

#include "../engine/EngineTestSupport.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
const std::string kArchive = "/macupdate/OvalisClient_Corvel.zip";

// An engine whose update operations go to an update checker of the given
// settings, wired to the engine's signals as the application's default client is.
class UpdatingEngine : public ClientEngineBase
{
public:
    explicit UpdatingEngine(CheckForUpdate::Settings settings) : mUpdate(std::move(settings))
    {
        connect(&mUpdate, &CheckForUpdate::sgSoftwareUpdateResult, this, &ClientEngine::softwareUpdateResult);
        connect(&mUpdate, &CheckForUpdate::sgDownloadProgress, this, &ClientEngine::downloadProgress);
    }
    void updateApp() override { mUpdate.downloadNewApp(); }
    void stopDownloadApp() override { mUpdate.stopDownloadNewApp(); }

private:
    CheckForUpdate mUpdate;
};
} // namespace

TEST(UpdateProgressTest, TheDownloadBarGetsBytesAndCancelStopsTheDownload)
{
    TestPki pki;
    TestPki::Identity ca = pki.createCa("Update progress CA");
    TestPki::Identity leaf = pki.createLeaf(ca, "127.0.0.1");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> releaseKey{EVP_EC_gen("P-256"), EVP_PKEY_free};
    const std::string publicKeyPath = pki.writeFile("release.pub", publicPem(releaseKey.get()));
    HttpsTestServer server{leaf.certPath, leaf.keyPath};
    QTemporaryDir downloads;
    TempDir dir;
    const QString base = QString::fromStdString(dir.path());
    int opened = 0;

    CheckForUpdate::Settings settings;
    settings.server = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(server.port()));
    settings.caCertificatesFile = QString::fromStdString(ca.certPath);
    settings.publicKeyFile = QString::fromStdString(publicKeyPath);
    settings.downloadFolder = downloads.path();
    settings.localVersion = QStringLiteral("2.1.3.120");
    settings.openUrl = [&](const QUrl&) {
        ++opened;
        return true;
    };
    settings.quit = [] {};
    Controller controller(
        nullptr, false, std::make_unique<UpdatingEngine>(settings),
        Controller::Paths{base + "/s.ini", base + "/code", base + "/data", base + "/config", base + "/generic"});
    QSignalSpy progress(&controller, &Controller::downloadProgress);
    QSignalSpy notices(&controller, &Controller::notifyEvent);
    auto noticed = [&](int code) {
        for (const QList<QVariant>& notice : notices)
            if (notice.at(0).toInt() == code)
                return true;
        return false;
    };
    auto last = [&](int column) { return progress.isEmpty() ? -1 : progress.last().at(column).toLongLong(); };

    // Half the archive arrives and the server stalls: the bar shows part of
    // the bytes of the whole (Qt spaces its reports out, so not exactly half).
    const std::string archive(256 * 1024, 'z');
    HttpsTestServer::Resource stalled{archive};
    stalled.stall = true;
    server.set(kArchive, stalled);
    controller.updateApp();
    ASSERT_TRUE(eventually([&] { return last(0) > 0; }, 20000));
    EXPECT_EQ(last(1), qint64(archive.size()));
    for (const QList<QVariant>& step : progress)
        EXPECT_LE(step.at(0).toLongLong(), qint64(archive.size() / 2));
    controller.stopDownloadApp();
    ASSERT_TRUE(eventually([&] { return noticed(CheckForUpdate::UPDATE_FAILED); }, 20000));
    server.release();

    // A whole, signed archive: the bar reaches its end before the download is reported complete.
    progress.clear();
    server.set(kArchive, {archive});
    server.set(kArchive + ".sig", {sign(releaseKey.get(), archive)});
    controller.updateApp();
    ASSERT_TRUE(eventually([&] { return noticed(CheckForUpdate::UPDATE_SUCCESS); }, 20000));
    EXPECT_EQ(last(0), qint64(archive.size()));
    EXPECT_EQ(last(1), qint64(archive.size()));
    EXPECT_TRUE(eventually([&] { return opened == 1; }, 20000));
}
