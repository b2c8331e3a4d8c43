/*
 * Tests the adaptor that lets the SDK client drive first-generation receivers, using a
 * FakeLegacyReceiver on 127.0.0.1. It covers automatic login for certain model names, refused
 * logins, remote input reaching a bound stream, the login cipher, and capability and status
 * answers. Most cases run inside runIsolated, each with a fresh fake listening on port 3268 and a
 * TestClient whose IsConnecting always returns false. The automatic-login credentials live in the
 * process-wide FirstGenerationSecrets, so the test that sets them resets them when done.
 */
#include "FirstGenerationTestSupport.h"
#include "common/reflexon2/BaseStationCapability.h"
#include "common/reflexon2/BaseStationProperty.h"
#include "common/reflexon2/BaseStationStatus.h"
#include "sdk/FirstGenerationSecrets.h"
#include "sdk/MyCmdClient.h"
#include "sdk/Reflexon2ClientToV1.h"
#include "sdk/SendScreenStreamToV1.h"
#include "support/SecretLeak.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <condition_variable>
#include <mutex>

using namespace Reflexon2;

namespace
{
class TestClient : public Reflexon2ClientToV1
{
public:
    bool IsConnecting() override { return false; }
};

// Records the receiver's input as the stream's callbacks see it.
class RecordingStream : public SendScreenStreamToV1
{
public:
    bool OnRequestMute(bool) override { return false; }
    // Each callback turns its parameters into one text record, so a test can compare the whole
    // input sequence as strings.
    void OnKeyboardNotification(KeybordNotificationParams p) override { Add("key " + n(p.code) + " " + n(p.state)); }
    int OnABSMouseNotification(int x, int y) override
    {
        Add("abs " + n(x) + " " + n(y));
        return 0;
    }
    void OnMouseNotification(MouseNotificationParams p) override
    {
        Add("mouse " + n(p.x) + " " + n(p.y) + " " + n(p.bButton1) + n(p.bButton2) + n(p.bButton3) + " " + n(p.wheel));
    }
    void OnTouchNotification(TouchNotificationParams p) override
    {
        Add("touch " + n(p.id) + " " + n(p.x) + " " + n(p.y) + " " + n(p.state));
    }

    // Waits up to 5 s for at least count records and returns false if fewer arrived.
    bool WaitEvents(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_events.size() >= count; });
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_events;
    }

private:
    // Widening through long long prints char-sized and bool fields as numbers rather than
    // characters.
    template <class T>
    static std::string n(T v)
    {
        return std::to_string(static_cast<long long>(v));
    }
    // Notifies under the lock: once a waiter has seen the event, this thread
    // touches the stream no more, so the test may destroy it.
    void Add(const std::string& e)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back(e);
        m_changed.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

// Builds a 19-byte zeroed body with kind at offsets 8-9, field at 10-11 and value at 12-15, each
// least significant byte first. For example, kind 3, field 1 and value 200 set b[8]=3, b[10]=1 and
// b[12]=200.
std::string keyboardBody(uint16_t kind, uint16_t field, uint32_t value)
{
    std::string b(19, '\0');
    b[8] = static_cast<char>(kind);
    b[9] = static_cast<char>(kind >> 8);
    b[10] = static_cast<char>(field);
    b[11] = static_cast<char>(field >> 8);
    for (int i = 0; i < 4; ++i)
        b[12 + i] = static_cast<char>(value >> (8 * i));
    return b;
}

// The user name is read as the C string at the start of the login body, up to its first zero byte.
std::string userOf(const FakeLegacyReceiver::Frame& login)
{
    return std::string(login.body.c_str());
}
} // namespace

