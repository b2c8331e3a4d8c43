// The presenter's whole road through the real program, in a network of the
// test's own with a private X server and sound daemon: the window driven by
// XTest, commands by the command-line hand-over, against the fake receivers of
// every generation. Each logs in (a wrong code first where the receiver asks
// for one), shares the screen and sound, pauses, resumes, stops and
// disconnects; the menu opens About and Preferences; Ctrl+Q quits. One run
// starts with a login that fails and still shares the sound.
#include "AppProcess.h"
#include "OwnAuthorityUnifiedReceiver.h"

#include "support/NetworkIsolation.h"

#include "../engine/EngineTestSupport.h"
#include "../engine/NativeTestReceiver.h"
#include "../engine/PatternPicture.h"
#include "../engine/ShareableLegacyReceiver.h"
#include "../sdk/FirstGenerationCipher.h"
#include "../platform/PrivateXServer.h"
#include "../platform/PulseTestDaemon.h"

#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

// Xlib last: its macros break Qt's headers.
#include "platform/x11/X11Handles.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace
{
const bool g_isolated = isolateTestNetwork();

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;
// Where the main window's controls are, from its top left corner (the
// window tests' pictures show the same layout).
constexpr int kAddressBarX = 150, kAddressBarY = 635;
constexpr int kMenuButtonX = 392, kMenuButtonY = 20;
// A point of the header clear of its texts, and the maximise control of the
// 50 px bar the panel folds to (left of the chevron).
constexpr int kHeaderX = 200, kHeaderY = 12;
constexpr uint32_t kHeaderColour = 0x20B8AB;
constexpr int kMaximiseX = 25, kMaximiseY = 25;
// The line under the Preferences' page buttons, the same on every page.
constexpr int kSeparatorX = 5, kSeparatorY = 59;
constexpr uint32_t kSeparatorColour = 0xB7B7B7;

// The presenter's mouse and keyboard on the test's X server.
class Presenter
{
public:
    explicit Presenter(const std::string& display) : m_display(x11::openDisplay(display.c_str())) { }
    bool ok() const { return m_display != nullptr; }

    // The top-left corner of the visible top-level window with that title.
    bool findWindow(const char* title, int& x, int& y)
    {
        Window root = DefaultRootWindow(m_display.get()), parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display.get(), root, &root, &parent, &children, &count))
            return false;
        bool found = false;
        for (unsigned i = count; i-- > 0 && !found;) {
            char* name = nullptr;
            XWindowAttributes attributes{};
            if (XFetchName(m_display.get(), children[i], &name) && name && std::string(name) == title &&
                XGetWindowAttributes(m_display.get(), children[i], &attributes) && attributes.map_state == IsViewable) {
                x = attributes.x;
                y = attributes.y;
                found = true;
            }
            if (name)
                XFree(name);
        }
        if (children)
            XFree(children);
        return found;
    }

    // The title of the window that has the keyboard.
    std::string focusedTitle()
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_display.get(), &focus, &revert);
        char* name = nullptr;
        std::string title;
        if (focus > PointerRoot && XFetchName(m_display.get(), focus, &name) && name)
            title = name;
        if (name)
            XFree(name);
        return title;
    }

    // How many pop-up menus are up: viewable override-redirect windows
    // smaller than the screen (the pattern covers the whole of it). A
    // submenu is a window of its own.
    int menusShown()
    {
        Window root = DefaultRootWindow(m_display.get()), parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display.get(), root, &root, &parent, &children, &count))
            return 0;
        int shown = 0;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(m_display.get(), children[i], &attributes) && attributes.map_state == IsViewable &&
                attributes.override_redirect && attributes.width < kScreenWidth)
                ++shown;
        }
        if (children)
            XFree(children);
        return shown;
    }

    // The colour (0xRRGGBB) the screen shows at a point.
    uint32_t colourAt(int x, int y)
    {
        XImage* image = XGetImage(m_display.get(), DefaultRootWindow(m_display.get()), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return 0;
        const unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return uint32_t(pixel & 0xFFFFFF);
    }

    void click(int x, int y, unsigned button = 1)
    {
        XTestFakeMotionEvent(m_display.get(), -1, x, y, CurrentTime);
        XTestFakeButtonEvent(m_display.get(), button, True, CurrentTime);
        XTestFakeButtonEvent(m_display.get(), button, False, CurrentTime);
        XSync(m_display.get(), False);
    }

    // Clicks a button that opens a pop-up menu and waits until the menu holds
    // the keyboard: keys sent before its grab go to the window below and are
    // lost. The grab shows as a focus-out of mode grab on the focused window.
    bool clickForMenu(int x, int y, int ms)
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_display.get(), &focus, &revert);
        if (focus <= PointerRoot) {
            click(x, y);
            return false;
        }
        XSelectInput(m_display.get(), focus, FocusChangeMask);
        click(x, y);
        bool grabbed = false;
        eventually(
            [&] {
                XEvent event{};
                while (XCheckWindowEvent(m_display.get(), focus, FocusChangeMask, &event))
                    grabbed = grabbed || (event.type == FocusOut && event.xfocus.mode == NotifyGrab);
                return grabbed;
            },
            ms);
        XSelectInput(m_display.get(), focus, NoEventMask);
        XSync(m_display.get(), True);
        return grabbed;
    }

    void key(KeySym key, std::vector<KeySym> modifiers = {})
    {
        for (KeySym modifier : modifiers)
            press(modifier, true);
        press(key, true);
        press(key, false);
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
            press(*it, false);
        XSync(m_display.get(), False);
    }

    // Digits and dots: what addresses and codes are made of.
    void type(const std::string& text)
    {
        for (char c : text)
            key(c == '.' ? XK_period : KeySym(XK_0 + (c - '0')));
    }

