#pragma once

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <shared_mutex>

class DesktopClient;

using DesktopClientMap = QMap<QString, DesktopClient*>;

// Lives on the facade's worker thread: receiver clients are created and
// deleted here, so their queued slots and timers run on that thread. Every
// slot is reached through a blocking queued signal and takes the map's write
// lock itself. The lock is the standard library's: the blocking hand-over
// happens inside Qt, where the thread checker cannot see it, so the lock is
// what orders a new client before its readers.
class ClientCreator : public QObject
{
    Q_OBJECT
public:
    static const QString kDefaultKey;

    explicit ClientCreator(QObject* context) : QObject(nullptr), mContext(context) { }

public Q_SLOTS:
    void onCreateObject(QString key, DesktopClientMap* map, QList<QString>* keys, std::shared_mutex* lock);
    void onDeleteObject(QString key, DesktopClientMap* map, QList<QString>* keys, std::shared_mutex* lock);
    void onDeleteAllObjects(DesktopClientMap* map, QList<QString>* keys, std::shared_mutex* lock);

private:
    QObject* mContext;
};

Q_DECLARE_METATYPE(DesktopClientMap*)
Q_DECLARE_METATYPE(QList<QString>*)
Q_DECLARE_METATYPE(std::shared_mutex*)
