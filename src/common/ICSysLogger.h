#pragma once

#include "common/ICLoggerObserver.h"

// System-log sink: writes debug to fatal messages with syslog(3) at the
// matching priority; status and diag messages are not written.
class ICSysLogger : public ICLoggerObserver
{
    Q_OBJECT

public:
    ICSysLogger();

public Q_SLOTS:
    void mpSlotInitialize() override;
    void mpSlotLogEvent(const ICLoggerItem& logitem) override;
    void mpSlotFinalize() override;

protected:
    // The system-log call; tests replace it.
    virtual void mpWriteSysLog(int priority, const char* format, const char* text);
};