private:
    void press(KeySym key, bool down)
    {
        XTestFakeKeyEvent(m_display.get(), XKeysymToKeycode(m_display.get(), key), down ? True : False, CurrentTime);
    }

    X11DisplayPtr m_display;
};

// How close the decoded screen comes to pattern n left of the program's
// window (which covers the pattern where it stands); 0 when nothing decoded.
double besideTheWindow(const std::vector<unsigned char>& rgb, int n, int windowLeft)
{
    if (rgb.empty() || windowLeft <= 0)
        return 0;
    std::vector<unsigned char> seen, expected;
    for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < windowLeft; ++x) {
            const unsigned char* pixel = &rgb[(size_t(y) * kScreenWidth + size_t(x)) * 3];
            seen.insert(seen.end(), pixel, pixel + 3);
            const uint32_t c = XPatternClient::colourAt(n, x, y, kScreenWidth, kScreenHeight);
            expected.insert(expected.end(),
                            {static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                             static_cast<unsigned char>(c)});
        }
    return psnr(seen.data(), expected.data(), seen.size() / 3, 3);
}

// What the road needs to see of a receiver: the H.264 it was sent, whether
// the tone came through, and whether the sender has gone.
struct ReceiverView
{
    std::function<size_t()> frames;
    std::function<std::string()> stream;
    std::function<bool()> heardTheTone;
    std::function<bool()> senderGone;
};

constexpr int kLoudTone = 4000;

struct PresenterRoadTest : AppProcess
{
    PrivateXServer xserver{kScreenWidth, kScreenHeight};
    std::unique_ptr<PulseTestDaemon> pulse;
    std::unique_ptr<TonePlayer> tone;
    std::unique_ptr<XPatternClient> painter;
    std::unique_ptr<Presenter> presenter;
    QProcess program;
    QByteArray output;
    int windowX = 0, windowY = 0;