// Two receiver lines that ask for a code get the login from the settings
// right after the connect; a refusal of it keeps the connection. Any other
// name, a receiver that asks for no code, or the prefix later in the name
// gets none.
TEST(FirstGenerationAdaptor, AutomaticLoginOfTwoModelLines)
{
    struct Case
    {
        const char* customName;
        uint8_t loginFlag;
        bool automatic;
    } cases[] = {{"TOVC-Room", 0, true}, {"QKD7", 0, true}, {"TOVC-Room", 1, false}, {"xTOVC", 0, false}};
    // Set once for all cases and reset after the loop; the values are searched for in the log and
    // in the login frame below.
    FirstGenerationSecrets::Get().SetAutoLogin("operator", "5555");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.customName) + " flag " + std::to_string(c.loginFlag));
        runIsolated([&] {
            FakeLegacyReceiver fake("127.0.0.1");
            fake.SetAnswer(0x90, announcementWith(302, 0x00, c.customName, c.loginFlag));
            // A single zero byte is the answer that makes an ordinary login fail with -6528301 in
            // the next test.
            fake.SetAnswer(0x92, std::string(1, '\0'));
            ASSERT_TRUE(fake.StartCommand({3268}));
            // The process ID keeps parallel test processes from sharing one log file.
            const std::string logPath = "/tmp/veylis-autologin-" + std::to_string(getpid()) + ".log";
            Logger log;
            ASSERT_EQ(log.Open(logPath.c_str(), LOGLEVEL_VERBOSE, false), 0);
            TestClient client;
            client.SetLogger(&log);
            ASSERT_EQ(client.Connect("127.0.0.1", 5000, 10), 0) << client.GetErrorMessage();
            EXPECT_TRUE(client.IsConnected());
            // The refused automatic login is in the log, its credentials are not.
            std::ifstream in(logPath);
            const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_NE(logged.find("Connect 127.0.0.1 5000"), std::string::npos);
            // Neither the automatic user name nor its code may appear in the log.
            EXPECT_EQ(logged.find("operator"), std::string::npos) << logged;
            EXPECT_FALSE(containsSecret(logged, "5555")) << logged;
            // That line appears in the log exactly when an automatic login was attempted.
            EXPECT_EQ(logged.find("FAKE LONGIN!") != std::string::npos, c.automatic);
            log.Close();
            std::remove(logPath.c_str());
            bool loggedIn = false;
            // Every login frame the fake received must be the automatic one: user "operator", with
            // the code at body offset 52.
            for (const auto& f : fake.Frames())
                if (f.code == 0x92) {
                    loggedIn = true;
                    EXPECT_EQ(userOf(f), "operator");
                    EXPECT_EQ(f.body.substr(52, 4), "5555");
                }
            EXPECT_EQ(loggedIn, c.automatic);
            BaseStationProperty property;
            EXPECT_EQ(client.GetBaseStationProperty(&property), 0);
            EXPECT_EQ(property.CustomName, c.customName);
            // Flag 0 is reported as RequestLoginCode true, and flag 1 as false.
            EXPECT_EQ(property.RequestLoginCode, c.loginFlag == 0);
        });
    }
    FirstGenerationSecrets::Get().Reset();
}

// A refused ordinary login closes the connection and its error text names
// the user but never the code.
TEST(FirstGenerationAdaptor, RefusedLoginsCloseAndNeverShowTheCode)
{
    struct Case
    {
        char answer;
        // Pairs an answer byte with the code Login must return: a zero byte gives -6528301, and
        // 0xFF gives -6528317.
        int code;
    } cases[] = {{'\0', -6528301}, {'\xFF', -6528317}};
    for (const Case& c : cases) {
        runIsolated([&] {
            FakeLegacyReceiver fake("127.0.0.1");
            fake.SetAnswer(0x92, std::string(1, c.answer));
            ASSERT_TRUE(fake.StartCommand({3268}));
            TestClient client;
            ASSERT_EQ(client.Connect("127.0.0.1", 0, 10), 0);
            EXPECT_EQ(client.Login("presenter", "8642"), c.code);
            EXPECT_FALSE(containsSecret(client.GetErrorMessage(), "8642")) << client.GetErrorMessage();
            EXPECT_FALSE(client.IsConnected());
            // The fake sees the disconnect within 3 s, which confirms that the client dropped the
            // connection itself.
            EXPECT_TRUE(fake.WaitDisconnected(3000));
        });
    }
}

// The receiver's keyboard, absolute pointer, mouse and touch events reach
// the bound stream as input records; touch types outside 1 to 3 and
// unknown keyboard kinds reach nothing.
TEST(FirstGenerationAdaptor, RemoteInputReachesTheBoundStream)
{
    runIsolated([&] {
        FakeLegacyReceiver fake("127.0.0.1");
        ASSERT_TRUE(fake.StartCommand({3268}));
        TestClient client;
        ASSERT_EQ(client.Connect("127.0.0.1", 0, 10), 0);
        RecordingStream stream;
        ASSERT_EQ(client.OpenStream(&stream, 0, true, true), 0) << client.GetErrorMessage();

        // According to the expected records below, value 0 and value 1 arrive at the stream as
        // states 1 and 0 respectively.
        ASSERT_TRUE(fake.SendEvent(0xF1, keyboardBody(1, 0x1E, 0)));
        ASSERT_TRUE(fake.SendEvent(0xF1, keyboardBody(1, 0x1E, 1)));
        // Kind 7 is unknown and must produce no record.
        ASSERT_TRUE(fake.SendEvent(0xF1, keyboardBody(7, 0, 0)));
        // Kind 3 carries one axis per event, axis 0 then axis 1, and each pair yields one absolute
        // pointer record, so these four events give two records.
        for (auto [axis, value] : {std::pair<int, int>{0, 100}, {1, 200}, {0, 110}, {1, 210}})
            ASSERT_TRUE(
                fake.SendEvent(0xF1, keyboardBody(3, static_cast<uint16_t>(axis), static_cast<uint32_t>(value))));
        ASSERT_TRUE(fake.SendEvent(0xF2, std::string("\x05\xFF\x02\x00\x00\x00\x00", 7)));
        // This touch event must be dropped, and the next one recorded.
        ASSERT_TRUE(fake.SendEvent(0xF3, std::string("\x02\x00\x10\x00\x20\x04\x00", 7)));
        ASSERT_TRUE(fake.SendEvent(0xF3, std::string("\x02\x00\x10\x00\x20\x03\x00", 7)));

        // If any event meant to be dropped had made a record, it would appear among these six and
        // break the comparison below.
        ASSERT_TRUE(stream.WaitEvents(6));
        const std::vector<std::string> expected = {"key 30 1",    "key 30 0",         "abs 100 200",
                                                   "abs 110 210", "mouse -1 2 101 0", "touch 2 16 32 2"};
        EXPECT_EQ(stream.Events(), expected);
        // The client's dispatcher thread calls the stream: end it first.
        client.Disconnect();
        stream.CloseStream();
    });
}

