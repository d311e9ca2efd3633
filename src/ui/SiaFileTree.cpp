/*
 * Builds and walks the archive's entry tree through the abstract TTreeView and TFileImages, so the
 * logic needs no toolkit. ShowArchive indexes the entry paths in a TSiaFileList and adds the top
 * level. Each folder with contents gets one empty-text child as a placeholder, which Expanding
 * replaces with the real children through AddChildren when the node opens. Paths are node texts
 * joined by '/', the same form NodePath, WalkTree and the file list use. TTreeDrag keeps the press
 * position between mouse events and decides when a drag begins.
 */
#include "SiaFileTree.h"

#include "platform/Paths.h"
#include "site/SiaFileList.h"
#include "site/SiaUnpacker.h"

#include <cstdlib>

// Index 0 is returned for a folder path only once the list holds something, so the first call,
// which the main window makes with the work folder, always adds; later folder paths reuse index 0.
int AddFileIcon(const std::string& path, TFileImages& images) {
    if (images.Count() > 0 && !path.empty() && path.back() == PathDelim)
        return 0;
    return images.AddIconOf(path);
}

namespace {

// Every piece between two delimiters, empty ones included; the last one only
// when it is not empty.
std::vector<std::string> SplitPath(const std::string& path, char delimiter) {
    std::vector<std::string> pieces;
    size_t start = 0;
    // Example: "a//b/" gives "a", "", "b", and "/a" gives "", "a"; an empty path gives no pieces,
    // which WalkTree turns into the null top level.
    for (size_t at; (at = path.find(delimiter, start)) != std::string::npos; start = at + 1)
        pieces.push_back(path.substr(start, at - start));
    if (start < path.size())
        pieces.push_back(path.substr(start));
    return pieces;
}

// Texts are compared exactly and the first match wins, so of two children with the same name only
// the earlier is ever found.
TTreeNode* ChildNamed(TTreeView& view, TTreeNode* parent, const std::string& text) {
    for (int i = 0, n = view.ChildCount(parent); i < n; ++i)
        if (TTreeNode* child = view.Child(parent, i); view.Text(child) == text)
            return child;
    return nullptr;
}

// Ends a batch of tree updates however the batch is left.
class TUpdateBatch {
public:
    explicit TUpdateBatch(TTreeView& view) : FView(view) { FView.BeginUpdate(); }
    ~TUpdateBatch() { FView.EndUpdate(); }
    // Not copyable, so each BeginUpdate is matched by exactly one EndUpdate.
    TUpdateBatch(const TUpdateBatch&) = delete;
    TUpdateBatch& operator=(const TUpdateBatch&) = delete;

private:
    TTreeView& FView;
};

// The node of a path, level by level; expand fills each collapsed level
// before it is searched.
TTreeNode* WalkTree(TTreeView& view, const std::string& path, char delimiter, bool create,
                    bool expand) {
    const std::vector<std::string> pieces = SplitPath(path, delimiter);
    TTreeNode* node = nullptr;
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Only a collapsed node that has children is expanded; through the view's expanding event
        // this fills in a placeholder before ChildNamed searches the level.
        if (expand && node && view.ChildCount(node) > 0 && !view.Expanded(node))
            view.Expand(node);
        TTreeNode* child = ChildNamed(view, node, pieces[i]);
        if (!child) {
            if (!create)
                return nullptr;
            // Created nodes carry no entry and image 0, the same as folder nodes made by
            // AddChildren.
            child = view.AddChild(node, pieces[i], nullptr, 0);
        }
        node = child;
    }
    return node;
}

} // namespace

TTreeNode* FindTreeNode(TTreeView& view, const std::string& path, char delimiter, bool create) {
    return WalkTree(view, path, delimiter, create, true);
}

TFileTree::TFileTree(TTreeView& view, TFileImages& images) : FView(view), FImages(images) {}

TFileTree::~TFileTree() = default;

// The new list is filled before the batch starts, and the old archive is released only after
// Clear, so no node outlives the entry it points to; a null archive gives an empty tree.
void TFileTree::ShowArchive(std::shared_ptr<TSiteArchive> archive) {
    auto fileList = std::make_unique<TSiaFileList>();
    fileList->Delimiter = '/';
    for (int i = 0, n = archive ? archive->EntryCount() : 0; i < n; ++i) {
        TSiaIndivisualInfo* entry = archive->EntryAt(i);
        fileList->AddPath(entry->ArchivePath(), entry);
    }
    TUpdateBatch batch(FView);
    FView.Clear();
    FFileList = std::move(fileList);
    FArchive = std::move(archive);
    AddChildren("");
}

