#pragma once

#include "common/ICLoggerModel.h"

#include <QByteArray>
#include <QString>
#include <QTextStream>

// One log statement: collects the streamed text and publishes it on the
// model when destroyed (at the end of the statement). A copy collects on its
// own and publishes separately.
class ICLoggerStream : public QTextStream
{
public:
    ICLoggerStream(ICLoggerModel* model, ICLoggerModel::ICLoggerModelLogLevel level, unsigned long long classId);
    ICLoggerStream(const ICLoggerStream& other);
    ICLoggerStream& operator=(const ICLoggerStream&) = delete;
    ~ICLoggerStream() override;

    // Types without an overload here (double, bool, ...) use QTextStream's.
    using QTextStream::operator<<;

    ICLoggerStream& operator<<(long long v);
    ICLoggerStream& operator<<(long v);
    ICLoggerStream& operator<<(unsigned long v);
    ICLoggerStream& operator<<(int v);
    ICLoggerStream& operator<<(unsigned int v);
    ICLoggerStream& operator<<(short v);
    ICLoggerStream& operator<<(unsigned short v);
    ICLoggerStream& operator<<(float v);
    ICLoggerStream& operator<<(unsigned char v); // the number, not the character
    ICLoggerStream& operator<<(char v);
    ICLoggerStream& operator<<(const char* text);
    ICLoggerStream& operator<<(const unsigned char* p); // the address, not the text
    ICLoggerStream& operator<<(const void* p);
    ICLoggerStream& operator<<(const QString& text);
    ICLoggerStream& operator<<(const QByteArray& text);
    ICLoggerStream& operator<<(const unsigned short* utf16); // zero-terminated UTF-16
    ICLoggerStream& operator<<(QTextStream& (*manipulator)(QTextStream&));

private:
    ICLoggerModel* m_model;
    QString m_buffer;
    ICLoggerModel::ICLoggerModelLogLevel m_level;
    unsigned long long m_classId;
};
