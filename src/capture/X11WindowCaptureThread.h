#pragma once

#include <QImage>
#include <QSize>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

// Grabs one window again and again on its own thread and emits each picture.
// A pass that finds no picture is a miss: it asks for a new window search
// and, after kMaxMisses misses in a row, reports the content closed and ends.
class X11WindowCaptureThread : public QThread
{
    Q_OBJECT

public:
    static constexpr int kMaxMisses = 12;

    X11WindowCaptureThread(unsigned int windowID, std::string displayName, QObject* parent = nullptr);
    ~X11WindowCaptureThread() override;

    void stopCapture();
    void setScaleSize(QSize size) { m_scaleSize = size; }
    void setWindowID(unsigned int windowID);
    // Wait after a pass without a window; 1 s in the product.
    void setMissWaitMs(int ms) { m_missWaitMs = ms; }

Q_SIGNALS:
    void sgContentClosed();
    void sgWindowIDMissed();
    void sgCapturedNewFrame(QImage image);

protected:
    void run() override;

private:
    bool waitOrStop(int ms);

    QSize m_scaleSize;
    std::atomic<unsigned int> m_windowID;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_missWaitMs{1000};
    std::string m_displayName;
    std::mutex m_waitLock;
    std::condition_variable m_wake;
};
