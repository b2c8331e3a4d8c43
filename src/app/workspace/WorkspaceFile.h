#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

// Reading "WorkSpace.json" ({"TimeStamp": "<ms since 1970>", "ContentList":
// [{"Uuid", "Thumbnail", "FileUrl"}]}), which other installations write and
// which therefore arrives as untrusted bytes.
class WorkspaceFile
{
public:
    // A workspace larger than this is not read (it lists files, not data).
    static constexpr qint64 kMaxBytes = 8 * 1024 * 1024;

    // The document, or a null one (with `error` set) when the bytes are not
    // strict JSON (an object or array, no comments) or repeat a key in an object.
    static QJsonDocument parse(const QByteArray& bytes, QString* error = nullptr);
    // "ContentList" as an array; anything else gives the empty array.
    static QJsonArray contentList(const QJsonDocument& document);
    // "TimeStamp" as a time; missing, empty or not a number gives the epoch.
    static QDateTime timeStamp(const QJsonDocument& document);

    // The last path component of a file URL text ("file:///a/b.png" -> "b.png").
    static QString fileNameOf(const QString& urlText);
    // A name that may be used inside a flat folder: not empty, not "." or
    // "..", without a separator or NUL.
    static bool isSafeFileName(const QString& name);
    // An item's text member, empty when missing or not a string.
    static QString itemText(const QJsonValue& item, const QString& key);
};
