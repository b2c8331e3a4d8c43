// The proximity detector: advertisement decoding, signal following, decay
// and the choice of the closest receiver, under a manual clock.
#include "EngineTestSupport.h"
#include "ProximityTestSupport.h"

#include "common/ManualClock.h"
#include "engine/DESCipher.h"
#include "engine/DispatchTimer.h"
#include "engine/KSNearcueItem.h"
#include "engine/KSQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace nearcuefixture;
using State = PlatformBleCentral::State;

namespace
{

// Each test gets its own handler over a fake central and a manual clock, so time moves only
// through advance() and every delegate report is kept for the checks.
class ProximityTest : public ::testing::Test
{
protected:
    ProximityTest()
    {
        KSNearcueHandler::Options options;
        options.clock = clock;
        // Main-thread notices run inline, so one sync() sees them all.
        options.mainThread = [](std::function<void()> block) { block(); };
        // Clock and central are declared before handler and so are already built when the handler
        // takes them here.
        handler = std::make_unique<KSNearcueHandler>(central, options);
        handler->setDelegate(&delegate);
    }
    // Leaves the handler with no delegate before the members are torn down.
    ~ProximityTest() override { handler->setDelegate(nullptr); }

    // Power has to come first: while the central is not powered on, scanForNearcueService refuses
    // and returns false.
    void start()
    {
        central->power(State::PoweredOn);
        ASSERT_TRUE(handler->scanForNearcueService(true));
    }
    // The advertisement is handled on the handler's evaluating queue; sync() waits until that
    // queue has caught up, so checks right after hear() see its effect.
    void hear(const std::string& id, int rssi, const QByteArray& data)
    {
        central->hear(id, rssi, data);
        ASSERT_TRUE(handler->evaluatingQueue()->sync());
    }
    // Timers due at the new time (decay, the periodic rescan) run on the evaluating queue, so
    // sync() is needed before looking at the result.
    void advance(uint64_t ms)
    {
        clock->Advance(ms);
        ASSERT_TRUE(handler->evaluatingQueue()->sync());
    }
    // No closest item gives an empty string, the same as the empty entries in the delegate's
    // closest reports.
    std::string closestId()
    {
        auto item = handler->closestPeer();
        return item ? item->peripheral().identifier.toStdString() : std::string();
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeBleCentral> central = std::make_shared<FakeBleCentral>();
    RecordingNearcueDelegate delegate;
    std::unique_ptr<KSNearcueHandler> handler;
};

// The fixture block is 13 bytes: a 6-byte header and "Room 1" with its terminating zero.
// Deciphering returns the length written, and enciphering the plain block must give the fixture
// back byte for byte.
TEST(DESCipherTest, DecipheringTheFixtureGivesThePlainBlockAndEncipheringGivesItBack)
{
    const QByteArray block = QByteArray::fromHex("a30422ca36092c7fdcd807de84");
    const QByteArray plain = QByteArray::fromHex("0a0000050c07") + QByteArray("Room 1", 7);
    const auto& key = KSNearcueHandler::kDefaultNearcueKey;
    QByteArray out(block.size(), 0);
    ASSERT_EQ(size_t(block.size()),
              DESDecrypt(key.data(), reinterpret_cast<const uint8_t*>(block.constData()), size_t(block.size()),
                         reinterpret_cast<uint8_t*>(out.data())));
    EXPECT_EQ(plain.toHex(), out.toHex());
    QByteArray back(plain.size(), 0);
    DESEncrypt(key.data(), reinterpret_cast<const uint8_t*>(plain.constData()), size_t(plain.size()),
               reinterpret_cast<uint8_t*>(back.data()));
    EXPECT_EQ(block.toHex(), back.toHex());
    // Nothing in gives zero out, with null buffers allowed.
    EXPECT_EQ(0u, DESDecrypt(key.data(), nullptr, 0, nullptr));
}

// Three hearings of the same receiver give one status and one closest report, while discovered
// counts every hearing.
TEST_F(ProximityTest, TheFixtureYieldsTheRoomAddressAndCodeOnce)
{
    start();
    hear("dev-1", -60, room1());
    auto item = handler->getItemByUUID(QStringLiteral("dev-1"));
    ASSERT_TRUE(item);
    EXPECT_EQ("Room 1", item->receiverName().toStdString());
    EXPECT_EQ("10.0.0.5", item->ipAddress().toStdString());
    EXPECT_EQ("1207", item->loginCode().toStdString());
    EXPECT_TRUE(item->hasResolved());
    EXPECT_EQ(item, handler->itemAtAddress(QStringLiteral("10.0.0.5")));
    EXPECT_FALSE(handler->itemAtAddress(QString()));
    EXPECT_FALSE(handler->itemAtAddress(QStringLiteral("10.0.0.6")));
    EXPECT_EQ("dev-1", closestId());
    EXPECT_TRUE(handler->hasClosestItem());

    // The same advertisement again (also with the name ending at the block):
    // no further status, no further closest report.
    hear("dev-1", -60, room1());
    // A name that runs to the end of the block without a terminating zero decodes to the same
    // "Room 1", so it counts as no change.
    hear("dev-1", -61, room1Unterminated());
    const auto statuses = delegate.statusReports();
    ASSERT_EQ(1u, statuses.size());
    EXPECT_EQ("Room 1", statuses[0].name);
    EXPECT_EQ(unsigned(KSNearcueHandlerDelegate::kResolved), statuses[0].status);
    EXPECT_EQ(std::vector<std::string>{"dev-1"}, delegate.closestReports());
    EXPECT_EQ(3, delegate.discovered);
}

// A name split over two advertisements shows the known part with "..." where the other part goes;
// the two join once one item has heard both.
TEST_F(ProximityTest, TwoPartNamesShowWhatIsKnownAndJoinWhenBothAreIn)
{
    start();
    hear("a", -60, conferencePart1());
    hear("b", -70, conferencePart2());
    EXPECT_EQ("Conference Room ...", handler->getItemByUUID(QStringLiteral("a"))->receiverName().toStdString());
    EXPECT_EQ("...North Wing", handler->getItemByUUID(QStringLiteral("b"))->receiverName().toStdString());
    EXPECT_EQ("192.168.1.23", handler->getItemByUUID(QStringLiteral("b"))->ipAddress().toStdString());
    EXPECT_EQ("4203", handler->getItemByUUID(QStringLiteral("b"))->loginCode().toStdString());

    hear("a", -60, conferencePart2());
    auto statuses = delegate.statusReports();
    // Three statuses: one per item resolving, then the name change when "a" gets its second part.
    ASSERT_EQ(3u, statuses.size());
    EXPECT_EQ("Conference Room North Wing", statuses[2].name);
    EXPECT_EQ(unsigned(KSNearcueHandlerDelegate::kNameChanged), statuses[2].status);
    // Part 1 again changes nothing: both parts are known.
    hear("a", -60, conferencePart1());
    EXPECT_EQ(3u, delegate.statusReports().size());

    // A one-part name afterwards leaves nothing of the old second part.
    hear("a", -60, room1());
    EXPECT_EQ("Room 1", handler->getItemByUUID(QStringLiteral("a"))->receiverName().toStdString());
}

// The block starts after three leading bytes, so full.left(n) leaves n - 3 bytes of block; only
// blocks from 6 to 256 bytes are decoded.
TEST_F(ProximityTest, BlocksOfTheWrongLengthAreNeverResolved)
{
    start();
    const QByteArray full = room1();
    struct Case
    {
        const char* what;
        QByteArray data;
    };
    // The last case pads the block of length L = full.size() - 3 with 257 - L bytes, so it ends up
    // exactly 257 bytes long.
    const Case cases[] = {
        {"no data", QByteArray()},
        {"three bytes", full.left(3)},
        {"a one-byte block", full.left(4)},
        {"a five-byte block", full.left(8)},
        {"a block past 256 bytes", full + QByteArray(257 - (full.size() - 3), 'x')},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "short-" + std::to_string(n++);
        hear(id, -50, c.data);
        auto item = handler->getItemByUUID(QString::fromStdString(id));
        ASSERT_TRUE(item) << c.what;
        EXPECT_FALSE(item->hasResolved()) << c.what;
        EXPECT_TRUE(item->ipAddress().isEmpty()) << c.what;
    }
    // Unresolved items give no status and no closest report, even with a signal at -50.
    EXPECT_TRUE(delegate.statusReports().empty());
    EXPECT_TRUE(delegate.closestReports().empty());
    EXPECT_FALSE(handler->hasClosestItem());

    // Six bytes and a block of exactly 256 are whole records.
    hear("six", -50, full.left(9));
    EXPECT_EQ("10.0.0.5", handler->getItemByUUID(QStringLiteral("six"))->ipAddress().toStdString());
    EXPECT_EQ("", handler->getItemByUUID(QStringLiteral("six"))->receiverName().toStdString());
    hear("max", -50, full + QByteArray(256 - (full.size() - 3), 'x'));
    EXPECT_EQ("Room 1", handler->getItemByUUID(QStringLiteral("max"))->receiverName().toStdString());
}

// Advertisements heard before scanning starts are dropped, and a device named "TV" is ignored even
// while scanning. A device with the expected name is kept as an item even when it brings no data.
TEST_F(ProximityTest, OtherNamesAndAdvertisementsWhileStoppedAreIgnored)
{
    central->power(State::PoweredOn);
    central->hear("x", -50, room1());
    central->hear("y", -50, room1(), "TV");
    ASSERT_TRUE(handler->evaluatingQueue()->sync());
    EXPECT_FALSE(handler->getItemByUUID(QStringLiteral("x")));
    ASSERT_TRUE(handler->scanForNearcueService(true));
    hear("y", -50, QByteArray());
    central->hear("z", -50, room1(), "TV");
    ASSERT_TRUE(handler->evaluatingQueue()->sync());
    EXPECT_TRUE(handler->getItemByUUID(QStringLiteral("y")));
    EXPECT_FALSE(handler->getItemByUUID(QStringLiteral("z")));
}

// A tie goes to the newer reading: "far" at -60 takes over from "near" at -60. Reports are sent
// only when the closest changes.
TEST_F(ProximityTest, TheStrongestSignalIsClosestAndTiesGoToTheNewer)
{
    start();
    hear("far", -75, lab());
    hear("near", -60, room1());
    EXPECT_EQ((std::vector<std::string>{"far", "near"}), delegate.closestReports());
    hear("far", -76, lab());
    EXPECT_EQ("near", closestId());
    hear("far", -60, lab());
    EXPECT_EQ("far", closestId());
    EXPECT_EQ((std::vector<std::string>{"far", "near", "far"}), delegate.closestReports());
}

// Readings of 1, 127, -101 and -128 are counted but not accepted. 0 is accepted yet leaves the
// item invalid, so none of them makes a closest.
TEST_F(ProximityTest, ReadingsOutsideTheRangeNeverMakeTheClosest)
{
    start();
    for (int rssi : {0, 1, 127, -101, -128})
        hear("odd", rssi, room1());
    EXPECT_TRUE(delegate.closestReports().empty());
    auto item = handler->getItemByUUID(QStringLiteral("odd"));
    EXPECT_EQ(5u, item->rssiTotalCount());
    EXPECT_EQ(1u, item->validRssiTotalCount()); // 0 counts, but is no signal
    EXPECT_FALSE(item->isValid());
    EXPECT_FALSE(handler->hasClosestItem());
}

// A receiver silent for 3000 ms decays. Here "left" falls silent at time 0 and decays after 1500 +
// 1499 + 1 ms. "stays", heard at 1500, is only 1500 ms silent at that point.
TEST_F(ProximityTest, ADepartedReceiverDecaysAndStopsBeingClosest)
{
    start();
    for (int i = 0; i < 6; ++i) {
        hear("left", -60, room1());
        hear("stays", -75, lab());
    }
    ASSERT_EQ("left", closestId());
    // "stays" keeps advertising every 1.5 s; "left" falls silent.
    advance(1500);
    hear("stays", -75, lab());
    EXPECT_EQ("left", closestId());
    advance(1499);
    EXPECT_EQ("left", closestId());
    advance(1); // a whole silent period
    // Decay sends an empty closest report. The other receiver only takes over on its next hearing.
    EXPECT_FALSE(handler->closestPeer());
    EXPECT_EQ((std::vector<std::string>{"left", ""}), delegate.closestReports());
    auto left = handler->getItemByUUID(QStringLiteral("left"));
    // A decayed item loses its resolution and its average and must be resolved again.
    EXPECT_FALSE(left->hasResolved());
    EXPECT_EQ(0.0, left->aveRssi());
    EXPECT_FALSE(left->isValid());
    hear("stays", -75, lab());
    EXPECT_EQ("stays", closestId());

    // Silence from both: the closest one goes too.
    advance(3000);
    EXPECT_FALSE(handler->closestPeer());
    EXPECT_FALSE(handler->hasClosestItem());
    EXPECT_EQ("", delegate.closestReports().back());

    // The first comes back: resolved again and closest again.
    hear("left", -60, room1());
    EXPECT_EQ("left", closestId());
    EXPECT_TRUE(left->hasResolved());
    const auto statuses = delegate.statusReports();
    EXPECT_EQ(unsigned(KSNearcueHandlerDelegate::kResolved), statuses.back().status);
    EXPECT_EQ("Room 1", statuses.back().name);
}

// Being heard every 2999 ms keeps the silence below the 3000 ms limit through about 30 s, and the
// one closest report stays the only one.
TEST_F(ProximityTest, AReceiverStillHeardDoesNotDecay)
{
    start();
    hear("r", -55, room1());
    for (int i = 0; i < 10; ++i) {
        advance(2999);
        hear("r", -55, room1());
    }
    EXPECT_EQ("r", closestId());
    EXPECT_EQ(std::vector<std::string>{"r"}, delegate.closestReports());
}

// Without power, scanning is refused and no rescan timer is set, so even 60 s later the central
// saw no start.
TEST_F(ProximityTest, DetectionNeedsPowerAndRestartsItsScan)
{
    EXPECT_FALSE(handler->scanForNearcueService(true));
    EXPECT_EQ(0, central->starts.load());
    advance(60000);
    EXPECT_EQ(0, central->starts.load()); // no rescan was scheduled

    central->power(State::PoweredOn);
    // PoweredOn reaches the delegate and mCurrentState as 5.
    EXPECT_EQ(std::vector<int>{5}, delegate.states);
    EXPECT_EQ(5, handler->mCurrentState());
    ASSERT_TRUE(handler->scanForNearcueService(true));
    EXPECT_EQ(1, central->starts.load());
    // Every 15000 ms the scan is restarted: one stop and a second start.
    advance(15000);
    EXPECT_EQ(2, central->starts.load());
    EXPECT_EQ(1, central->stops.load());

    // Off and on again: everything forgotten, the same closest reported again.
    hear("r", -60, room1());
    // Stopping detection forgets every item and the closest, so after the restart the same
    // receiver is reported as closest again.
    ASSERT_TRUE(handler->scanForNearcueService(false));
    EXPECT_FALSE(handler->getItemByUUID(QStringLiteral("r")));
    EXPECT_FALSE(handler->closestPeer());
    advance(15000);
    EXPECT_EQ(2, central->starts.load()); // the rescan ended with detection
    ASSERT_TRUE(handler->scanForNearcueService(true));
    hear("r", -60, room1());
    EXPECT_EQ((std::vector<std::string>{"r", "r"}), delegate.closestReports());

    // Powering off drops the closest and refuses new scans.
    central->power(State::PoweredOff);
    EXPECT_FALSE(handler->hasClosestItem());
    EXPECT_FALSE(handler->scanForNearcueService(true));
}

// A key is 16 hex digits, upper or lower case, with surrounding spaces trimmed. 14 or 18 digits, a
// non-hex digit and empty text are refused.
TEST_F(ProximityTest, TheKeyIsASetting)
{
    KSNearcueHandler::NearcueKey key{};
    struct Case
    {
        const char* text;
        bool ok;
    };
    for (const Case& c :
         {Case{"93a7e05c2d6f18b4", true}, Case{" 0011223344AABBCC ", true}, Case{"93a7e05c2d6f18", false},
          Case{"93a7e05c2d6f18b4ff", false}, Case{"93a7e05c2d6f18bg", false}, Case{"", false}})
        EXPECT_EQ(c.ok, KSNearcueHandler::parseNearcueKey(QString::fromLatin1(c.text), key)) << c.text;
    // key[7] still holds 0xCC from the last accepted text, " 0011223344AABBCC ", after the refused
    // texts that follow it.
    EXPECT_EQ(0xCC, key[7]);

    // A receiver built with another key: its block, enciphered under that key.
    const QByteArray plain = QByteArray::fromHex("0a0000070102") + QByteArray("Other", 6);
    QByteArray block(plain.size(), 0);
    DESEncrypt(key.data(), reinterpret_cast<const uint8_t*>(plain.constData()), size_t(plain.size()),
               reinterpret_cast<uint8_t*>(block.data()));
    const QByteArray ad = QByteArray::fromHex("ffff11") + block;
    start();
    hear("default", -60, ad);
    // Under the default key this block gives some other address. Only hearings after setNearcueKey
    // are deciphered with the new key.
    EXPECT_NE("10.0.0.7", handler->getItemByUUID(QStringLiteral("default"))->ipAddress().toStdString());
    handler->setNearcueKey(key);
    hear("set", -60, ad);
    EXPECT_EQ("10.0.0.7", handler->getItemByUUID(QStringLiteral("set"))->ipAddress().toStdString());
    EXPECT_EQ("Other", handler->getItemByUUID(QStringLiteral("set"))->receiverName().toStdString());
}

// The delegate is called with no lock held: one that leaves from its own call
// (a window closing on the report) does not hang the scanner's thread, and
// hears nothing after it.
TEST(KSNearcueHandlerTest, ADelegateMayLeaveFromItsOwnCall)
{
    // This delegate takes itself off its handler from within the state report. That report arrives
    // on the scanner thread, since mainThread runs blocks inline.
    struct Leaving : RecordingNearcueDelegate
    {
        void nearcueStateDidChange(int state) override
        {
            RecordingNearcueDelegate::nearcueStateDidChange(state);
            EXPECT_EQ(state, handler->mCurrentState());
            handler->setDelegate(nullptr);
        }
        KSNearcueHandler* handler = nullptr;
    };
    auto central = std::make_shared<FakeBleCentral>();
    KSNearcueHandler::Options options;
    options.mainThread = [](std::function<void()> block) { block(); };
    // Handler and delegate live on the heap so that a detached, stuck thread can still use them
    // when the test fails.
    auto* handler = new KSNearcueHandler(central, options);
    auto* leaving = new Leaving;
    leaving->handler = handler;
    handler->setDelegate(leaving);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread scanner([central, done] {
        central->power(State::PoweredOn);
        *done = true;
    });
    // done is only set once power() returns, so a call into setDelegate that hung keeps it false
    // until the wait gives up.
    if (!eventually([&] { return done->load(); }, 20000)) {
        scanner.detach(); // handler and delegate stay allocated for the stuck thread
        FAIL() << "the delegate's call into its handler did not return";
    }
    scanner.join();
    // Once the delegate has left, the power-off is not reported, so states keeps just the one
    // entry.
    central->power(State::PoweredOff);
    EXPECT_EQ(std::vector<int>{5}, leaving->states);
    delete handler;
    delete leaving;
}

// Readings from -100 to 0 are accepted. A last reading of 0 makes the item invalid until a reading
// below 0 comes in.
TEST(KSNearcueItemTest, OnlyReadingsFromMinus100To0AreAccepted)
{
    auto clock = std::make_shared<ManualClock>();
    auto item = KSNearcueItem::initWithPeripheral({QStringLiteral("p"), QStringLiteral("NC")}, clock);
    for (double rssi : {127.0, 1.0, -101.0})
        item->discoveredRssi(rssi);
    EXPECT_EQ(3u, item->rssiTotalCount());
    EXPECT_EQ(0u, item->validRssiTotalCount());
    item->discoveredRssi(-70);
    EXPECT_TRUE(item->isValid());
    EXPECT_EQ(-70.0, item->aveRssi());
    item->discoveredRssi(0);
    EXPECT_EQ(2u, item->validRssiTotalCount());
    EXPECT_FALSE(item->isValid());
    item->discoveredRssi(-100);
    EXPECT_EQ(3u, item->validRssiTotalCount());
    EXPECT_TRUE(item->isValid());
    // The accepted readings are kept, the oldest dropped past six.
    for (double rssi : {-61.0, -62.0, -63.0, -64.0, -65.0})
        item->discoveredRssi(rssi);
    // Up to six accepted readings are kept: -70 and 0 fall out as -61 to -65 come in.
    EXPECT_EQ("-100,-61,-62,-63,-64,-65",
              item->rssiQueue().componentsJoinedByString(QStringLiteral(",")).toStdString());
    EXPECT_EQ(-65.0, item->aveRssi());
}

// With the header's second value at 2, updateCharacteristic returns true only once two different
// characteristics are in. The repeated f086 is neither counted nor appended again, so the buffer
// is "ab" + "cd".
TEST(KSNearcueItemTest, ACharacteristicIsCollectedOnce)
{
    auto item = KSNearcueItem::initWithPeripheral({QStringLiteral("p"), QString()});
    NearcueHeaderStruct header{};
    header.values[1] = 2;
    item->setNearcueHeader(header);
    EXPECT_FALSE(item->updateCharacteristic({QByteArray::fromHex("f086"), QByteArray("ab")}));
    EXPECT_FALSE(item->updateCharacteristic({QByteArray::fromHex("f086"), QByteArray("ab")}));
    EXPECT_TRUE(item->updateCharacteristic({QByteArray::fromHex("f087"), QByteArray("cd")}));
    EXPECT_EQ(QByteArray("abcd"), item->dataBuffer());
}

// At capacity six, push drops the head and returns it, and pushFromHead drops the tail and returns
// it.
TEST(KSQueueTest, BoundedPushesHandBackWhatFellOut)
{
    KSQueue<double> queue(6);
    for (int i = 1; i <= 6; ++i)
        EXPECT_FALSE(queue.push(i));
    EXPECT_EQ(std::optional<double>(1), queue.push(7));
    EXPECT_EQ(std::optional<double>(7), queue.pushFromHead(0));
    EXPECT_EQ("0,2,3,4,5,6", queue.componentsJoinedByString(QStringLiteral(",")).toStdString());
    // pop(value) removes that value wherever it is and returns it. A value that is not there comes
    // back and the queue stays as it was.
    EXPECT_EQ(std::optional<double>(42), queue.pop(42.0)); // absent: returned, nothing changes
    EXPECT_EQ(6u, queue.count());
    EXPECT_EQ(std::optional<double>(3), queue.pop(3.0));
    // pop() with no value takes the head.
    EXPECT_EQ(std::optional<double>(0), queue.pop());
    queue.reset();
    EXPECT_FALSE(queue.pop());
    EXPECT_EQ(0u, queue.count());
}

// The interval is in seconds: 3 means a firing every 3000 ms of the queue's clock.
TEST(DispatchTimerTest, FiresAfterItsIntervalAndEveryIntervalUntilCancelled)
{
    auto clock = std::make_shared<ManualClock>();
    auto queue = std::make_shared<DispatchQueue>("TimerTest", clock);
    std::atomic<int> fired{0};
    auto timer = CreateDispatchTimer(3, queue, [&] { ++fired; });
    ASSERT_TRUE(timer);
    clock->Advance(2999);
    ASSERT_TRUE(queue->sync());
    EXPECT_EQ(0, fired.load());
    clock->Advance(1);
    ASSERT_TRUE(queue->sync());
    EXPECT_EQ(1, fired.load());
    // Missed intervals are caught up: 9000 ms at once gives three firings.
    clock->Advance(9000); // three intervals at once: three firings
    ASSERT_TRUE(queue->sync());
    EXPECT_EQ(4, fired.load());
    cancelDispatchedTimer(timer);
    // Cancelling a null timer does nothing.
    cancelDispatchedTimer(nullptr);
    clock->Advance(3000);
    ASSERT_TRUE(queue->sync());
    EXPECT_EQ(4, fired.load());
    // A zero interval, a null queue and a stopped queue all give no timer, and a stopped queue's
    // sync() fails.
    EXPECT_FALSE(CreateDispatchTimer(0, queue, [] {}));
    EXPECT_FALSE(CreateDispatchTimer(1, nullptr, [] {}));
    queue->stop();
    EXPECT_FALSE(CreateDispatchTimer(1, queue, [] {}));
    EXPECT_FALSE(queue->sync());
}

} // namespace
