#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <shared_mutex>

class DesktopClient;
class ScreenShareHub;

using DesktopClientMap = QMap<QString, DesktopClient*>;

// Lives on the facade's worker thread: receiver clients are created and
// deleted here, so their queued slots and timers run on that thread. Every
// call comes through the facade's mailbox on that thread, which waits for it,
// and takes the map's write lock itself.
class ClientCreator : public QObject
{
    Q_OBJECT
public:
    static const QString kDefaultKey;

    // Every client it makes mirrors through `share` (which outlives them).
    explicit ClientCreator(QObject* context, ScreenShareHub* share = nullptr)
        : QObject(nullptr), mContext(context), mShare(share)
    {
    }

    void createObject(const QString& key, DesktopClientMap* map, QList<QString>* keys, std::shared_mutex* lock);
    void deleteObject(const QString& key, DesktopClientMap* map, QList<QString>* keys, std::shared_mutex* lock);
    void deleteAllObjects(DesktopClientMap* map, QList<QString>* keys, std::shared_mutex* lock);

private:
    QObject* mContext;
    ScreenShareHub* mShare;
};
