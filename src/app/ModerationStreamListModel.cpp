/*
 * Keeps an owned list of ModerationStream pointers and exposes it to QML as a list model with one
 * role per stream field. Rows are added or removed only between the matching begin and end calls,
 * so attached views stay in step. The stream-ID slots find a row by linear search, change the
 * stream and then signal dataChanged for that row.
 */
#include "app/ModerationStreamListModel.h"

#include "app/ModerationStream.h"

ModerationStreamListModel::ModerationStreamListModel(QObject* parent) : QAbstractListModel(parent)
{
}

ModerationStreamListModel::~ModerationStreamListModel()
{
    // The model owns every stream it holds, so all of them are deleted with it.
    qDeleteAll(m_streams);
}

int ModerationStreamListModel::rowCount(const QModelIndex&) const
{
    return m_streams.size();
}

QVariant ModerationStreamListModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    // An invalid index has row -1 and ends up here.
    if (row < 0 || row >= m_streams.size())
        return QVariant();
    const ModerationStream* stream = m_streams.at(row);
    switch (role) {
    case ClientIDRole:
        return stream->clientID();
    case StreamIDRole:
        return stream->streamID();
    case NameRole:
        return stream->name();
    case ThumbnailRole:
        return stream->thumbnail();
    case StatusRole:
        // The enums are handed out as plain ints for QML.
        return static_cast<int>(stream->status());
    case DisplayModeRole:
        return static_cast<int>(stream->displayMode());
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> ModerationStreamListModel::roleNames() const
{
    return {{ClientIDRole, "clientID"},   {StreamIDRole, "streamID"}, {NameRole, "name"},
            {ThumbnailRole, "thumbnail"}, {StatusRole, "status"},     {DisplayModeRole, "displayMode"}};
}

QVariantMap ModerationStreamListModel::get(int row) const
{
    QVariantMap map;
    // An out-of-range row gives an invalid index, so every role maps to an empty value instead of
    // failing.
    const QModelIndex at = index(row, 0);
    const auto roles = roleNames();
    for (auto it = roles.cbegin(); it != roles.cend(); ++it)
        map.insert(QString::fromLatin1(it.value()), data(at, it.key()));
    return map;
}

void ModerationStreamListModel::appendStream(ModerationStream* stream)
{
    // A null stream is ignored and no row is announced.
    if (!stream)
        return;
    const int row = m_streams.size();
    beginInsertRows(QModelIndex(), row, row);
    m_streams.append(stream);
    endInsertRows();
}

void ModerationStreamListModel::insertStream(int row, ModerationStream* stream)
{
    if (!stream)
        return;
    // The row is clamped: 9 in a list of 3 becomes 3 and appends, and -2 becomes 0.
    row = qBound(0, row, m_streams.size());
    beginInsertRows(QModelIndex(), row, row);
    m_streams.insert(row, stream);
    endInsertRows();
}

bool ModerationStreamListModel::removeStream(int row)
{
    if (row < 0 || row >= m_streams.size())
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    // Removal also deletes the stream, so callers must not keep the pointer.
    delete m_streams.takeAt(row);
    endRemoveRows();
    return true;
}

void ModerationStreamListModel::clear()
{
    // A reset rather than row removals, because every row goes at once.
    beginResetModel();
    qDeleteAll(m_streams);
    m_streams.clear();
    endResetModel();
}

ModerationStream* ModerationStreamListModel::getStream(int row) const
{
    return row >= 0 && row < m_streams.size() ? m_streams.at(row) : nullptr;
}

void ModerationStreamListModel::update(int row)
{
    const QModelIndex at = index(row, 0);
    // An empty role list tells views that any role of the row may have changed.
    Q_EMIT dataChanged(at, at, {});
}

void ModerationStreamListModel::updateByStreamID(int streamID)
{
    const int row = rowOf(streamID);
    if (row >= 0)
        update(row);
}

void ModerationStreamListModel::removeStreamByStreamID(int streamID)
{
    // An unknown stream ID gives -1, which removeStream rejects.
    removeStream(rowOf(streamID));
}

void ModerationStreamListModel::refreshStreamThumbnail(int streamID, QImage thumbnail)
{
    const int row = rowOf(streamID);
    if (row < 0)
        return;
    // copy() gives the stream its own pixel data, independent of the caller's image.
    m_streams.at(row)->setThumbnail(thumbnail.copy());
    update(row);
}

void ModerationStreamListModel::refreshSingleStreamStatus(int streamID, int status, int layoutState)
{
    const int row = rowOf(streamID);
    if (row < 0)
        return;
    ModerationStream* stream = m_streams.at(row);
    stream->setStatus(static_cast<ModerationStream::StreamStatus>(status));
    // The int is cast as it stands, so it must already be a DisplayMode value from 0 to 2; a
    // receiver layout value such as 300 is not converted here.
    stream->setDisplayMode(static_cast<ModerationStream::DisplayMode>(layoutState));
    update(row);
}

int ModerationStreamListModel::rowOf(int streamID) const
{
    // Returns the first match, so with duplicate stream IDs only the earliest row is found or
    // changed.
    for (int row = 0; row < m_streams.size(); ++row)
        if (m_streams.at(row)->streamID() == streamID)
            return row;
    return -1;
}