    void SetUp() override
    {
        AppProcess::SetUp();
        if (IsSkipped())
            return;
        if (!g_isolated)
            GTEST_SKIP() << "needs a network namespace of its own";
        ASSERT_TRUE(xserver.ok());
        env.insert("DISPLAY", QString::fromStdString(xserver.name()));
        env.remove("WAYLAND_DISPLAY");
        env.insert("QT_LOGGING_RULES", "veylis.app.debug=true");
        // The sound daemon, the screen's pattern and the presenter's hands.
        pulse = std::make_unique<PulseTestDaemon>();
        ASSERT_TRUE(pulse->ready());
        env.insert("PULSE_SERVER", qEnvironmentVariable("PULSE_SERVER"));
        tone = std::make_unique<TonePlayer>(1000);
        painter = std::make_unique<XPatternClient>(xserver.name());
        ASSERT_TRUE(painter->ok());
        painter->draw(1);
        presenter = std::make_unique<Presenter>(xserver.name());
        ASSERT_TRUE(presenter->ok());
    }

    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(10000);
        }
        if (HasFailure())
            std::cout << "[ program ]\n" << (output + program.readAll()).toStdString();
        tone.reset();
    }

    void startProgram()
    {
        start(program, {});
        ASSERT_TRUE(waitForOutput("main window shown", 60000));
        ASSERT_TRUE(eventually([&] { return presenter->findWindow("Veylis", windowX, windowY); }, 10000));
    }

    bool waitForOutput(const char* text, int ms, int from = 0)
    {
        return AppProcess::waitForOutput(program, output, text, ms, from);
    }

    // Types into the address field and presses Return, as a presenter does.
    void typeAddress(const std::string& address)
    {
        presenter->click(windowX + kAddressBarX, windowY + kAddressBarY);
        presenter->type(address);
        presenter->key(XK_Return);
    }

    // Shares by the hand-over, or by the play key as the window's control
    // does; the receiver's pictures decode to the screen beside the window,
    // and the tone reaches it.
    void shareAndSee(const ReceiverView& receiver, bool byPlayKey = false)
    {
        if (byPlayKey)
            presenter->key(XK_p, {XK_Control_L, XK_Super_L});
        else
            handOver({"-F"});
        for (int n = 2; n <= 3; ++n) {
            const size_t before = receiver.frames();
            painter->draw(n);
            ASSERT_TRUE(eventually([&] { return receiver.frames() > before; }, 20000))
                << "no frame after pattern " << n;
        }
        painter->draw(4);
        double psnr = 0;
        ASSERT_TRUE(eventually(
            [&] {
                psnr = besideTheWindow(lastDecodedPicture(receiver.stream(), kScreenWidth, kScreenHeight), 4, windowX);
                return psnr >= 30.0;
            },
            30000))
            << "decoded frames never matched the screen (last " << psnr << " dB)";
        ASSERT_TRUE(eventually(receiver.heardTheTone, 20000)) << "the tone never reached the receiver";
    }

    // Pause, resume and stop by the hand-over: the program's stream state
    // follows each, and pictures flow again after the resume.
    void pauseResumeStop(const ReceiverView& receiver)
    {
        int from = output.size();
        handOver({"-P"});
        ASSERT_TRUE(waitForOutput("StreamState = 502", 20000, from)) << "not paused";
        from = output.size();
        handOver({"-P"});
        ASSERT_TRUE(waitForOutput("StreamState = 501", 20000, from)) << "not resumed";
        const size_t before = receiver.frames();
        painter->draw(5);
        ASSERT_TRUE(eventually([&] { return receiver.frames() > before; }, 20000)) << "no frame after the resume";
        from = output.size();
        handOver({"-S"});
        ASSERT_TRUE(waitForOutput("DesktopClient::stopMirroring done", 20000, from)) << "not stopped";
    }

    // Folded to the bar (Shift+Ctrl+M, unless the idle fold got there
    // first), the panel comes back whole by the bar's maximise control.
    void foldToTheBarAndBack()
    {
        auto headerShown = [&] { return presenter->colourAt(windowX + kHeaderX, windowY + kHeaderY) == kHeaderColour; };
        if (headerShown()) {
            presenter->key(XK_m, {XK_Shift_L, XK_Control_L});
            ASSERT_TRUE(eventually([&] { return !headerShown(); }, 10000)) << "the panel never folded to the bar";
        }
        presenter->click(windowX + kMaximiseX, windowY + kMaximiseY);
        ASSERT_TRUE(eventually(headerShown, 10000)) << "the bar's maximise control did not bring the header back";
    }

    void disconnect(const ReceiverView& receiver)
    {
        handOver({"-O"});
        EXPECT_TRUE(eventually(receiver.senderGone, 20000)) << "the receiver still has the sender";
    }

    // Ctrl+Q in the main window quits: nothing is shared, so without asking.
    void quitByKeyboard()
    {
        ASSERT_TRUE(eventually([&] { return presenter->focusedTitle() == "Veylis"; }, 10000));
        presenter->key(XK_q, {XK_Control_L});
        ASSERT_TRUE(program.waitForFinished(30000));
        output += program.readAll();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_FALSE(tone->failed());
    }

    // Opens the menu from the header's button and walks to an item of Help:
    // `down` steps below its first item (About).
    void chooseFromHelp(int down, const char* shown)
    {
        const int from = output.size();
        // On a loaded machine the menu shows before it takes the keyboard, and
        // keys sent in between go nowhere: the walk starts at the grab, each
        // step is seen on the screen before the next, and a walk that stalls
        // is closed and walked once more.
        std::string stalled;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) {
                presenter->key(XK_Escape);
                presenter->key(XK_Escape);
                ASSERT_TRUE(eventually([&] { return presenter->menusShown() == 0; }, 10000))
                    << "the menu stayed open after " << stalled;
            }
            ASSERT_TRUE(eventually([&] { return presenter->focusedTitle() == "Veylis"; }, 10000));
            const bool grabbed = presenter->clickForMenu(windowX + kMenuButtonX, windowY + kMenuButtonY, 10000);
            ASSERT_TRUE(eventually([&] { return presenter->menusShown() == 1; }, 10000)) << "the menu never opened";
            if (!grabbed) {
                stalled = "the menu never took the keyboard";
                continue;
            }
            // Up takes the last item, Help; Right opens it.
            presenter->key(XK_Up);
            presenter->key(XK_Right);
            if (!eventually([&] { return presenter->menusShown() == 2; }, 10000)) {
                stalled = "Help never opened";
                continue;
            }
            for (int i = 0; i < down; ++i)
                presenter->key(XK_Down);
            presenter->key(XK_Return);
            if (waitForOutput(shown, 20000, from))
                break;
            stalled = "the item was never chosen";
        }
        ASSERT_TRUE(waitForOutput(shown, 1000, from)) << stalled;
        int x = 0, y = 0;
        ASSERT_TRUE(eventually([&] { return presenter->findWindow("Preferences", x, y); }, 10000));
        // The window maps and takes the focus before its first frame, and the
        // program's window thread waits for that frame, reading no key, which
        // on a loaded machine takes seconds. Escape is pressed once the page
        // shows, as a presenter presses it.
        uint32_t separator = 0;
        ASSERT_TRUE(eventually(
            [&] {
                separator = presenter->findWindow("Preferences", x, y)
                    ? presenter->colourAt(x + kSeparatorX, y + kSeparatorY)
                    : 0;
                return separator == kSeparatorColour;
            },
            60000))
            << "Preferences never drew its page (the screen shows " << std::hex << separator << " there)";
        ASSERT_TRUE(eventually([&] { return presenter->focusedTitle() == "Preferences"; }, 10000));
        presenter->key(XK_Escape);
        ASSERT_TRUE(eventually([&] { return !presenter->findWindow("Preferences", x, y); }, 10000))
            << "Escape left Preferences open; the keyboard is with \"" << presenter->focusedTitle() << "\"";
    }
};

