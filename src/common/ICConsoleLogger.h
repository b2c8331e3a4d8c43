#pragma once

#include "common/ICLoggerObserver.h"

// Console sink: hands each message to Qt's message handler at the severity
// of its level (never Qt's fatal severity, so nothing stops the program).
class ICConsoleLogger : public ICLoggerObserver
{
    Q_OBJECT

public:
    ICConsoleLogger();

public Q_SLOTS:
    void mpSlotInitialize() override;
    void mpSlotLogEvent(const ICLoggerItem& logitem) override;
    void mpSlotFinalize() override;
};