// The extended login's block cipher: AES-128 in ECB mode with the key the
// settings build, so equal blocks encipher alike.
TEST(FirstGenerationAdaptor, LoginCipherIsBlockwiseAesWithTheSettingsKey)
{
    TestClient owner;
    MyCmdClient cmd(&owner);
    // 48 identical bytes form three equal 16-byte blocks.
    std::string data(48, 'A');
    cmd.Crypt(1, &data[0], data.size());
    // Equal output blocks show that each block is enciphered on its own, without chaining.
    EXPECT_EQ(data.substr(0, 16), data.substr(16, 16));
    EXPECT_EQ(data.substr(0, 16), data.substr(32, 16));

    const auto key = FirstGenerationSecrets::Get().LoginKey();
    unsigned char block[16];
    std::memset(block, 'A', sizeof block);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    // ECB takes no IV; padding is turned off so that exactly one 16-byte block comes out for the
    // comparison.
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, block, &n, block, 16);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(data.substr(0, 16), std::string(reinterpret_cast<char*>(block), 16));
}

// The preferred size is the frame buffer when it is larger than the largest
// picture, else the largest picture ("TOVC" receivers always 1920 x 1080);
// the occupied count is half the set bits of the signed status value.
TEST(FirstGenerationAdaptor, CapabilityAndStatusFromTheReceiversAnswers)
{
    runIsolated([&] {
        FakeLegacyReceiver fake("127.0.0.1");
        fake.SetAnswer(0x90, announcementWith(302, 0x00, "Room-9", 1));
        ASSERT_TRUE(fake.StartCommand({3268}));
        TestClient client;
        ASSERT_EQ(client.Connect("127.0.0.1", 0, 10), 0);

        struct Size
        {
            // w and h are the frame buffer in the answer, iw and ih the largest picture, and wantW
            // and wantH the expected preferred size. In the third row, a zero width is not larger,
            // so the picture size wins.
            uint16_t w, h, iw, ih, wantW, wantH;
        } sizes[] = {{2560, 1440, 1920, 1080, 2560, 1440},
                     {1280, 720, 1920, 1080, 1920, 1080},
                     {0, 1440, 1920, 1080, 1920, 1080}};
        for (const Size& s : sizes) {
            fake.SetAnswer(0x80, capabilityWith(s.w, s.h, s.iw, s.ih));
            BaseStationCapability cap{};
            ASSERT_EQ(client.GetBaseStationCapability(&cap), 0) << client.GetErrorMessage();
            EXPECT_EQ(cap.usMaxWidth, s.wantW) << s.w << "x" << s.h;
            EXPECT_EQ(cap.usMaxHeight, s.wantH) << s.w << "x" << s.h;
            EXPECT_TRUE(cap.bH264);
            EXPECT_FALSE(cap.bCodec8);
            EXPECT_TRUE(cap.bAudio);
        }

        struct Status
        {
            const char* bytes;
            unsigned short occupied;
        } statuses[] = {{"\x1E\x00", 4}, {"\x01\x00", 0}, {"\x80\x00", 0}};
        // One answer byte for 0x8A serves all three status cases.
        fake.SetAnswer(0x8A, std::string(1, '\xFF'));
        for (const Status& s : statuses) {
            fake.SetAnswer(0x82, std::string(s.bytes, 2));
            BaseStationStatus status;
            // Presetting 99 makes a call that leaves the field untouched fail the check.
            status.OccupiedCount = 99;
            ASSERT_EQ(client.GetBaseStationStatus(&status), 0) << client.GetErrorMessage();
            EXPECT_EQ(status.OccupiedCount, s.occupied);
            EXPECT_TRUE(status.ConferenceMode);
        }
    });
    runIsolated([&] {
        FakeLegacyReceiver fake("127.0.0.1");
        fake.SetAnswer(0x90, announcementWith(302, 0x00, "TOVC-2", 1));
        // By the size rule alone, the 1280 x 720 picture would be the answer; the "TOVC-2" name
        // makes it 1920 x 1080 instead.
        fake.SetAnswer(0x80, capabilityWith(0, 0, 1280, 720));
        ASSERT_TRUE(fake.StartCommand({3268}));
        TestClient client;
        ASSERT_EQ(client.Connect("127.0.0.1", 0, 10), 0);
        BaseStationCapability cap{};
        ASSERT_EQ(client.GetBaseStationCapability(&cap), 0);
        EXPECT_EQ(cap.usMaxWidth, 1920);
        EXPECT_EQ(cap.usMaxHeight, 1080);
    });
}
