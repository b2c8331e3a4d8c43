/*
 * Declares the list model that stores the moderated streams, together with the QML roles and slots
 * through which they are read and changed.
 */
#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QList>
#include <QVariantMap>

class ModerationStream;

// The streams of the moderated receiver, in the order they arrived. Owns its
// streams: a stream leaves the list only by being deleted.
class ModerationStreamListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles {
        // The roles start above Qt::UserRole so they do not clash with the built-in roles; the
        // others follow in order.
        ClientIDRole = Qt::UserRole + 1,
        StreamIDRole,
        NameRole,
        ThumbnailRole,
        StatusRole,
        DisplayModeRole,
    };

    explicit ModerationStreamListModel(QObject* parent = nullptr);
    ~ModerationStreamListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE QVariantMap get(int row) const;

    void insertStream(int row, ModerationStream* stream);
    bool removeStream(int row);
    void clear();
    // Returns a borrowed pointer, or null for an out-of-range row; the model keeps ownership.
    ModerationStream* getStream(int row) const;
    // A copy of the pointer list; the streams themselves stay owned by the model and are deleted
    // on removal or clear.
    QList<ModerationStream*> streamList() const { return m_streams; }
    void update(int row);
    void updateByStreamID(int streamID);

public Q_SLOTS:
    void appendStream(ModerationStream* stream);
    void removeStreamByStreamID(int streamID);
    void refreshStreamThumbnail(int streamID, QImage thumbnail);
    void refreshSingleStreamStatus(int streamID, int status, int layoutState);

private:
    // Row of the first stream with that ID, or -1.
    int rowOf(int streamID) const;

    QList<ModerationStream*> m_streams;
};
