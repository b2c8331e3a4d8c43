/*
 * Checks that ReceiverProfile takes a receiver's address, login code and Wi-Fi name and key from
 * an enciphered profile file only when its contents hold up, and that DiskImageLogin probes a
 * suggested login away from the GUI thread before it asks for confirmation. Profile cases go from
 * plain XML through encipher and writeProfile into a temporary directory, then to
 * getReceiverInfoFromBAIFile and the accessors. An address set beforehand with setProfileIP is
 * what the accessors still show when a file is not taken. Login cases watch a probe callback and
 * the sgConfirmLogin and loginByDefaultIP signals, and call confirmLogin only after a suggestion.
 */
#include "engine/DiskImageLogin.h"
#include "engine/ReceiverProfile.h"

#include "engine/EngineTestSupport.h"
#include "support/TestPaths.h"

#include <openssl/evp.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QThread>
#include <QVariantList>

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <memory>

namespace
{
// Enciphers a plain text the way a profile tool would, with OpenSSL rather than
// the reader's own routine.
QByteArray encipher(QByteArray plain, const QByteArray& key = ReceiverProfile::defaultKey())
{
    // Zero-pads to whole 16-byte blocks: 74 bytes become 80, while a length that is already a
    // multiple of 16 gains nothing, because the outer modulo turns 16 into 0.
    plain.append((16 - plain.size() % 16) % 16, '\0');
    // Leaves room for one extra block, since EVP_EncryptUpdate may write up to a block more than
    // its input.
    QByteArray out(plain.size() + 16, '\0');
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // AES-256 in ECB mode takes no initialisation vector and reads 32 bytes of key, so every key
    // passed here must be that long.
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                       nullptr);
    // With padding off, the cipher text is exactly as long as the zero-padded plain text, and no
    // PKCS#7 block is expected from a final call, which is never made.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    int len = 0;
    EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                      reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size()));
    // Trims the buffer to the bytes actually written, which equals the padded plain text's length.
    out.resize(len);
    return out;
}

QString writeProfile(const QTemporaryDir& dir, const QByteArray& bytes)
{
    // The fixed name means each call in one directory truncates and replaces the previous file;
    // RefusesWhatItCannotTrust relies on this by reusing one directory.
    const QString path = dir.path() + QStringLiteral("/Profile.BAI");
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    return path;
}
} // namespace

TEST(ReceiverProfileTest, PreparedFixtureGivesAddressAndNetwork)
{
    // Made with the openssl command line from the plain text in the comment of
    // the next test's first row.
    ReceiverProfile profile;
    profile.setProfileIP(QStringLiteral("192.168.1.20")); // from the image name
    ASSERT_TRUE(profile.getReceiverInfoFromBAIFile(QString::fromStdString(testpaths::sourceDir()) +
                                                   QStringLiteral("/tests/engine/fixtures/Profile.BAI")));
    // The file's address replaces the one set before the read.
    EXPECT_EQ(profile.profileIP(), QStringLiteral("10.0.0.8"));
    EXPECT_EQ(profile.profileLoginCode(), QString());
    EXPECT_EQ(profile.wifiSSID(), QStringLiteral("Lab"));
    EXPECT_EQ(profile.wifiKey(), QString());
}

