#pragma once

#include <QLoggingCategory>

// The application shell's one log macro family: Qt's message log under the
// category "veylis.app". Secrets never go into these lines.
Q_DECLARE_LOGGING_CATEGORY(lcApp)

#define APPLOG_DEBUG() qCDebug(lcApp).noquote()
#define APPLOG_INFO() qCInfo(lcApp).noquote()
#define APPLOG_WARN() qCWarning(lcApp).noquote()
#define APPLOG_CRITICAL() qCCritical(lcApp).noquote()
