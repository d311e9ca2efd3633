/*
 * Implements the tree and image-list interfaces on a QTreeWidget. A TTreeNode pointer is the
 * QTreeWidgetItem itself, cast back and forth by Item and Node, and a null node stands for the top
 * level. Images are indexes into the TQtFileImages the view holds by reference, so that list must
 * outlive the view.
 */
#include "QtTreeView.h"

#include "QtText.h"
#include "platform/Paths.h"

#include <QFileIconProvider>
#include <QMimeDatabase>
#include <QScrollBar>

namespace {
// The entry a node carries, stored in the item itself.
constexpr int EntryRole = Qt::UserRole;
} // namespace

QIcon GetFileIcon(const std::string& path) {
    QFileIconProvider provider;
    if (DirectoryExists(path))
        return QIcon::fromTheme("folder", provider.icon(QAbstractFileIconProvider::Folder));
    // The type is found by extension alone; the theme's specific icon is tried, then its generic
    // one, then the platform's plain file icon.
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(ToQString(path), QMimeDatabase::MatchExtension);
    return QIcon::fromTheme(
        type.iconName(),
        QIcon::fromTheme(type.genericIconName(), provider.icon(QAbstractFileIconProvider::File)));
}

int TQtFileImages::AddIconOf(const std::string& path) {
    FIcons.push_back(GetFileIcon(path));
    // The new icon's index is its position, so the first one added is 0.
    return Count() - 1;
}

QIcon TQtFileImages::Icon(int index) const {
    // An index outside the list, such as -1, gives an empty icon rather than failing.
    return index >= 0 && index < Count() ? FIcons[size_t(index)] : QIcon();
}

TQtTreeView::TQtTreeView(QTreeWidget& tree, const TQtFileImages& images)
    : FTree(tree), FImages(images) {}

TTreeNode* TQtTreeView::AddChild(TTreeNode* parent, const std::string& text,
                                 const TSiaIndivisualInfo* entry, int image) {
    // A null parent puts the item at the top level; otherwise it is appended as the parent's last
    // child.
    auto* item = parent ? new QTreeWidgetItem(Item(parent)) : new QTreeWidgetItem(&FTree);
    item->setText(0, ToQString(text));
    item->setIcon(0, FImages.Icon(image));
    // Only the pointer is stored; the item does not own the entry.
    item->setData(0, EntryRole, QVariant::fromValue(static_cast<const void*>(entry)));
    return Node(item);
}

void TQtTreeView::Delete(TTreeNode* node) {
    // Deleting an item removes it and all its descendants from the tree.
    delete Item(node);
}

void TQtTreeView::Clear() {
    FTree.clear();
    // A new tree starts at its top, not where the last one was scrolled to.
    FTree.scrollToTop();
    FTree.horizontalScrollBar()->setValue(0);
}

int TQtTreeView::ChildCount(TTreeNode* parent) const {
    return parent ? Item(parent)->childCount() : FTree.topLevelItemCount();
}

TTreeNode* TQtTreeView::Child(TTreeNode* parent, int index) const {
    return Node(parent ? Item(parent)->child(index) : FTree.topLevelItem(index));
}

TTreeNode* TQtTreeView::Parent(TTreeNode* node) const {
    return Node(Item(node)->parent());
}

std::string TQtTreeView::Text(TTreeNode* node) const {
    return FromQString(Item(node)->text(0));
}

const TSiaIndivisualInfo* TQtTreeView::Entry(TTreeNode* node) const {
    return static_cast<const TSiaIndivisualInfo*>(
        Item(node)->data(0, EntryRole).value<const void*>());
}

bool TQtTreeView::Expanded(TTreeNode* node) const {
    return Item(node)->isExpanded();
}

void TQtTreeView::Expand(TTreeNode* node) {
    // The tree raises itemExpanded, which fills a lazy level.
    Item(node)->setExpanded(true);
}

void TQtTreeView::Select(TTreeNode* node) {
    FTree.setCurrentItem(Item(node));
    FTree.scrollToItem(Item(node));
    FTree.setFocus();
}

TTreeNode* TQtTreeView::Selected() const {
    const QList<QTreeWidgetItem*> selected = FTree.selectedItems();
    return selected.isEmpty() ? nullptr : Node(selected.first());
}

void TQtTreeView::BeginUpdate() {
    // Calls nest: only the outermost pair switches painting, so Begin, Begin, End keeps it off
    // until the second End.
    if (FUpdateDepth++ == 0)
        FTree.setUpdatesEnabled(false);
}

void TQtTreeView::EndUpdate() {
    if (--FUpdateDepth == 0)
        FTree.setUpdatesEnabled(true);
}
