// The files of a drag out of the tree as the drop target sees them: a list of
// file URLs that is made only when the target asks for it, which is the moment
// the dragged entries are unpacked (the drop notification).
#pragma once

#include "SiaFileTree.h"

#include <QMimeData>

#include <vector>

class TDragFiles : public QMimeData {
    Q_OBJECT
public:
    explicit TDragFiles(std::vector<TDragItem> items);

    QStringList formats() const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    const std::vector<TDragItem> FItems;
    mutable bool FDropped = false;
};
