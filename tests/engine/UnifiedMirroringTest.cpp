// The main road end to end on the newest generation: a desktop client logs in
// with a code to a unified receiver over TLS, mirrors the virtual display over
// the encrypted media channel, and the frames the receiver decrypted and
// authenticated decode back to the screen.
#include "EngineTestSupport.h"
#include "PatternPicture.h"
#include "FakeUnifiedReceiver.h"
#include "engine/DesktopClient.h"
#include "engine/Reflexon2ClientAPI.h"
#include "fixtures/TestPki.h"
#include "unifiedprotocol/transport/CertificateProvider.h"
#include "xpattern/XPatternClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>

namespace
{
// The process's threads by id and name; the fake receiver's own are left out.
std::map<int, std::string> threads()
{
    std::map<int, std::string> all;
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream comm("/proc/self/task/" + tid.toStdString() + "/comm");
        std::string name;
        if (std::getline(comm, name) && name.rfind("fakeup", 0) != 0)
            all[tid.toInt()] = name;
    }
    return all;
}

// The threads of now that were not there before, by id and name.
std::map<int, std::string> startedSince(const std::map<int, std::string>& before)
{
    std::map<int, std::string> started;
    for (const auto& t : threads())
        if (!before.count(t.first))
            started.insert(t);
    return started;
}

std::multiset<std::string> namesOf(const std::map<int, std::string>& threads)
{
    std::multiset<std::string> names;
    for (const auto& t : threads)
        names.insert(t.second);
    return names;
}

std::string listed(const std::map<int, std::string>& threads)
{
    std::string all;
    for (const auto& t : threads)
        all += (all.empty() ? "" : " ") + t.second + "/" + std::to_string(t.first);
    return all;
}

// A receiver certificate from a throwaway authority the client trusts while it lives.
class TrustedReceiverIdentity
{
public:
    TrustedReceiverIdentity()
    {
        m_ca = m_pki.createCa("Test Receiver CA");
        m_leaf = m_pki.createLeaf(m_ca, "receiver");
        unifiedprotocol::CertificateProvider::setTrustedCaFile(m_ca.certPath);
    }
    ~TrustedReceiverIdentity() { unifiedprotocol::CertificateProvider::setTrustedCaFile(""); }
    const TestPki::Identity& leaf() const { return m_leaf; }

private:
    TestPki m_pki;
    TestPki::Identity m_ca;
    TestPki::Identity m_leaf;
};
} // namespace

TEST(UnifiedMirroringTest, TheScreenReachesAUnifiedReceiverEncryptedAndDecodesBack)
{
    XPatternClient painter;
    ASSERT_TRUE(painter.ok()) << "no display";
    const int width = painter.width(), height = painter.height();
    painter.draw(1);

    TrustedReceiverIdentity identity;
    fakeunified::Options options;
    options.address = engineAddress(130);
    options.certPath = identity.leaf().certPath;
    options.keyPath = identity.leaf().keyPath;
    options.auth = fakeunified::Options::PinBox;
    options.pin = "4821";
    options.width = unsigned(width);
    options.height = unsigned(height);
    fakeunified::FakeUnifiedReceiver fake(options);
    ASSERT_TRUE(fake.Start());

    const auto threadsBeforeLogin = threads();
    auto owned = std::make_unique<DesktopClient>();
    DesktopClient& client = *owned;
    client.setAudioProjecton(false);
    EngineRecorder rec(client);
    client.loginByIP(QString::fromStdString(options.address), QStringLiteral("4821"));
    ASSERT_EQ(rec.lastLogin(), LOGIN_SUCCESS);
    EXPECT_FALSE(fake.AuthenticationFailed());
    Device* device = rec.logins().back().device;
    // The login's threads, once each has named itself.
    ASSERT_TRUE(eventually([&] { return !namesOf(startedSince(threadsBeforeLogin)).count("engine_tests"); }, 2000));
    const auto threadsBefore = threads();
    const auto loginThreads = namesOf(startedSince(threadsBeforeLogin));

    client.startMirroring(device);
    ASSERT_EQ(rec.mirrorResults(), std::vector<int>{MIRROR_STARTED});
    EXPECT_EQ(client.getClientInfo()->sharingType(), ClientInfo::SCREEN_MIRROR);

    // Every change of the screen brings a frame; the first is a key picture.
    for (int n = 2; n <= 4; ++n) {
        const size_t before = fake.Video().size();
        painter.draw(n);
        ASSERT_TRUE(eventually([&] { return fake.Video().size() > before; }, 10000)) << "no frame after pattern " << n;
    }
    auto frames = fake.Video();
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(hasKeyPicture(frames[0].data));
    EXPECT_EQ(frames[0].width, unsigned(width));
    EXPECT_EQ(frames[0].height, unsigned(height));
    EXPECT_FALSE(startedSince(threadsBefore).empty()) << "the mirroring started no thread of its own";

    // The receiver's decrypted stream shows the screen as last drawn.
    painter.draw(8);
    double psnr = 0;
    ASSERT_TRUE(eventually(
        [&] {
            std::string stream;
            for (const auto& f : fake.Video())
                stream += f.data;
            const auto rgb = lastDecodedPicture(stream, width, height);
            psnr = rgb.empty() ? 0 : psnrAgainstPattern(rgb, 8, width, height);
            return psnr >= 30.0;
        },
        20000))
        << "decoded frames never matched the screen at 30 dB (last " << psnr << " dB)";
    std::cout << "[ unified ] decoded PSNR " << psnr << " dB over " << fake.Video().size() << " frames\n";

    // The stop hands the stream a time-out for the receiver's answer, and a
    // unified stream's stop waits for no answer at all: a stop that lasted as
    // long waited for something it must not.
    QElapsedTimer timer;
    timer.start();
    client.stopMirroring(device);
    EXPECT_LT(timer.elapsed(), qint64(Reflexon2::Reflexon2ClientAPI::kStopTimeoutMs));
    EXPECT_FALSE(client.isMirroringActive());
    // Stopping ends the threads the mirroring started: what is left of them is
    // no more than the login had (the capture's event thread, reopened for the
    // stream's size, lives on with the login).
    EXPECT_TRUE(eventually(
        [&] {
            const auto now = namesOf(startedSince(threadsBeforeLogin));
            return std::includes(loginThreads.begin(), loginThreads.end(), now.begin(), now.end());
        },
        2000))
        << "threads started since the login and left after the stop: " << listed(startedSince(threadsBeforeLogin));
    EXPECT_TRUE(eventually([&] { return client.getClientInfo()->streamState() == ClientInfo::STREAM_STOP; }));
    EXPECT_EQ(client.getClientInfo()->sharingType(), ClientInfo::SHARE_NONE);
    // The login's own threads end with the client (the unified client's event
    // thread is kept for the next login, so the logout alone is not enough).
    client.logout(device);
    owned.reset();
    EXPECT_TRUE(eventually([&] { return startedSince(threadsBeforeLogin).empty(); }, 2000))
        << "threads left after the client: " << listed(startedSince(threadsBeforeLogin));
}
