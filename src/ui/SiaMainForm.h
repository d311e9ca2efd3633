// The program's visible window: the open archives in a drop-down list, the
// entries of the selected one as a lazily built tree, the browser started on a
// double click, the tree following the pages the browser asks for, archives
// dropped on it, files dragged out of the tree, the main menu and the tray
// icon. Created hidden at start-up; from its creation on it receives the
// hand-over of a second instance. Closing it hides it, or ends the program
// where the desktop has no notification area to bring it back from.
#pragma once

#include "MForms.h"
#include "SiaFileTree.h"
#include "app/SiaMainWindow.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QMenu;
class QProgressBar;
class QSystemTrayIcon;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class TQtFileImages;
class TQtTreeView;
class TSiteArchive;
class TMainLogic;
class THandOverListener;
struct THandOverMessage;
struct TIndexingState;

// An archive's indexing in a progress bar: pages done of all while it runs,
// busy while it waits for its turn, hidden otherwise.
void ShowIndexingProgress(QProgressBar& bar, const TIndexingState& state);

class TMainForm : public TMForm, public TMainWindow {
    Q_OBJECT
public:
    TMainForm();
    ~TMainForm() override;

    bool Showing() const override { return FShowing.load(); }
    void Show() override;
    TModalResult MessageBox(const std::string& text, TMsgDlgType type,
                            TMsgDlgButtons buttons) override;
    void Terminate() override;
    void PostToUiThread(std::function<void()> work) override;
    void OpenAndBrowse(const std::string& fileName) override;
    void SelectRequestedPage(const TSiaIndivisualInfo& entry) override;

    void WMCopyData(const THandOverMessage& message);

    void LogicOpenArchive(TMainLogic& sender, TSiteArchive& archive);
    // Rebuilds the tree of the selected archive while the window is shown.
    void CmbArchivesChange();
    void TrvFilesExpanding(QTreeWidgetItem* node);
    void TrvFilesDblClick();
    // Enter on a file does what a double click does; true when it took the key.
    bool TrvFilesKeyDown(int key);
    void DftMainDrop(const std::vector<std::string>& paths);
    void TicMainDblClick();
    // What a drag out of the tree takes along: the selected file, if any.
    std::vector<TDragItem> DragItems() const;

    QToolBar* TbrArchives;
    QComboBox* CmbArchives;
    QTreeWidget* TrvFiles;
    QProgressBar* PgbIndexing; // in the status bar
    QSystemTrayIcon* TicMain;
    // The tray icon's right-button menu.
    QMenu* TrayMenu() const { return FTrayMenu.get(); }

protected:
    void FormCreate() override;
    void LoadSettings(TIniFile& ini) override;
    void SaveSettings(TIniFile& ini) override;

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ListenForHandOver();
    void BuildMenus();
    // How far the selected archive's indexing has come, in the status bar;
    // polled, so the indexer never waits for the window.
    void ShowIndexing();
    void FormClose();
    bool HasNotificationArea() const;
    // The tree is rebuilt only when the archive picked is not the one it
    // shows, so hiding and showing keeps its folders, selection and scroll.
    void FormShow();
    void TrvFilesMouseDown(QMouseEvent& event);
    void TrvFilesMouseMove(QMouseEvent& event);
    void TrvFilesMouseUp();
    void StartDrag(std::vector<TDragItem> items);

    // Read by connection threads, hence not the widget's own flag.
    std::atomic<bool> FShowing{false};
    std::unique_ptr<THandOverListener> FHandOver;
    std::unique_ptr<TQtFileImages> ImlFiles;
    std::unique_ptr<TQtTreeView> FTreeView;
    std::unique_ptr<TFileTree> FFileTree;
    TTreeDrag FDrag;
    std::unique_ptr<QMenu> FTrayMenu;
};

extern TMainForm* MainForm;