int loudestOf(const std::vector<std::string>& blocks)
{
    int loudest = 0;
    for (const std::string& block : blocks)
        loudest = std::max(loudest, loudestSample(block));
    return loudest;
}

ReceiverView nativeView(fakenative::FakeNativeReceiver& fake)
{
    return {[&fake] { return fake.VideoFrames(0).size(); },
            [&fake] {
                std::string stream;
                for (const auto& frame : fake.VideoFrames(0))
                    stream += frame.payload;
                return stream;
            },
            [&fake] {
                std::vector<std::string> blocks;
                for (const auto& block : fake.AudioFrames(0))
                    blocks.push_back(block.payload);
                return loudestOf(blocks) > kLoudTone;
            },
            [&fake] { return fake.WaitCommandClosed(100); }};
}
} // namespace

// The native receiver asks for its code: a wrong one first, then the right
// one; the road ends with the menu's About and Preferences and Ctrl+Q.
TEST_F(PresenterRoadTest, NativeReceiverWithALoginCode)
{
    NativeTestReceiver::Setup setup = NativeTestReceiver::recording();
    setup.name = "room-native";
    setup.askForCode = true;
    setup.loginCode = "1234";
    const std::string address = engineAddress(201);
    NativeTestReceiver native(address, setup);
    ASSERT_TRUE(native.started);
    const ReceiverView view = nativeView(native.fake);

    ASSERT_NO_FATAL_FAILURE(startProgram());
    int from = output.size();
    typeAddress(address);
    ASSERT_TRUE(waitForOutput("result =  103", 30000, from));
    from = output.size();
    presenter->type("0000");
    ASSERT_TRUE(waitForOutput("result =  102", 30000, from));
    from = output.size();
    presenter->type("1234");
    ASSERT_TRUE(waitForOutput("Login Success", 30000, from));

    ASSERT_NO_FATAL_FAILURE(shareAndSee(view));
    ASSERT_NO_FATAL_FAILURE(pauseResumeStop(view));
    // The receiver heard each step.
    EXPECT_FALSE(native.rpc.WaitMethod("PauseSend", 20000).isNull());
    EXPECT_FALSE(native.rpc.WaitMethod("ResumeSend", 20000).isNull());
    EXPECT_FALSE(native.rpc.WaitMethod("StopSend", 20000).isNull());
    ASSERT_NO_FATAL_FAILURE(foldToTheBarAndBack());
    ASSERT_NO_FATAL_FAILURE(disconnect(view));

    ASSERT_NO_FATAL_FAILURE(chooseFromHelp(0, "showPreference, pageIndex = 4"));
    ASSERT_NO_FATAL_FAILURE(chooseFromHelp(1, "showPreference, pageIndex = 0"));
    quitByKeyboard();
}

