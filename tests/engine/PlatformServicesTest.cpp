// The engine's desktop services: key names of hot-key settings, the version,
// and proximity reports that only ever reach a living engine.
#include "EngineTestSupport.h"
#include "engine/ClientEngineBase.h"
#include "engine/KSNearcueItem.h"
#include "engine/OSXAPIs.h"
#include "engine/OSXProxy.h"

#include <gtest/gtest.h>

#include <memory>

TEST(PlatformServices, ShiftedCharactersGiveTheirKey)
{
    struct Row
    {
        char code;
        const char* key;
    };
    const Row rows[] = {{'!', "1"}, {'@', "2"}, {'(', "9"}, {')', "0"}, {'_', "-"}, {'+', "="},
                        {'~', "`"}, {'Q', "Q"}, {'7', "7"}, {'a', ""},  {'?', ""},  {'\n', ""}};
    for (const Row& row : rows)
        EXPECT_EQ(OSXAPIs::getKeyFromCode(static_cast<unsigned char>(row.code)).toStdString(), row.key)
            << "code " << int(row.code);
    EXPECT_TRUE(OSXAPIs::getKeyFromCode(0x1F600).isEmpty());
}

TEST(PlatformServices, TheVersionIsTheApplicationsOwn)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1"));
    EXPECT_EQ(OSXAPIs::getVersionNumber(), QStringLiteral("0.1"));
}

TEST(PlatformServices, ProximityReportsReachTheNewestLivingEngineOnly)
{
    auto first = std::make_unique<ClientEngineBase>();
    auto second = std::make_unique<ClientEngineBase>();
    int toFirst = 0, toSecond = 0;
    QObject::connect(first.get(), &ClientEngine::nearcueResult, [&](Device*) { ++toFirst; });
    QObject::connect(second.get(), &ClientEngine::nearcueResult, [&](Device* d) {
        ++toSecond;
        EXPECT_EQ(d->getIP(), QStringLiteral("10.20.30.40"));
        EXPECT_EQ(d->getName(), QStringLiteral("Room 5"));
    });
    auto apisFirst = std::make_unique<OSXAPIs>(first.get());
    auto apisSecond = std::make_unique<OSXAPIs>(second.get());
    OSXProxy& proxy = OSXProxy::getInstance();

    proxy.nearcueClosestItemDidChange(QStringLiteral("Room 5"), QStringLiteral("10.20.30.40"));
    EXPECT_EQ(toFirst, 0);
    EXPECT_EQ(toSecond, 1);
    // The detector's "closest one went away" offers nothing.
    proxy.nearcueClosestItemDidChange(std::shared_ptr<KSNearcueItem>());
    EXPECT_EQ(toSecond, 1);

    // The newest client goes: reports fall back to the one still there.
    apisSecond.reset();
    second.reset();
    proxy.nearcueClosestItemDidChange(QStringLiteral("Room 5"), QStringLiteral("10.20.30.40"));
    EXPECT_EQ(toFirst, 1);

    // With no client left a report is dropped.
    apisFirst.reset();
    EXPECT_EQ(proxy.mClientEngine(), nullptr);
    proxy.nearcueClosestItemDidChange(QStringLiteral("Room 5"), QStringLiteral("10.20.30.40"));
    EXPECT_EQ(toFirst, 1);
}
