/*
 * Collects the text of one log statement in a QTextStream bound to its own string and hands it to
 * the model's mpLog when the stream object is destroyed. Each insertion overload forwards to
 * QTextStream and returns the derived type. A chain therefore keeps choosing these overloads
 * rather than falling back to QTextStream's after the first insertion.
 */
#include "common/ICLoggerStream.h"

ICLoggerStream::ICLoggerStream(ICLoggerModel* model, ICLoggerModel::ICLoggerModelLogLevel level,
                               unsigned long long classId)
    : m_model(model), m_level(level), m_classId(classId)
{
    // Binds the stream to its own buffer, so every insertion ends up in m_buffer once the stream
    // is flushed.
    setString(&m_buffer, QIODevice::ReadWrite);
}

ICLoggerStream::ICLoggerStream(const ICLoggerStream& other)
    : QTextStream(), m_model(other.m_model), m_level(other.m_level), m_classId(other.m_classId)
{
    // The other stream's pending text is flushed into its buffer first, otherwise copying m_buffer
    // could miss its last insertions; const_cast is needed because flush() is not const.
    const_cast<ICLoggerStream&>(other).flush();
    m_buffer = other.m_buffer;
    setString(&m_buffer, QIODevice::ReadWrite);
    // Without the seek the copy would write from position 0, over the text it has just copied.
    seek(m_buffer.size());
}

ICLoggerStream::~ICLoggerStream()
{
    // Moves any buffered text into m_buffer before it is published; with a null model nothing is
    // published.
    flush();
    if (m_model)
        m_model->mpLog(m_level, m_buffer, m_classId);
}

ICLoggerStream& ICLoggerStream::operator<<(long long v)
{
    QTextStream::operator<<(v);
    return *this;
}
ICLoggerStream& ICLoggerStream::operator<<(long v)
{
    QTextStream::operator<<(v);
    return *this;
}
ICLoggerStream& ICLoggerStream::operator<<(unsigned long v)
{
    QTextStream::operator<<(v);
    return *this;
}
ICLoggerStream& ICLoggerStream::operator<<(int v)
{
    QTextStream::operator<<(v);
    return *this;
}
ICLoggerStream& ICLoggerStream::operator<<(unsigned int v)
{
    QTextStream::operator<<(v);
    return *this;
}
ICLoggerStream& ICLoggerStream::operator<<(short v)
{
    QTextStream::operator<<(v);
    return *this;
}
ICLoggerStream& ICLoggerStream::operator<<(unsigned short v)
{
    QTextStream::operator<<(v);
    return *this;
}
ICLoggerStream& ICLoggerStream::operator<<(float v)
{
    QTextStream::operator<<(v);
    return *this;
}
ICLoggerStream& ICLoggerStream::operator<<(unsigned char v)
{
    // Widened to int, so the byte 65 prints as "65", not as "A".
    QTextStream::operator<<(static_cast<int>(v));
    return *this;
}
ICLoggerStream& ICLoggerStream::operator<<(char v)
{
    QTextStream::operator<<(v);
    return *this;
}
ICLoggerStream& ICLoggerStream::operator<<(const char* text)
{
    QTextStream::operator<<(text);
    return *this;
}

ICLoggerStream& ICLoggerStream::operator<<(const unsigned char* p)
{
    // Cast so that the pointer is printed as an address instead of being read as text.
    QTextStream::operator<<(static_cast<const void*>(p));
    return *this;
}

ICLoggerStream& ICLoggerStream::operator<<(const void* p)
{
    QTextStream::operator<<(p);
    return *this;
}
ICLoggerStream& ICLoggerStream::operator<<(const QString& text)
{
    QTextStream::operator<<(text);
    return *this;
}
ICLoggerStream& ICLoggerStream::operator<<(const QByteArray& text)
{
    QTextStream::operator<<(text);
    return *this;
}

ICLoggerStream& ICLoggerStream::operator<<(const unsigned short* utf16)
{
    // A null pointer prints nothing.
    QTextStream::operator<<(utf16 ? QString::fromUtf16(utf16) : QString());
    return *this;
}

ICLoggerStream& ICLoggerStream::operator<<(QTextStream& (*manipulator)(QTextStream&))
{
    manipulator(*this);
    return *this;
}
