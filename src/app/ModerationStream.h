#pragma once

#include <QImage>
#include <QObject>
#include <QString>

// One participant's stream on a receiver this sender moderates. Plain data:
// the stream model owns it and tells views about changes.
class ModerationStream : public QObject
{
    Q_OBJECT
public:
    // The first three are the receiver's projection states.
    enum StreamStatus {
        STOPPED = 0,
        PLAYING = 1,
        PAUSE = 2,
        DISCONNECTED = 3,
    };
    Q_ENUM(StreamStatus)

    enum DisplayMode {
        AUTO_SCREEN = 0,
        FOCUS_SCREEN = 1,
        FULL_SCREEN = 2,
    };
    Q_ENUM(DisplayMode)

    // The window uses these enumerator names as they are spelt.
    enum OSType {
        OS_UNKONOWN = 0,
        OS_Windows = 10,
        OS_Android = 20,
        OS_iOS = 30,
        OS_BlackBerry = 40,
        OS_WindowsPhone = 50,
        OS_Mac = 60,
        OS_Linux = 70,
    };
    Q_ENUM(OSType)

    enum ProtocolType {
        PT_UNKNOWN = 0,
        PT_Reflexon1 = 10,
        PT_UnifiedProtocol = 20,
        PT_Reflexon2UPC = 30,
        PT_AirPlay = 40,
        PT_ChromeCast = 50,
    };
    Q_ENUM(ProtocolType)

    ModerationStream() : QObject(nullptr) { }
    ModerationStream(int clientID, int streamID, QString name, StreamStatus status, DisplayMode displayMode)
        : QObject(nullptr), m_clientID(clientID), m_streamID(streamID), m_name(std::move(name)), m_status(status),
          m_displayMode(displayMode)
    {
    }

    // The receiver's layout value as a display mode: 300 full, 200 focus, else automatic.
    static DisplayMode displayModeOfLayout(int layout)
    {
        if (layout == 300)
            return FULL_SCREEN;
        if (layout == 200)
            return FOCUS_SCREEN;
        return AUTO_SCREEN;
    }

    int clientID() const { return m_clientID; }
    int streamID() const { return m_streamID; }
    QString name() const { return m_name; }
    QImage thumbnail() const { return m_thumbnail; }
    StreamStatus status() const { return m_status; }
    DisplayMode displayMode() const { return m_displayMode; }
    bool requestThumbnail() const { return m_requestThumbnail; }

    void setClientID(int clientID) { m_clientID = clientID; }
    void setStreamID(int streamID) { m_streamID = streamID; }
    void setName(QString name) { m_name = std::move(name); }
    void setThumbnail(QImage thumbnail) { m_thumbnail = std::move(thumbnail); }
    void setStatus(StreamStatus status) { m_status = status; }
    void setDisplayMode(DisplayMode displayMode) { m_displayMode = displayMode; }
    void setRequestThumbnail(bool request) { m_requestThumbnail = request; }

private:
    int m_clientID = 0;
    int m_streamID = 0;
    QString m_name;
    StreamStatus m_status = STOPPED;
    DisplayMode m_displayMode = AUTO_SCREEN;
    QImage m_thumbnail;
    bool m_requestThumbnail = false;
};
