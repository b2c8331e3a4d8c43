#include "engine/ClientCreator.h"

#include "engine/DesktopClient.h"
#include "engine/EngineLog.h"

const QString ClientCreator::kDefaultKey = QStringLiteral("DEFAULT");

void ClientCreator::onCreateObject(QString key, DesktopClientMap* map, QList<QString>* keys, QReadWriteLock* lock)
{
    QWriteLocker guard(lock);
    if (!map->contains(key))
        map->insert(key, new DesktopClient(mContext, key == kDefaultKey));
    if (key != kDefaultKey && !keys->contains(key))
        keys->append(key);
}

void ClientCreator::onDeleteObject(QString key, DesktopClientMap* map, QList<QString>* keys, QReadWriteLock* lock)
{
    QWriteLocker guard(lock);
    if (DesktopClient* client = map->take(key))
        delete client;
    keys->removeOne(key);
}

void ClientCreator::onDeleteAllObjects(DesktopClientMap* map, QList<QString>* keys, QReadWriteLock* lock)
{
    QWriteLocker guard(lock);
    for (DesktopClient* client : qAsConst(*map))
        delete client;
    map->clear();
    keys->clear();
}
