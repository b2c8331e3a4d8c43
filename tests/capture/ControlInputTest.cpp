// Remote input through XTest on an X server of the test's own, seen by an
// observer client that covers the screen.
#include "capture/ControlInputImp.h"
#include "platform/PrivateXServer.h"
#include "xobserver/XInputObserver.h"

#include <X11/keysym.h>

#include <gtest/gtest.h>

using namespace Reflexon2;
using Event = XInputObserver::Event;
using Events = std::vector<Event>;

// X's modifier bit of Shift (X.h itself clashes with the test framework).
constexpr unsigned kShiftMask = 1;

namespace
{
class ControlInputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.ok()) << "the private Xvfb did not start";
        input = PlatformInput::open(server.name());
        ASSERT_TRUE(input);
        observer = std::make_unique<XInputObserver>(server.name());
        ASSERT_TRUE(observer->ok());
        ControlInputImp::ResetSharedState();
        control = std::make_unique<ControlInputImp>(input, [this] { return clockMs; });
        control->SetDesktopID(0);
        control->SetRemoteControlAllowed(true);
        input->movePointer(100, 100);
        ASSERT_TRUE(observer->waitFor([](const Events& e) { return !e.empty(); }));
        observer->clear();
    }

    void TearDown() override
    {
        control.reset();
        observer.reset();
    }

    static size_t count(const Events& events, XInputObserver::Type type)
    {
        size_t n = 0;
        for (const Event& e : events)
            n += e.type == type;
        return n;
    }

    void click() // a left press and release where the pointer is
    {
        control->ControlMouse(MouseNotificationParams(0, 0, true, false, false, 0));
        control->ControlMouse(MouseNotificationParams(0, 0, false, false, false, 0));
    }

    PrivateXServer server{1920, 1080};
    std::shared_ptr<PlatformInput> input;
    std::unique_ptr<XInputObserver> observer;
    std::unique_ptr<ControlInputImp> control;
    int64_t clockMs = 1000000;
};
} // namespace

TEST_F(ControlInputTest, AbsolutePointerLandsOnTheSharedDisplayAndStaysOnIt)
{
    control->ControlABSMouse(32768, 32768);
    ASSERT_TRUE(observer->waitFor([](const Events& e) {
        return !e.empty() && e.back().type == XInputObserver::PointerMotion && e.back().x == 960 && e.back().y == 540;
    })) << "no move to (960, 540)";
    // Out-of-range positions stop at the display's last pixel.
    control->ControlABSMouse(100000, -5);
    EXPECT_TRUE(observer->waitFor([](const Events& e) { return !e.empty() && e.back().x == 1919 && e.back().y == 0; }));
    // Relative moves stop one pixel short of the bottom edge, as the receiver expects.
    control->ControlMouse(MouseNotificationParams(0, -5000, false, false, false, 0));
    EXPECT_TRUE(
        observer->waitFor([](const Events& e) { return !e.empty() && e.back().x == 1919 && e.back().y == 1078; }));
}

TEST_F(ControlInputTest, LeftAndRightClicksArriveWhereThePointerIs)
{
    control->ControlABSMouse(32768, 32768);
    click();
    clockMs += 400;
    control->ControlMouse(MouseNotificationParams(10, 0, false, false, false, 0));
    click();
    ASSERT_TRUE(observer->waitFor([](const Events& e) { return count(e, XInputObserver::ButtonUp) == 2; }));
    const Events events = observer->events();
    EXPECT_EQ(count(events, XInputObserver::ButtonDown), 2u);
    for (const Event& e : events)
        if (e.type == XInputObserver::ButtonDown || e.type == XInputObserver::ButtonUp) {
            EXPECT_EQ(e.button, 1u);
            EXPECT_NEAR(e.x, 965, 5);
            EXPECT_EQ(e.y, 540);
        }
    // A right click after them; the left button never sticks.
    control->ControlMouse(MouseNotificationParams(0, 0, false, true, false, 0));
    control->ControlMouse(MouseNotificationParams(0, 0, false, false, false, 0));
    EXPECT_TRUE(observer->waitFor([](const Events& e) {
        for (const Event& ev : e)
            if (ev.type == XInputObserver::ButtonUp && ev.button == 3)
                return true;
        return false;
    }));
}

