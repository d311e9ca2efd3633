// The main window's entry tree without the toolkit: the tree of one archive
// built lazily from its entry name list, the node of a requested page, the
// icons of the entries, and the decisions of a drag out of the tree. The Qt
// window implements the two small interfaces below and forwards its events.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "site/SiaUnpackLimits.h"

class TSiaFileList;
class TSiaIndivisualInfo;
class TSiteArchive;

// A node of the tree control; only the control knows what it is.
class TTreeNode;

// What the tree logic needs of a tree control. A null parent stands for the
// top level.
class TTreeView {
public:
    virtual ~TTreeView() = default;
    virtual TTreeNode* AddChild(TTreeNode* parent, const std::string& text,
                                const TSiaIndivisualInfo* entry, int image) = 0;
    virtual void Delete(TTreeNode* node) = 0;
    virtual void Clear() = 0;
    virtual int ChildCount(TTreeNode* parent) const = 0;
    virtual TTreeNode* Child(TTreeNode* parent, int index) const = 0;
    virtual TTreeNode* Parent(TTreeNode* node) const = 0;
    virtual std::string Text(TTreeNode* node) const = 0;
    virtual const TSiaIndivisualInfo* Entry(TTreeNode* node) const = 0;
    virtual bool Expanded(TTreeNode* node) const = 0;
    // Raises the expanding event before the node opens.
    virtual void Expand(TTreeNode* node) = 0;
    // Selects the node, makes it visible and gives it the focus.
    virtual void Select(TTreeNode* node) = 0;
    virtual TTreeNode* Selected() const = 0;
    // Updates between the two are shown at once when the batch ends.
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
};

// The window's image list of small icons; it is never cleared.
class TFileImages {
public:
    virtual ~TFileImages() = default;
    virtual int Count() const = 0;
    // Appends the desktop's icon for the path's type and returns its index.
    virtual int AddIconOf(const std::string& path) = 0;
};

// A folder path (ending with the delimiter) gives image 0, the folder icon,
// once the list holds it; any other path adds its icon.
int AddFileIcon(const std::string& path, TFileImages& images);

// The node of a '/'-separated path: level by level the first child of that
// text (letter case counts), expanding collapsed nodes with children on the
// way. A missing node is created when create is set; otherwise none.
TTreeNode* FindTreeNode(TTreeView& view, const std::string& path, char delimiter, bool create);

// One file offered by a drag out of the tree.
struct TDragItem {
    std::string LocalPath;
    // Keeps its archive alive while the drag lasts.
    std::shared_ptr<const TSiaIndivisualInfo> Entry;
};

// The tree of the archive shown in the window.
class TFileTree {
public:
    TFileTree(TTreeView& view, TFileImages& images);
    ~TFileTree();

    // Rebuilds the tree of the archive from scratch: its top level, each
    // folder with something in it collapsed behind a placeholder.
    void ShowArchive(std::shared_ptr<TSiteArchive> archive);
    // The archive shown; none before the first ShowArchive.
    const TSiteArchive* Archive() const { return FArchive.get(); }
    // Replaces a node's placeholder by its children, once.
    void Expanding(TTreeNode* node);
    // Selects the node of an archive path in the tree shown, if it has one.
    void SelectPath(const std::string& archivePath);
    // The texts from the top level down to the node, joined by '/'.
    std::string NodePath(TTreeNode* node) const;
    // What a drag takes along: the selected node's file; nothing for a
    // folder or when nothing is selected.
    std::vector<TDragItem> SelectedFiles() const;

private:
    void AddChildren(const std::string& folderPath);
    void AddFileNode(TTreeNode* parent, const TSiaIndivisualInfo& entry);

    TTreeView& FView;
    TFileImages& FImages;
    // The tree's entries point into the archive; it stays alive with them.
    std::shared_ptr<TSiteArchive> FArchive;
    std::unique_ptr<TSiaFileList> FFileList;
};

// Unpacks each dragged entry whose file or folder is not there yet; called
// when the drop target asks for the files.
void DfsMainDrop(const std::vector<TDragItem>& items, const TUnpackLimits& limits);

// The drag out of the tree: a left press on a node arms it, and it starts
// once the pointer has moved more than the threshold in either direction.
class TTreeDrag {
public:
    static constexpr int Threshold = 5;

    // A press with the left button alone and no modifier key over a node
    // captures the mouse; true when it did.
    bool MouseDown(bool leftButtonAlone, int x, int y, bool overNode);
    // True when the drag starts now, which releases the capture.
    bool MouseMove(int x, int y);
    void MouseUp();
    bool Capturing() const { return FCapturing; }

private:
    int FStartX = 0;
    int FStartY = 0;
    bool FCapturing = false;
};
