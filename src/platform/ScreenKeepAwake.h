#pragma once

#include <QDBusConnection>
#include <QString>

#include <cstdint>
#include <memory>

typedef struct _XDisplay Display;

// Keeps the display awake while the object lives: the desktop's screen-saver
// inhibit interface (org.freedesktop.ScreenSaver) on the session bus, or the
// X server's screen-saver suspension where no session bus answers. Released
// by the destructor. No command is run for it.
class ScreenKeepAwake
{
public:
    enum class Method {
        None,
        SessionBus,
        X11,
    };

    // Longest wait for the screen saver's answer.
    static constexpr int kCallTimeoutMs = 3000;

    // Over the process's session bus, falling back to the X display.
    ScreenKeepAwake(const QString& application, const QString& reason);
    // Over a given bus (tests hand in a private one), falling back the same way.
    ScreenKeepAwake(const QDBusConnection& bus, const QString& application, const QString& reason);
    ~ScreenKeepAwake();

    ScreenKeepAwake(const ScreenKeepAwake&) = delete;
    ScreenKeepAwake& operator=(const ScreenKeepAwake&) = delete;

    Method method() const { return mMethod; }
    bool active() const { return mMethod != Method::None; }

private:
    bool inhibitOnBus(const QString& application, const QString& reason);
    bool suspendOnX11();

    QDBusConnection mBus;
    Method mMethod = Method::None;
    uint32_t mCookie = 0;
    struct DisplayCloser
    {
        void operator()(Display* display) const;
    };
    std::unique_ptr<Display, DisplayCloser> mDisplay;
};