TEST_F(ControlInputTest, ShiftAThenAnUnmappedKeyThatInjectsNothing)
{
    EXPECT_TRUE(control->ControlKeyboard(KeybordNotificationParams(42, KEY_PRESSED, false))); // shift
    EXPECT_TRUE(control->ControlKeyboard(KeybordNotificationParams(30, KEY_PRESSED, false))); // A
    EXPECT_TRUE(control->ControlKeyboard(KeybordNotificationParams(30, KEY_RELEASED, false)));
    EXPECT_TRUE(control->ControlKeyboard(KeybordNotificationParams(42, KEY_RELEASED, false)));
    ASSERT_TRUE(observer->waitFor([](const Events& e) { return count(e, XInputObserver::KeyUp) == 2; }));
    Events events = observer->events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].keysym, uint32_t(XK_Shift_L));
    EXPECT_EQ(events[1].type, XInputObserver::KeyDown);
    EXPECT_EQ(events[1].keysym, uint32_t(XK_A));
    EXPECT_TRUE(events[1].state & kShiftMask);

    // Keys without a mapping are dropped; a marker key proves nothing came before it.
    observer->clear();
    for (unsigned code : {0u, 85u, 86u, 128u, 300u, 65535u})
        EXPECT_FALSE(control->ControlKeyboard(KeybordNotificationParams(uint16_t(code), KEY_PRESSED, false))) << code;
    EXPECT_TRUE(control->ControlKeyboard(KeybordNotificationParams(57, KEY_PRESSED, false))); // space
    ASSERT_TRUE(observer->waitFor([](const Events& e) { return !e.empty(); }));
    events = observer->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].keysym, uint32_t(XK_space));
    control->ControlKeyboard(KeybordNotificationParams(57, KEY_RELEASED, false));
}

TEST_F(ControlInputTest, NothingIsInjectedWhileRemoteControlIsNotAllowed)
{
    control->SetRemoteControlAllowed(false);
    control->ControlABSMouse(0, 0);
    click();
    EXPECT_FALSE(control->ControlKeyboard(KeybordNotificationParams(30, KEY_PRESSED, false)));
    control->SetRemoteControlAllowed(true);
    control->ControlKeyboard(KeybordNotificationParams(57, KEY_PRESSED, false));
    control->ControlKeyboard(KeybordNotificationParams(57, KEY_RELEASED, false));
    ASSERT_TRUE(observer->waitFor([](const Events& e) { return count(e, XInputObserver::KeyUp) == 1; }));
    const Events events = observer->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].keysym, uint32_t(XK_space));
}

TEST_F(ControlInputTest, ASecondFingerReleasesTheFirstWhereItIsAndTakesOver)
{
    control->ControlTouch(TouchNotificationParams(1, 16384, 16384, TOUCH_BEGIN));
    control->ControlTouch(TouchNotificationParams(2, 49152, 49152, TOUCH_BEGIN));
    control->ControlTouch(TouchNotificationParams(2, 49152, 49152, TOUCH_END));
    ASSERT_TRUE(observer->waitFor([](const Events& e) { return count(e, XInputObserver::ButtonUp) == 2; }));
    std::vector<std::pair<int, int>> buttons;
    for (const Event& e : observer->events())
        if (e.type == XInputObserver::ButtonDown || e.type == XInputObserver::ButtonUp)
            buttons.push_back({e.type == XInputObserver::ButtonDown ? e.x : -e.x, e.y});
    const std::vector<std::pair<int, int>> expected = {{480, 270}, {-480, 270}, {1440, 810}, {-1440, 810}};
    EXPECT_EQ(buttons, expected);
}

TEST_F(ControlInputTest, TextArrivesCharacterByCharacter)
{
    const std::u16string text = u"aZ\u00e9";
    std::string bytes;
    for (char16_t c : text) {
        bytes.push_back(char(c & 0xff));
        bytes.push_back(char(c >> 8));
    }
    control->SendStringInput(bytes);
    ASSERT_TRUE(observer->waitFor([](const Events& e) { return count(e, XInputObserver::KeyDown) == 3; }));
    std::vector<uint32_t> typed;
    for (const Event& e : observer->events())
        if (e.type == XInputObserver::KeyDown)
            typed.push_back(e.keysym);
    EXPECT_EQ(typed, (std::vector<uint32_t>{XK_a, XK_Z, XK_eacute}));
}

TEST(ControlInputKeyTable, MapsReceiverCodesToKeys)
{
    struct Case
    {
        unsigned code;
        uint16_t mac;
        uint32_t keysym;
    } cases[] = {{1, 53, XK_Escape},  {30, 0, XK_a},     {42, 56, XK_Shift_L}, {67, 57, XK_Caps_Lock},
                 {28, 36, XK_Return}, {103, 126, XK_Up}, {125, 58, XK_Alt_L},  {56, 55, XK_Super_L},
                 {0, 300, 0},         {85, 300, 0},      {86, 300, 0},         {128, 300, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(ControlInputImp::MacKeyCode(c.code), c.mac) << c.code;
        EXPECT_EQ(ControlInputImp::KeySymOf(c.code), c.keysym) << c.code;
    }
}
