/*
 * Mime data for a drag out of the tree that offers only text/uri-list. The first read of that list
 * unpacks the dragged entries, so the files are written only once a target asks for them.
 */
#include "SiaDragFiles.h"

#include "QtText.h"
#include "SiaDialogs.h"
#include "app/SiaConfig.h"

#include <QUrl>

namespace {
const char* const UriList = "text/uri-list";
} // namespace

TDragFiles::TDragFiles(std::vector<TDragItem> items) : FItems(std::move(items)) {}

QStringList TDragFiles::formats() const {
    return {UriList};
}

QVariant TDragFiles::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType != UriList)
        return {};
    // Mutable because retrieveData is const; it makes the unpacking run once, however often the
    // target reads the data.
    if (!FDropped) {
        FDropped = true;
        // An entry that cannot be unpacked is reported; the target then finds
        // no file to copy.
        RunHandler([this] { DfsMainDrop(FItems, TUnpackLimits{MainConfig->AllowHighRatio}); });
    }
    QList<QUrl> urls;
    for (const TDragItem& item : FItems)
        urls.append(QUrl::fromLocalFile(ToQString(item.LocalPath)));
    // A byte array request gets the raw list, each encoded URL ending in CRLF; any other type gets
    // the URLs as a variant list.
    if (type.id() == QMetaType::QByteArray) {
        QByteArray list;
        for (const QUrl& url : urls)
            list += url.toEncoded() + "\r\n";
        return list;
    }
    QVariantList variants;
    for (const QUrl& url : urls)
        variants.append(url);
    return variants;
}
