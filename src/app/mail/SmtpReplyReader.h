#pragma once

#include <QByteArray>
#include <QString>

// Splits the bytes a mail server sends into reply lines. Knows nothing of
// sockets, so that hostile input can be fed to it directly.
//
// A line is "NNN" + text + LF (CR LF as a rule). It ends a reply when its
// fourth character is a blank or there is none (a bare "250"); a "-" there,
// or anything else, continues the reply.
class SmtpReplyReader
{
public:
    // A server line longer than this is not a reply line (512 is the
    // protocol's limit; some servers send longer capability lines).
    static constexpr int kMaxLineLength = 4096;

    struct Line
    {
        QString text; // as received, line end included, up to a NUL byte
        int code = 0; // the first three characters as a number, else 0
        bool final = false;
    };

    enum Result {
        NoLine, // no complete line buffered yet
        GotLine, // `line` holds the next line
        TooLong, // the buffered line exceeds kMaxLineLength: stop reading
    };

    void append(const QByteArray& bytes) { m_buffer += bytes; }
    Result takeLine(Line& line);
    void clear() { m_buffer.clear(); }

private:
    QByteArray m_buffer;
};
