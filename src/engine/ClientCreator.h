#pragma once

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QReadWriteLock>
#include <QString>

class DesktopClient;

using DesktopClientMap = QMap<QString, DesktopClient*>;

// Lives on the facade's worker thread: receiver clients are created and
// deleted here, so their queued slots and timers run on that thread. Every
// slot is reached through a blocking queued signal and takes the map's write
// lock itself.
class ClientCreator : public QObject
{
    Q_OBJECT
public:
    static const QString kDefaultKey;

    explicit ClientCreator(QObject* context) : QObject(nullptr), mContext(context) { }

public Q_SLOTS:
    void onCreateObject(QString key, DesktopClientMap* map, QList<QString>* keys, QReadWriteLock* lock);
    void onDeleteObject(QString key, DesktopClientMap* map, QList<QString>* keys, QReadWriteLock* lock);
    void onDeleteAllObjects(DesktopClientMap* map, QList<QString>* keys, QReadWriteLock* lock);

private:
    QObject* mContext;
};

Q_DECLARE_METATYPE(DesktopClientMap*)
Q_DECLARE_METATYPE(QList<QString>*)
Q_DECLARE_METATYPE(QReadWriteLock*)
