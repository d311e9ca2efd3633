// The main window's tree control and image list as the Qt-free tree logic
// sees them: a QTreeWidget behind TTreeView, a list of icons behind
// TFileImages.
#pragma once

#include "SiaFileTree.h"

#include <QIcon>
#include <QTreeWidget>

#include <vector>

// The desktop's small icon for a path's type, by its name alone; the folder
// icon when a folder exists at the path. The file is never read.
QIcon GetFileIcon(const std::string& path);

class TQtFileImages : public TFileImages {
public:
    int Count() const override { return int(FIcons.size()); }
    int AddIconOf(const std::string& path) override;
    QIcon Icon(int index) const;

private:
    std::vector<QIcon> FIcons;
};

class TQtTreeView : public TTreeView {
public:
    TQtTreeView(QTreeWidget& tree, const TQtFileImages& images);

    TTreeNode* AddChild(TTreeNode* parent, const std::string& text, const TSiaIndivisualInfo* entry,
                        int image) override;
    void Delete(TTreeNode* node) override;
    void Clear() override;
    int ChildCount(TTreeNode* parent) const override;
    TTreeNode* Child(TTreeNode* parent, int index) const override;
    TTreeNode* Parent(TTreeNode* node) const override;
    std::string Text(TTreeNode* node) const override;
    const TSiaIndivisualInfo* Entry(TTreeNode* node) const override;
    bool Expanded(TTreeNode* node) const override;
    void Expand(TTreeNode* node) override;
    void Select(TTreeNode* node) override;
    TTreeNode* Selected() const override;
    void BeginUpdate() override;
    void EndUpdate() override;

    static QTreeWidgetItem* Item(TTreeNode* node) {
        return reinterpret_cast<QTreeWidgetItem*>(node);
    }
    static TTreeNode* Node(QTreeWidgetItem* item) { return reinterpret_cast<TTreeNode*>(item); }

private:
    QTreeWidget& FTree;
    const TQtFileImages& FImages;
    int FUpdateDepth = 0;
};