// A mistyped address first, where nothing listens; the receiver logged in to
// next gets the sound when the presenter shares by the play key, which moves
// the sound to the oldest receiver. The failed attempt's client used to be
// that receiver for the rest of the run.
TEST_F(PresenterRoadTest, SoundAfterAFailedAttempt)
{
    NativeTestReceiver::Setup setup = NativeTestReceiver::recording();
    setup.name = "room-after";
    setup.loginCode.clear();
    const std::string address = engineAddress(206), mistyped = engineAddress(207);
    NativeTestReceiver native(address, setup);
    ASSERT_TRUE(native.started);
    const ReceiverView view = nativeView(native.fake);

    ASSERT_NO_FATAL_FAILURE(startProgram());
    int from = output.size();
    typeAddress(mistyped);
    ASSERT_TRUE(waitForOutput("result =  105", 30000, from)) << "the connect to nobody did not fail";
    // The presenter closes the notice, which would cover the screen's pattern.
    int x = 0, y = 0;
    ASSERT_TRUE(eventually([&] { return presenter->findWindow("Warning", x, y); }, 10000)) << "no notice";
    ASSERT_TRUE(eventually([&] { return presenter->focusedTitle() == "Warning"; }, 10000));
    presenter->key(XK_Escape);
    ASSERT_TRUE(eventually([&] { return !presenter->findWindow("Warning", x, y); }, 10000));
    from = output.size();
    handOver({"-L", "-IP", QString::fromStdString(address)});
    ASSERT_TRUE(waitForOutput(("Login Success, deviceIP = " + address).c_str(), 30000, from));
    ASSERT_NO_FATAL_FAILURE(shareAndSee(view, true));
    ASSERT_NO_FATAL_FAILURE(disconnect(view));
    quit(program, output);
}

// The first generation's supported product (OEM 5, product 3) logs in
// without a code.
TEST_F(PresenterRoadTest, FirstGenerationReceiver)
{
    const std::string address = engineAddress(202);
    FakeLegacyReceiver fake(address);
    fake.SetProductCodes(3, 5);
    ASSERT_TRUE(startShareableLegacy(fake));
    const ReceiverView view{[&] { return fake.ImagePackets().size(); },
                            [&] {
                                std::string stream;
                                // Its default announcement offers the full cipher, which the sender takes.
                                for (const auto& packet : fake.ImagePackets())
                                    stream += expectedOnWire(packet.image, Reflexon2::RFX1_ENCRYPTION_FULL);
                                return stream;
                            },
                            [&] {
                                std::vector<std::string> blocks;
                                for (const auto& chunk : fake.AudioChunks())
                                    blocks.push_back(chunk.data);
                                return loudestOf(blocks) > kLoudTone;
                            },
                            [&] { return fake.WaitDisconnected(100); }};

    ASSERT_NO_FATAL_FAILURE(startProgram());
    const int from = output.size();
    typeAddress(address);
    ASSERT_TRUE(waitForOutput("Login Success", 30000, from));
    ASSERT_NO_FATAL_FAILURE(shareAndSee(view));
    ASSERT_NO_FATAL_FAILURE(pauseResumeStop(view));
    ASSERT_NO_FATAL_FAILURE(disconnect(view));
    quitByKeyboard();
}

