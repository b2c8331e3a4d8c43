#pragma once

#include <QObject>
#include <QString>

#include <mutex>

// One receiver as the user interface sees it. Devices handed out by the
// engine stay valid for the rest of the run.
class Device : public QObject
{
    Q_OBJECT
public:
    enum ReceiverType {
        UNKNOWN = 0,
        PL_SW_WINDOWS = 1,
        PL_SW_MAC = 2,
        PL_SW_ANDROID = 3,
        PL_SW_IOS = 4,
        PL_HW_GATRA = 5,
        PL_HW_KIRO = 6,
        PL_HW_PROJECTOR = 7,
        SHARP_TV = 8,
        TV = 9,
    };
    Q_ENUM(ReceiverType)

    explicit Device(QString name = QString(), QString ip = QString(), ReceiverType type = UNKNOWN)
        : QObject(nullptr), mName(std::move(name)), mIP(std::move(ip)), mType(type)
    {
    }

    // Discovery and a receiver's queue rename a device while the window
    // reads it: every field is read and written under one lock.
    QString getName() const { return read(mName); }
    QString getIP() const { return read(mIP); }
    ReceiverType getType() const { return read(mType); }
    void setName(const QString& name) { write(mName, name); }
    void setIP(const QString& ip) { write(mIP, ip); }
    void setType(ReceiverType type) { write(mType, type); }
    // Why the last login was refused, in words (set by a receiver's queue
    // before it reports the refusal, read by the window).
    QString getRefusal() const { return read(mRefusal); }
    void setRefusal(const QString& refusal) { write(mRefusal, refusal); }

private:
    template <typename T>
    T read(const T& field) const
    {
        std::lock_guard<std::mutex> lock(mLock);
        return field;
    }
    template <typename T>
    void write(T& field, const T& value)
    {
        std::lock_guard<std::mutex> lock(mLock);
        field = value;
    }

    mutable std::mutex mLock;
    QString mName;
    QString mIP;
    ReceiverType mType;
    QString mRefusal;
};