TEST(ReceiverProfileTest, ContentsDecideWhatIsTaken)
{
    // ip holds the address expected afterwards: the file's when the file is taken, else the preset
    // 192.168.1.20. The rows show that a lower-case ssid and upper-case SSID and KEY both read,
    // and that a login code without an address changes nothing.
    struct Case
    {
        const char* name;
        QByteArray plain;
        bool taken;
        const char* ip;
        const char* code;
        const char* ssid;
        const char* key;
    } cases[] = {
        {"fixture text",
         "<Devices><Reflexon><Device><IP>10.0.0.8</IP></Device><WIFI><ssid>Lab</ssid></WIFI></Reflexon></Devices>",
         true, "10.0.0.8", "", "Lab", ""},
        {"last device wins",
         "<Devices><Reflexon><Device><IP>10.0.0.1</IP><LoginCode>1111</LoginCode></Device>"
         "<Device><IP>10.0.0.2</IP><LoginCode>2222</LoginCode></Device>"
         "<WIFI><SSID>Hall</SSID><KEY>k3y</KEY></WIFI></Reflexon></Devices>",
         true, "10.0.0.2", "2222", "Hall", "k3y"},
        {"unknown elements skipped with their content",
         "<Devices><Other><IP>9.9.9.9</IP></Other><Reflexon><Note><IP>8.8.8.8</IP></Note>"
         "<Device><Extra>x</Extra><IP>10.0.0.3</IP></Device></Reflexon></Devices>",
         true, "10.0.0.3", "", "", ""},
        {"code without address", "<Devices><Reflexon><Device><LoginCode>1234</LoginCode></Device></Reflexon></Devices>",
         false, "192.168.1.20", "", "", ""},
        {"wrong root", "<Receivers><Reflexon><Device><IP>10.0.0.4</IP></Device></Reflexon></Receivers>", false,
         "192.168.1.20", "", "", ""},
        {"not XML", "<Devices><Reflexon><Device><IP>10.0.0.5</IP></Device>", false, "192.168.1.20", "", "", ""},
        {"empty", "", false, "192.168.1.20", "", "", ""},
    };
    // A fresh directory and profile for each row keep one case's file and fields from leaking into
    // the next.
    for (const Case& c : cases) {
        QTemporaryDir dir;
        ReceiverProfile profile;
        profile.setProfileIP(QStringLiteral("192.168.1.20"));
        const bool taken = profile.getReceiverInfoFromBAIFile(writeProfile(dir, encipher(c.plain)));
        EXPECT_EQ(taken, c.taken) << c.name;
        EXPECT_EQ(profile.profileIP(), QString::fromLatin1(c.ip)) << c.name;
        EXPECT_EQ(profile.profileLoginCode(), QString::fromLatin1(c.code)) << c.name;
        EXPECT_EQ(profile.wifiSSID(), QString::fromLatin1(c.ssid)) << c.name;
        EXPECT_EQ(profile.wifiKey(), QString::fromLatin1(c.key)) << c.name;
    }
}

TEST(ReceiverProfileTest, RefusesWhatItCannotTrust)
{
    QTemporaryDir dir;
    const QByteArray good = "<Devices><Reflexon><Device><IP>10.0.0.8</IP></Device></Reflexon></Devices>";

    ReceiverProfile wrongRoot;
    EXPECT_FALSE(wrongRoot.getReceiverInfoFromBAIFile(writeProfile(dir, encipher("<Other/>"))));
    // A well-formed file with the wrong root leaves kIncorrectFile as the error text.
    EXPECT_EQ(wrongRoot.errorString(), QString::fromLatin1(ReceiverProfile::kIncorrectFile));

    // A profile made with another key is noise to this build.
    ReceiverProfile otherKey;
    EXPECT_FALSE(otherKey.getReceiverInfoFromBAIFile(writeProfile(dir, encipher(good, QByteArray(32, 'k')))));
    // The key is a setting: with the matching one the same file reads.
    ReceiverProfile keyed(QByteArray(32, 'k'));
    EXPECT_TRUE(keyed.getReceiverInfoFromBAIFile(writeProfile(dir, encipher(good, QByteArray(32, 'k')))));

    // Longer than the reader's areas: refused, not cut.
    QByteArray padded = good;
    // The 74-byte text plus 1100 spaces is 1174 bytes, beyond 1024. The address is not taken, and
    // with no preset it stays empty.
    padded.insert(padded.indexOf("</Devices>"), QByteArray(1100, ' '));
    ReceiverProfile tooLong;
    EXPECT_FALSE(tooLong.getReceiverInfoFromBAIFile(writeProfile(dir, encipher(padded))));
    EXPECT_EQ(tooLong.profileIP(), QString());

    // Exactly at the limit still reads; a short last block is zero-padded.
    QByteArray atLimit = good;
    // 1024 - 74 = 950 spaces make exactly 1024 bytes, 64 whole blocks, so encipher adds no padding
    // here.
    atLimit.insert(atLimit.indexOf("</Devices>"), QByteArray(1024 - good.size(), ' '));
    ReceiverProfile limit;
    EXPECT_TRUE(limit.getReceiverInfoFromBAIFile(writeProfile(dir, encipher(atLimit))));
    // A cut last block is zero-padded and deciphers to noise: no data, no overrun.
    const QByteArray cipher = encipher(good);
    ReceiverProfile cut;
    // The 80-byte cipher text loses 7 bytes, leaving 73: four whole blocks and 9 bytes.
    EXPECT_FALSE(cut.getReceiverInfoFromBAIFile(writeProfile(dir, cipher.left(cipher.size() - 7))));

    ReceiverProfile missing;
    // A path that does not exist is refused as well.
    EXPECT_FALSE(missing.getReceiverInfoFromBAIFile(dir.path() + QStringLiteral("/none.BAI")));
}