// A unified receiver whose certificate chains to an authority of its own,
// trusted through the receiver CA file setting.
TEST_F(PresenterRoadTest, UnifiedReceiverTrustedThroughTheCaFileSetting)
{
    OwnAuthorityUnifiedReceiver unified(engineAddress(203));
    ASSERT_TRUE(unified.started);
    fakeunified::FakeUnifiedReceiver& fake = unified.receiver;
    {
        QSettings settings(QString::fromStdString(dir.path()) + "/config/Veylis/Veylis.conf", QSettings::IniFormat);
        settings.setValue("RECEIVER_CA_FILE", QString::fromStdString(unified.ca.certPath));
    }
    const ReceiverView view{[&] { return fake.Video().size(); },
                            [&] {
                                std::string stream;
                                for (const auto& frame : fake.Video())
                                    stream += frame.data;
                                return stream;
                            },
                            [&] {
                                std::vector<std::string> blocks;
                                for (const auto& block : fake.Audio())
                                    blocks.push_back(block.data);
                                return loudestOf(blocks) > kLoudTone;
                            },
                            [&] { return fake.Disconnects() > 0 && !fake.Connected(); }};

    ASSERT_NO_FATAL_FAILURE(startProgram());
    const int from = output.size();
    typeAddress(unified.address);
    ASSERT_TRUE(waitForOutput("Login Success", 30000, from));
    ASSERT_NO_FATAL_FAILURE(shareAndSee(view));
    ASSERT_NO_FATAL_FAILURE(pauseResumeStop(view));
    // The program logs its stop before the receiver has read the unshare.
    EXPECT_TRUE(eventually([&] { return fake.Unshares() > 0; }, 20000)) << "the receiver never heard the stop";
    ASSERT_NO_FATAL_FAILURE(disconnect(view));
    quitByKeyboard();
}

// Two receivers at once: the presenter logs in to both and starts sharing by
// the play key; one capture and one encoder serve both, and each receiver's
// pictures decode to the screen.
TEST_F(PresenterRoadTest, TwoReceiversShareTheScreenFromOneEncoder)
{
    std::vector<std::unique_ptr<NativeTestReceiver>> receivers;
    std::vector<std::string> addresses;
    for (int host : {204, 205}) {
        NativeTestReceiver::Setup setup = NativeTestReceiver::recording();
        setup.name = "room-" + std::to_string(host);
        setup.loginCode.clear();
        addresses.push_back(engineAddress(host));
        receivers.push_back(std::make_unique<NativeTestReceiver>(addresses.back(), setup));
        ASSERT_TRUE(receivers.back()->started);
    }

    ASSERT_NO_FATAL_FAILURE(startProgram());
    for (const std::string& address : addresses) {
        const int from = output.size();
        handOver({"-L", "-IP", QString::fromStdString(address)});
        ASSERT_TRUE(waitForOutput(("Login Success, deviceIP = " + address).c_str(), 30000, from)) << address;
    }
    // The play key starts the share on every connected receiver.
    const int from = output.size();
    presenter->key(XK_p, {XK_Control_L, XK_Super_L});
    painter->draw(4);
    for (auto& receiver : receivers) {
        fakenative::FakeNativeReceiver& fake = receiver->fake;
        double psnr = 0;
        ASSERT_TRUE(eventually(
            [&] {
                std::string stream;
                for (const auto& frame : fake.VideoFrames(0))
                    stream += frame.payload;
                psnr = besideTheWindow(lastDecodedPicture(stream, kScreenWidth, kScreenHeight), 4, windowX);
                return psnr >= 30.0;
            },
            30000))
            << "decoded frames never matched the screen (last " << psnr << " dB)";
    }
    ASSERT_TRUE(waitForOutput("ScreenShareHub: encoder for", 1000, from));
    EXPECT_EQ(output.mid(from).count("ScreenShareHub: encoder for"), 1) << "not one encoder for both";

    // The stop key stops both; the program then quits cleanly.
    presenter->key(XK_s, {XK_Control_L, XK_Super_L});
    for (auto& receiver : receivers)
        EXPECT_FALSE(receiver->rpc.WaitMethod("StopSend", 20000).isNull());
    quit(program, output);
}
