#pragma once

#include "common/ICLoggerObserver.h"

#include <QThread>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Test sink: records what reaches it into a journal that outlives the sink
// (the model deletes registered sinks). The journal's lock is the standard
// one, so the thread checker sees the sink's thread hand its items over.
struct LogJournal
{
    std::mutex mutex;
    std::vector<ICLoggerItem> items;
    QString initThread;
    QString finalizeThread;
    QString eventThread;
    bool initialized = false;
    bool finalized = false;

    std::vector<ICLoggerItem> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return items;
    }
};

class RecordingLogSink : public ICLoggerObserver
{
public:
    RecordingLogSink(ICLoggerModel::ICLoggerModelLogLevel level, std::shared_ptr<LogJournal> journal,
                     const QString& name = QStringLiteral("Recording sink"))
        : ICLoggerObserver(level, name), m_journal(std::move(journal))
    {
    }

    // Overrides of the base's slots; no Q_OBJECT needed for that.
    void mpSlotInitialize() override
    {
        std::lock_guard<std::mutex> lock(m_journal->mutex);
        m_journal->initialized = true;
        m_journal->initThread = QThread::currentThread()->objectName();
    }
    void mpSlotLogEvent(const ICLoggerItem& item) override
    {
        if (!mfPasses(item.mfGetLogLevel()))
            return;
        std::lock_guard<std::mutex> lock(m_journal->mutex);
        m_journal->items.push_back(item);
        m_journal->eventThread = QThread::currentThread()->objectName();
    }
    void mpSlotFinalize() override
    {
        std::lock_guard<std::mutex> lock(m_journal->mutex);
        m_journal->finalized = true;
        m_journal->finalizeThread = QThread::currentThread()->objectName();
    }

private:
    std::shared_ptr<LogJournal> m_journal;
};

// Records every line of the application log while it lives, for tests of
// code that reports through a library's log macro.
class LogCapture
{
public:
    LogCapture() { ICLoggerModel::smfGetInstance()->mpRegisterObserver(m_sink, false); }
    ~LogCapture() { ICLoggerModel::smfGetInstance()->mpUnregisterAndDeleteObserver(m_sink); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every message so far, one per line.
    std::string text() const
    {
        std::string all;
        for (const ICLoggerItem& item : m_journal->snapshot())
            all += item.mfGetLogMessage().toStdString() + "\n";
        return all;
    }
    std::vector<ICLoggerItem> items() const { return m_journal->snapshot(); }

private:
    std::shared_ptr<LogJournal> m_journal = std::make_shared<LogJournal>();
    RecordingLogSink* m_sink = new RecordingLogSink(ICLoggerModel::LogDebug, m_journal);
};