TEST(ReceiverProfileTest, SuggestedLoginIsTriedOffTheGuiThreadAndConfirmedFirst)
{
    struct Probe
    {
        std::atomic<int> calls{0};
        std::atomic<bool> onGuiThread{false};
        std::atomic<bool> reached{true};
        std::mutex lock;
        QString ip, code;
        std::string threadName;
    };
    // Held by shared_ptr so that each copy of the lambda keeps the probe alive while the worker
    // thread runs the callback.
    auto probe = std::make_shared<Probe>();
    auto makeLogin = [probe] {
        return std::make_unique<DiskImageLogin>([probe](const QString& ip, const QString& code) {
            // True only when the callback runs on the application's main thread.
            probe->onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            // Sixteen bytes, because Linux thread names hold at most 15 characters plus the
            // terminator.
            char name[16] = {0};
            pthread_getname_np(pthread_self(), name, sizeof name);
            {
                std::lock_guard<std::mutex> hold(probe->lock);
                probe->ip = ip;
                probe->code = code;
                probe->threadName = name;
            }
            ++probe->calls;
            return probe->reached.load();
        });
    };

    {
        auto login = makeLogin();
        QStringList asked;
        QList<QVariantList> requests;
        QObject::connect(login.get(), &DiskImageLogin::sgConfirmLogin, [&](QString ip) { asked << ip; });
        QObject::connect(login.get(), &DiskImageLogin::loginByDefaultIP,
                         [&](QString ip, QString code, bool mirroring, bool companion) {
                             requests << QVariantList{ip, code, mirroring, companion};
                         });
        login->start(QStringLiteral("10.0.0.8"), QStringLiteral("4711"), 0);
        // A second start on the same object is not probed: afterwards only the first address has
        // been asked about, and the probe ran once.
        login->start(QStringLiteral("10.0.0.9"), QString(), 0); // once per process
        ASSERT_TRUE(eventually([&] { return !asked.isEmpty(); }, 20000));
        EXPECT_EQ(asked, QStringList{QStringLiteral("10.0.0.8")});
        EXPECT_EQ(probe->calls.load(), 1);
        EXPECT_FALSE(probe->onGuiThread.load());
        {
            std::lock_guard<std::mutex> hold(probe->lock);
            EXPECT_EQ(probe->ip, QStringLiteral("10.0.0.8"));
            EXPECT_EQ(probe->code, QStringLiteral("4711"));
            EXPECT_EQ(probe->threadName, "DiskImageLogin");
        }
        EXPECT_TRUE(requests.isEmpty()); // nothing before the presenter says yes
        // The second confirmation must not send again. Exactly one loginByDefaultIP follows, with
        // mirroring and companion both false.
        login->confirmLogin(true);
        login->confirmLogin(true);
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0], (QVariantList{QStringLiteral("10.0.0.8"), QStringLiteral("4711"), false, false}));
    }
    {
        auto login = makeLogin();
        int requests = 0;
        QObject::connect(login.get(), &DiskImageLogin::loginByDefaultIP, [&] { ++requests; });
        login->start(QStringLiteral("10.0.0.8"), QString(), 0);
        // pending turns true once the probe has succeeded and a confirmation is awaited.
        ASSERT_TRUE(eventually([&] { return login->pending(); }, 20000));
        // Declining clears pending at once and emits no login request.
        login->confirmLogin(false);
        EXPECT_FALSE(login->pending());
        EXPECT_EQ(requests, 0);
    }
    {
        // An unreachable receiver is not suggested.
        probe->reached = false;
        probe->calls = 0;
        auto login = makeLogin();
        int asked = 0;
        QObject::connect(login.get(), &DiskImageLogin::sgConfirmLogin, [&] { ++asked; });
        login->start(QStringLiteral("10.0.0.8"), QString(), 0);
        ASSERT_TRUE(eventually([&] { return probe->calls.load() == 1; }, 20000));
        login.reset(); // waits for the probe's thread, drops its answer
        // Delivers any queued signal before the count is checked, so a late sgConfirmLogin would
        // show up here.
        QCoreApplication::processEvents();
        EXPECT_EQ(asked, 0);
    }
}
