#include "app/ThumbnailImageProvider.h"

#include "app/ModerationStream.h"
#include "app/ModerationStreamListModel.h"

QImage ThumbnailImageProvider::requestImage(const QString& id, QSize*, const QSize&)
{
    if (!mModel)
        return QImage();
    // A text that is not a number asks for the first row; a number too long
    // for an int is a row outside the model, not the first one.
    bool isNumber = false;
    qlonglong row = id.toLongLong(&isNumber);
    if (!isNumber) {
        bool digits = !id.isEmpty();
        for (int i = 0; i < id.size() && digits; ++i)
            digits = id.at(i).isDigit() ||
                (i == 0 && id.size() > 1 && (id.at(0) == QLatin1Char('-') || id.at(0) == QLatin1Char('+')));
        if (digits)
            return QImage();
        row = 0;
    }
    const QList<ModerationStream*> streams = mModel->streamList();
    if (row < 0 || row >= streams.size())
        return QImage();
    return streams.at(row)->thumbnail().copy();
}
