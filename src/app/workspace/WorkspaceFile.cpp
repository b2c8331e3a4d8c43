/*
 * Turns the bytes of a shared workspace file into a Qt JSON document and pulls its fields out
 * defensively. parse checks size and strictness before Qt reads anything. The accessors return an
 * empty array, the epoch or an empty string instead of failing on a missing or mistyped member.
 * fileNameOf and isSafeFileName together reduce a file URL text to a name that can be placed in a
 * flat folder.
 */
#include "app/workspace/WorkspaceFile.h"

#include <QJsonObject>
#include <QJsonParseError>
#include <QTimeZone>

#include <json/json.h>

#include <memory>
#include <string>

QJsonDocument WorkspaceFile::parse(const QByteArray& bytes, QString* error)
{
    // The limit is checked before either parser runs, so an oversized file is never parsed at all.
    if (bytes.size() > kMaxBytes) {
        if (error)
            *error = QStringLiteral("workspace too large");
        return QJsonDocument();
    }
    // Qt's reader loses the memory of a repeated key's earlier object or
    // array value, and a shared file is read again on every sync: jsoncpp's
    // strict reader, as strict as Qt's otherwise, refuses repeated keys
    // first.
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> strict(builder.newCharReader());
    Json::Value ignored;
    std::string strictError;
    // Only whether jsoncpp accepts the bytes matters here; its value is discarded and Qt builds
    // the document that is returned.
    if (!strict->parse(bytes.constData(), bytes.constData() + bytes.size(), &ignored, &strictError)) {
        if (error)
            *error = QString::fromStdString(strictError).trimmed();
        return QJsonDocument();
    }
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // The error is set only when Qt gives a null document, so a successful parse leaves the
    // caller's text untouched.
    if (document.isNull() && error)
        *error = parseError.errorString();
    return document;
}

QJsonArray WorkspaceFile::contentList(const QJsonDocument& document)
{
    if (!document.isObject())
        return QJsonArray();
    const QJsonValue list = document.object().value(QStringLiteral("ContentList"));
    return list.isArray() ? list.toArray() : QJsonArray();
}

QDateTime WorkspaceFile::timeStamp(const QJsonDocument& document)
{
    const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    if (document.isEmpty() || !document.isObject())
        return epoch;
    const QJsonValue value = document.object().value(QStringLiteral("TimeStamp"));
    if (value.isUndefined() || value.isNull())
        return epoch;
    // A number is accepted as well as a string: it goes through its variant text and then the same
    // digit parse, so "1500" gives 1.5 s after the epoch and "abc" gives the epoch.
    const QString text = value.isString() ? value.toString() : value.toVariant().toString();
    bool ok = false;
    const qint64 msecs = text.toLongLong(&ok);
    return ok ? QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC) : epoch;
}

QString WorkspaceFile::fileNameOf(const QString& urlText)
{
    const int slash = urlText.lastIndexOf(QLatin1Char('/'));
    // A text ending in a slash yields the empty name, which isSafeFileName then refuses.
    return slash < 0 ? urlText : urlText.mid(slash + 1);
}

bool WorkspaceFile::isSafeFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
        !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString WorkspaceFile::itemText(const QJsonValue& item, const QString& key)
{
    if (!item.isObject())
        return QString();
    const QJsonValue value = item.toObject().value(key);
    return value.isString() ? value.toString() : QString();
}
