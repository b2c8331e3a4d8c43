/*
 * Implements OSXAPIs by forwarding to the process-wide OSXProxy and a few platform helpers.
 * Building one registers its engine with the proxy, and destroying it removes the engine, so
 * proximity reports go to the newest live client's engine. Scanning uses one shared detector,
 * which the first start installs into the proxy.
 */
#include "engine/OSXAPIs.h"

#include "engine/EngineLog.h"
#include "engine/KSNearcueHandler.h"
#include "engine/OSXProxy.h"
#include "platform/ScreenKeepAwake.h"

#include <QCoreApplication>

// The engine stays registered for this object's whole life, and the destructor removes exactly
// this pointer.
OSXAPIs::OSXAPIs(ClientEngineBase* engine) : mEngine(engine)
{
    OSXProxy::getInstance().addClientEngine(mEngine);
}

OSXAPIs::~OSXAPIs()
{
    OSXProxy::getInstance().removeClientEngine(mEngine);
}

void OSXAPIs::startNearcue()
{
    // The detector over the system's Bluetooth is made when first asked for.
    OSXProxy& proxy = OSXProxy::getInstance();
    // Only the first start installs the shared handler; setNearcueHandler would also return early
    // on the same handler.
    if (!proxy.nearcueHandler())
        proxy.setNearcueHandler(&KSNearcueHandler::sharedHandler());
    proxy.nearcueHandler()->scanForNearcueService(true);
}

void OSXAPIs::stopNearcue()
{
    // Before any start there is no handler, so stopping does nothing.
    if (KSNearcueHandler* handler = OSXProxy::getInstance().nearcueHandler())
        handler->scanForNearcueService(false);
}

QString OSXAPIs::getVersionNumber()
{
    return QCoreApplication::applicationVersion();
}

void OSXAPIs::disableScreenSaving()
{
    // A second call keeps the existing ScreenKeepAwake instead of making another.
    if (!mKeepAwake)
        mKeepAwake = std::make_unique<ScreenKeepAwake>(QCoreApplication::applicationName(),
                                                       QStringLiteral("Sharing the screen"));
}

void OSXAPIs::disableAppNap()
{
    // Only logs.
    ENGINE_LOG(LogDebug) << "static void OSXAPIs::disableAppNap()";
}

QString OSXAPIs::getKeyFromCode(unsigned int code)
{
    static const struct
    {
        char shifted;
        char key;
    } kShifted[] = {
        {'!', '1'}, {'@', '2'}, {'#', '3'}, {'$', '4'}, {'%', '5'}, {'^', '6'}, {'&', '7'},
        {'*', '8'}, {'(', '9'}, {')', '0'}, {'_', '-'}, {'+', '='}, {'~', '`'},
    };
    // E.g. code '@' gives "2", code '+' gives "=".
    for (const auto& row : kShifted)
        if (code == static_cast<unsigned char>(row.shifted))
            return QString(QLatin1Char(row.key));
    // Lowercase letters fall through, so 'a' gives an empty string while 'A' gives "A".
    if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z'))
        return QString(QChar(code));
    return QString();
}
