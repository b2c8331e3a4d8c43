#include "engine/ClientCreator.h"

#include "engine/DesktopClient.h"
#include "engine/EngineLog.h"

const QString ClientCreator::kDefaultKey = QStringLiteral("DEFAULT");

void ClientCreator::createObject(const QString& key, DesktopClientMap* map, QList<QString>* keys,
                                 std::shared_mutex* lock)
{
    std::unique_lock<std::shared_mutex> guard(*lock);
    if (!map->contains(key)) {
        auto* client = new DesktopClient(mContext, key == kDefaultKey);
        client->setScreenShare(mShare);
        map->insert(key, client);
    }
    if (key != kDefaultKey && !keys->contains(key))
        keys->append(key);
}

void ClientCreator::deleteObject(const QString& key, DesktopClientMap* map, QList<QString>* keys,
                                 std::shared_mutex* lock)
{
    // Deleting a client joins its threads and may close its connection: done
    // after the lock is released, so nobody waits for that to look a client up.
    DesktopClient* client = nullptr;
    {
        std::unique_lock<std::shared_mutex> guard(*lock);
        client = map->take(key);
        keys->removeOne(key);
    }
    delete client;
}

void ClientCreator::deleteAllObjects(DesktopClientMap* map, QList<QString>* keys, std::shared_mutex* lock)
{
    DesktopClientMap clients;
    {
        std::unique_lock<std::shared_mutex> guard(*lock);
        clients.swap(*map);
        keys->clear();
    }
    qDeleteAll(clients);
}
