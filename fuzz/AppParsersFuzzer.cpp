// Untrusted bytes into the shell's two readers: the shared workspace file
// that other installations write, and the reply lines of a mail server.
// The first byte chooses the reader; for the mail server, the second byte
// sets how many bytes arrive per read.
#include "app/mail/SmtpReplyReader.h"
#include "app/workspace/WorkspaceFile.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonValue>

#include <cstdint>
#include <cstdlib>

namespace
{

void workspace(const QByteArray& bytes)
{
    QString error;
    const QJsonDocument document = WorkspaceFile::parse(bytes, &error);
    (void)WorkspaceFile::timeStamp(document);
    (void)document.toVariant();
    const QString cache = QStringLiteral("/cache");
    for (const QJsonValue& item : WorkspaceFile::contentList(document)) {
        for (const char* key : {"Uuid", "Thumbnail", "FileUrl"}) {
            const QString name = WorkspaceFile::fileNameOf(WorkspaceFile::itemText(item, QString::fromLatin1(key)));
            // A name that passes must name a file directly inside the folder.
            if (WorkspaceFile::isSafeFileName(name) &&
                QDir::cleanPath(cache + QLatin1Char('/') + name).section(QLatin1Char('/'), 0, -2) != cache)
                abort();
        }
    }
}

void smtpReplies(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    const int chunk = 1 + static_cast<unsigned char>(bytes[0]) % 64;
    SmtpReplyReader reader;
    for (int at = 1; at < bytes.size(); at += chunk) {
        reader.append(bytes.mid(at, chunk));
        SmtpReplyReader::Line line;
        for (;;) {
            const SmtpReplyReader::Result r = reader.takeLine(line);
            if (r == SmtpReplyReader::TooLong) {
                reader.clear();
                break;
            }
            if (r == SmtpReplyReader::NoLine)
                break;
            if (line.code < 0 || line.code > 999 || line.text.size() > SmtpReplyReader::kMaxLineLength)
                abort();
        }
    }
}

} // namespace

// The readers keep nothing between inputs (the live heap stays flat), yet the
// process grew by about 230 MB a million runs: ASan's 256 MB quarantine held
// the freed memory of recent inputs over more and more size classes, and its
// stack depot kept every new allocation stack. Qt and jsoncpp are built
// without frame pointers, so past the first frame the fast unwinder reads
// stack data, and nearly every input adds new "stacks". One frame is exact;
// rerun an artifact with
// ASAN_OPTIONS=malloc_context_size=30:fast_unwind_on_malloc=0 for the rest.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16:malloc_context_size=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, static_cast<int>(size - 1));
    if (data[0] & 1)
        smtpReplies(rest);
    else
        workspace(rest);
    return 0;
}