void TFileTree::AddChildren(const std::string& folderPath) {
    // With create set and no expansion, an empty path yields the null top level and any other path
    // yields its folder node.
    TTreeNode* folder = WalkTree(FView, folderPath, '/', true, false);
    const TSiaChildList* children = FFileList ? FFileList->GetChildren(folderPath) : nullptr;
    if (!children)
        return;
    for (int i = 0; i < children->Count(); ++i) {
        const std::string& name = children->Strings(i);
        const TSiaIndivisualInfo* entry = children->Objects(i);
        // A path ending in '/' is a folder entry, and a name with no entry is a folder implied by
        // deeper paths; both become folder nodes.
        if (entry && !entry->ArchivePath().ends_with('/')) {
            AddFileNode(folder, *entry);
            continue;
        }
        TTreeNode* node = FView.AddChild(folder, name, nullptr, 0);
        const TSiaChildList* inside =
            FFileList->GetChildren(folderPath.empty() ? name : folderPath + "/" + name);
        // The empty-text child is the placeholder Expanding looks for; an empty folder gets none
        // and so shows no expander.
        if (inside && inside->Count() > 0)
            FView.AddChild(node, "", nullptr, 0);
    }
}

void TFileTree::AddFileNode(TTreeNode* parent, const TSiaIndivisualInfo& entry) {
    FView.AddChild(parent, entry.LocalFileName(), &entry, AddFileIcon(entry.LocalPath(), FImages));
}

// A node is still unfilled only if its single child has empty text; the placeholder is deleted
// after the real children are added, within one batch.
void TFileTree::Expanding(TTreeNode* node) {
    if (FView.ChildCount(node) != 1)
        return;
    TTreeNode* placeholder = FView.Child(node, 0);
    if (!FView.Text(placeholder).empty())
        return;
    TUpdateBatch batch(FView);
    AddChildren(NodePath(node));
    FView.Delete(placeholder);
}

// Searches without creating and expands levels on the way, so placeholders are filled; a path
// missing from the tree selects nothing.
void TFileTree::SelectPath(const std::string& archivePath) {
    TUpdateBatch batch(FView);
    if (TTreeNode* node = FindTreeNode(FView, archivePath, '/', false))
        FView.Select(node);
}

// Example: node "c" under "b" under the top-level "a" gives "a/b/c".
std::string TFileTree::NodePath(TTreeNode* node) const {
    std::string path;
    for (; node; node = FView.Parent(node))
        path = path.empty() ? FView.Text(node) : FView.Text(node) + "/" + path;
    return path;
}

std::vector<TDragItem> TFileTree::SelectedFiles() const {
    TTreeNode* node = FView.Selected();
    const TSiaIndivisualInfo* entry = node ? FView.Entry(node) : nullptr;
    if (!entry)
        return {};
    // Aliasing shared_ptr: it points at the entry but shares ownership of the archive, keeping it
    // alive for the drag.
    return {{entry->LocalPath(), std::shared_ptr<const TSiaIndivisualInfo>(FArchive, entry)}};
}

// An item whose local file or folder already exists is skipped, so later reads of the same drag do
// not unpack it again.
void DfsMainDrop(const std::vector<TDragItem>& items, const TUnpackLimits& limits) {
    for (const TDragItem& item : items)
        if (!FileExists(item.LocalPath) && !DirectoryExists(item.LocalPath))
            item.Entry->ExtractForDrag(limits);
}

bool TTreeDrag::MouseDown(bool leftButtonAlone, int x, int y, bool overNode) {
    if (!leftButtonAlone || !overNode)
        return false;
    FStartX = x;
    FStartY = y;
    FCapturing = true;
    return true;
}

// Example with Threshold 5: after a press at (10,10), a move to (15,14) stays armed, while (16,10)
// starts the drag and clears the capture, so later moves return false.
bool TTreeDrag::MouseMove(int x, int y) {
    if (!FCapturing)
        return false;
    if (std::abs(x - FStartX) <= Threshold && std::abs(y - FStartY) <= Threshold)
        return false;
    FCapturing = false;
    return true;
}

// A release before the drag starts disarms; once a drag has started, the capture is already off
// and this does nothing.
void TTreeDrag::MouseUp() {
    if (!FCapturing)
        return;
    FStartX = FStartY = 0;
    FCapturing = false;
}
