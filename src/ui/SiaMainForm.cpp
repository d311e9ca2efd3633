/*
 * The visible main window: an archive combo box in a fixed tool bar, the entry tree, an indexing
 * progress bar in the status bar, and a tray icon. The tree logic lives in TFileTree, reached
 * through the TQtTreeView adapter over the QTreeWidget, and Qt events are forwarded to it through
 * RunHandler. FormCreate must run after construction: it wires the window to MainLogic, listens
 * for hand-overs from later instances, builds the menus and starts the indexing timer. Closing
 * hides the window unless configuration or a missing notification area ends the program.
 */
#include "SiaMainForm.h"

#include "QtText.h"
#include "QtTreeView.h"
#include "SiaActionModule.h"
#include "SiaDialogs.h"
#include "SiaDragFiles.h"
#include "SiaProgramIcon.h"
#include "app/SiaConfig.h"
#include "app/SiaLogic.h"
#include "app/SiaTitle.h"
#include "app/SiaUnique.h"
#include "platform/HandOverChannel.h"
#include "platform/Paths.h"
#include "site/SiaUtils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <climits>

TMainForm* MainForm = nullptr;

TMainForm::TMainForm() {
    setObjectName("MainForm");
    setGeometry(122, 19, 322, 454);

    // The tool bar is part of the window, not something to hide.
    setContextMenuPolicy(Qt::NoContextMenu);
    TbrArchives = addToolBar("TbrArchives");
    TbrArchives->setObjectName("TbrArchives");
    TbrArchives->setMovable(false);
    TbrArchives->setFloatable(false);
    CmbArchives = new QComboBox(TbrArchives);
    CmbArchives->setObjectName("CmbArchives");
    CmbArchives->setEditable(false);
    CmbArchives->setMaxVisibleItems(8);
    // As wide as the tool bar, whatever its width.
    CmbArchives->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    TbrArchives->addWidget(CmbArchives);

    TrvFiles = new QTreeWidget(this);
    TrvFiles->setObjectName("TrvFiles");
    TrvFiles->setHeaderHidden(true);
    TrvFiles->setColumnCount(1);
    TrvFiles->setIndentation(19);
    TrvFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    TrvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Key presses arrive at the tree itself and mouse events at its viewport, so both are
    // filtered.
    TrvFiles->installEventFilter(this);
    TrvFiles->viewport()->installEventFilter(this);
    setCentralWidget(TrvFiles);

    // The adapter and the tree logic keep references to the widget and the image list, so those
    // are created first.
    ImlFiles = std::make_unique<TQtFileImages>();
    FTreeView = std::make_unique<TQtTreeView>(*TrvFiles, *ImlFiles);
    FFileTree = std::make_unique<TFileTree>(*FTreeView, *ImlFiles);

    PgbIndexing = new QProgressBar(this);
    PgbIndexing->setObjectName("PgbIndexing");
    PgbIndexing->setMaximumWidth(120);
    PgbIndexing->hide();
    statusBar()->addPermanentWidget(PgbIndexing);

    TicMain = new QSystemTrayIcon(this);
    TicMain->setObjectName("TicMain");

    // activated fires only on a person's choice, not on setCurrentIndex, so code that changes the
    // index calls CmbArchivesChange itself.
    connect(CmbArchives, &QComboBox::activated, this,
            [this] { RunHandler([this] { CmbArchivesChange(); }); });
    connect(TrvFiles, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        RunHandler([this, item] { TrvFilesExpanding(item); });
    });
    connect(TrvFiles, &QTreeWidget::itemDoubleClicked, this,
            [this] { RunHandler([this] { TrvFilesDblClick(); }); });
    // Only a double click shows the window; other activations, such as a single click, are left to
    // Qt.
    connect(TicMain, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick)
                    RunHandler([this] { TicMainDblClick(); });
            });
}

TMainForm::~TMainForm() {
    // The tree's nodes point into the archive it holds.
    TrvFiles->clear();
}

void TMainForm::FormCreate() {
    const QString title = ToQString(ApplicationTitle(ProgramPath()));
    // Decoded once: every size of it is read when it is made.
    const QIcon icon = ProgramIcon();
    setWindowTitle(title);
    setWindowIcon(icon);
    setAcceptDrops(true); // DftMain
    ListenForHandOver();
    TicMain->setIcon(icon);
    TicMain->setToolTip(title);
    BuildMenus();
    // Without a display there is no notification area to show it in.
    if (HasDisplay())
        TicMain->show();
    // From here on, each archive the logic opens is added to the combo box through
    // LogicOpenArchive.
    MainLogic->Window = this;
    MainLogic->SettingsFileName = GetIniFileName();
    MainLogic->OnOpenArchive = [this](TMainLogic& sender, TSiteArchive& archive) {
        LogicOpenArchive(sender, archive);
    };
    // Image 0: the folder icon.
    AddFileIcon(IncludeTrailingDelimiter(GetWorkFolder(), PathDelim), *ImlFiles);
    // Polled every 500 ms; ShowIndexing does nothing while the window is hidden.
    auto* indexing = new QTimer(this);
    connect(indexing, &QTimer::timeout, this, [this] { ShowIndexing(); });
    indexing->start(500);
}

// Example: Indexing with Total 200 and Done 50 shows "50 / 200"; Waiting gives the range 0 to 0;
// any other kind hides the bar. Total is clamped to INT_MAX and Done to the total, so the int
// range stays valid.
void ShowIndexingProgress(QProgressBar& bar, const TIndexingState& state) {
    using TKind = TIndexingState::TKind;
    const bool shown = state.Kind == TKind::Waiting || state.Kind == TKind::Indexing;
    if (shown) {
        // No maximum is Qt's busy indicator: the count is not known yet.
        const int total =
            state.Kind == TKind::Indexing ? int(std::min<size_t>(state.Total, INT_MAX)) : 0;
        bar.setRange(0, total);
        bar.setFormat("%v / %m");
        bar.setValue(int(std::min<size_t>(state.Done, size_t(total))));
    }
    bar.setVisible(shown);
}

// Reads the state of the archive named in the combo box; with no search or no selection, the
// default-constructed state is shown.
void TMainForm::ShowIndexing() {
    if (!isVisible())
        return;
    const TSiteSearch* search = MainLogic ? MainLogic->Search() : nullptr;
    TIndexingState state;
    if (search && CmbArchives->currentIndex() >= 0)
        state = search->StateOf(FromQString(CmbArchives->currentText()));
    // While the bar counts the pages, the text beside it need not.
    statusBar()->showMessage(QString::fromUtf8(
        state.Kind == TIndexingState::TKind::Indexing ? "索引を作成中" : IndexingText(state)));
    ShowIndexingProgress(*PgbIndexing, state);
}

// Each caption also serves as the category passed to the action module. The tray menu is kept in a
// unique_ptr because QSystemTrayIcon does not take ownership of its context menu.
void TMainForm::BuildMenus() {
    for (const char* category : {"ファイル(&F)", "設定(&C)"}) {
        QMenu* menu = menuBar()->addMenu(QString::fromUtf8(category));
        ActionDataModule->AddActionsOf(*menu, QString::fromUtf8(category));
    }
    FTrayMenu = std::make_unique<QMenu>();
    FTrayMenu->setObjectName("TrayMenu");
    ActionDataModule->AddActionsOf(*FTrayMenu, QString::fromUtf8("トレイアイコン(&T)"));
    TicMain->setContextMenu(FTrayMenu.get());
}

void TMainForm::ListenForHandOver() {
    // From here on a second instance finds this window, hidden or not. Without
    // the channel the program still works; second starts then open nothing.
    try {
        FHandOver = std::make_unique<THandOverListener>(HandOverSocketPath(InstanceLockName()));
    } catch (const std::exception& e) {
        ShowErrorBox(e.what());
        return;
    }
    // The notifier is a child of the window; whenever the socket is readable, one hand-over is
    // served and its message is passed to WMCopyData.
    auto* notifier = new QSocketNotifier(FHandOver->Handle(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        RunHandler(
            [this] { FHandOver->ServeOne([this](const THandOverMessage& m) { WMCopyData(m); }); });
    });
}

// The base form's settings come first, then the program's configuration from the same file;
// SaveSettings keeps the same order.
void TMainForm::LoadSettings(TIniFile& ini) {
    TMForm::LoadSettings(ini);
    LoadMainConfig(ini, *MainConfig);
}

void TMainForm::SaveSettings(TIniFile& ini) {
    TMForm::SaveSettings(ini);
    SaveMainConfig(ini, *MainConfig);
}

void TMainForm::WMCopyData(const THandOverMessage& message) {
    // Any other message has no handling of its own here.
    HandleHandOver(message, *this);
}

// Raising and activating need a display; offscreen the window is only marked as shown.
void TMainForm::Show() {
    show();
    if (HasDisplay()) {
        raise();
        activateWindow();
    }
}

TModalResult TMainForm::MessageBox(const std::string& text, TMsgDlgType type,
                                   TMsgDlgButtons buttons) {
    return ShowMessageBox(text, type, buttons);
}

void TMainForm::Terminate() {
    RequestTermination();
}

// Queued on this window, so the work runs later from the UI thread's event loop, and an exception
// in it ends in the error box.
void TMainForm::PostToUiThread(std::function<void()> work) {
    QMetaObject::invokeMethod(
        this, [work = std::move(work)] { RunHandler(work); }, Qt::QueuedConnection);
}

void TMainForm::OpenAndBrowse(const std::string& fileName) {
    MainLogic->OpenAndBrowse(fileName);
}

void TMainForm::SelectRequestedPage(const TSiaIndivisualInfo& entry) {
    // A page of another archive is followed into its own archive: the node of
    // the same path in the archive shown is a different file.
    if (FFileTree->Archive() != &entry.Owner()) {
        // Combo entries are matched by name text, and the first whose archive owns the entry is
        // taken. If none matches, or switching left the tree unchanged (as while hidden), nothing
        // is selected.
        for (int i = 0; i < CmbArchives->count(); ++i) {
            if (MainLogic->Archives.Find(FromQString(CmbArchives->itemText(i))).get() ==
                &entry.Owner()) {
                CmbArchives->setCurrentIndex(i);
                CmbArchivesChange();
                break;
            }
        }
        if (FFileTree->Archive() != &entry.Owner())
            return;
    }
    FFileTree->SelectPath(entry.ArchivePath());
}

// Each opened archive is appended, made current and given its file type's icon; setCurrentIndex
// emits no activated, hence the explicit CmbArchivesChange.
void TMainForm::LogicOpenArchive(TMainLogic&, TSiteArchive& archive) {
    CmbArchives->addItem(ToQString(archive.ArchiveName()));
    const int index = CmbArchives->count() - 1;
    CmbArchives->setCurrentIndex(index);
    CmbArchives->setItemIcon(index, ImlFiles->Icon(AddFileIcon(archive.FileName(), *ImlFiles)));
    // docs, docs~2: the full path tells which file each one is.
    CmbArchives->setItemData(index, ToQString(archive.FileName()), Qt::ToolTipRole);
    CmbArchivesChange();
}

// The tooltip follows the current item even while hidden, but the tree is rebuilt only while
// visible, and FormShow catches up on showing; a null Find result gives an empty tree.
void TMainForm::CmbArchivesChange() {
    CmbArchives->setToolTip(CmbArchives->currentData(Qt::ToolTipRole).toString());
    if (!isVisible() || CmbArchives->count() == 0)
        return;
    FFileTree->ShowArchive(MainLogic->Archives.Find(FromQString(CmbArchives->currentText())));
}

void TMainForm::TrvFilesExpanding(QTreeWidgetItem* node) {
    FFileTree->Expanding(TQtTreeView::Node(node));
}

// Only nodes with an entry, that is files, are browsed; a folder does nothing here.
void TMainForm::TrvFilesDblClick() {
    TTreeNode* node = FTreeView->Selected();
    if (const TSiaIndivisualInfo* entry = node ? FTreeView->Entry(node) : nullptr)
        MainLogic->BrowseEntry(*entry);
}

// Return and Enter on a file browse it and are consumed; on a folder or with no selection, the
// tree keeps the key.
bool TMainForm::TrvFilesKeyDown(int key) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    TTreeNode* node = FTreeView->Selected();
    if (!node || !FTreeView->Entry(node))
        return false; // a folder: the tree's own business
    TrvFilesDblClick();
    return true;
}

void TMainForm::DftMainDrop(const std::vector<std::string>& paths) {
    for (const std::string& path : paths)
        OpenAndBrowse(path);
}

void TMainForm::TicMainDblClick() {
    ActionDataModule->ActShowMainFormExecute();
}

void TMainForm::showEvent(QShowEvent* event) {
    // FShowing goes true on any show and false only on a hide that is not spontaneous, so it stays
    // true while the window is minimised.
    FShowing = true;
    TMForm::showEvent(event);
    // A window coming back from being minimised keeps its tree.
    if (!event->spontaneous())
        RunHandler([this] { FormShow(); });
}

// Rebuilds only when the combo box names a different archive from the one shown, as after changes
// made while the window was hidden.
void TMainForm::FormShow() {
    if (CmbArchives->count() == 0)
        return;
    const auto picked = MainLogic->Archives.Find(FromQString(CmbArchives->currentText()));
    if (picked.get() != FFileTree->Archive())
        CmbArchivesChange();
}

void TMainForm::hideEvent(QHideEvent* event) {
    // A minimised window (a spontaneous hide) is still shown.
    if (!event->spontaneous())
        FShowing = false;
    TMForm::hideEvent(event);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    RunHandler([this] { FormClose(); });
    event->accept(); // closing hides this window; it is not the main window
}

void TMainForm::FormClose() {
    // Without a notification area nothing would be left to bring a hidden
    // window back, so closing it ends the program.
    if (MainConfig->ExitAtFormClose || !HasNotificationArea())
        Terminate();
}

// Closing may only hide the window when there is both a display and a system tray.
bool TMainForm::HasNotificationArea() const {
    return HasDisplay() && QSystemTrayIcon::isSystemTrayAvailable();
}

namespace {

// Non-local URLs are dropped, so a drop of remote links alone opens nothing.
std::vector<std::string> LocalFiles(const QMimeData& data) {
    std::vector<std::string> paths;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile())
            paths.push_back(FromQString(url.toLocalFile()));
    return paths;
}

} // namespace

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
    // Files of our own tree are not archives to open.
    if (event->source() || !event->mimeData()->hasUrls())
        return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TMainForm::dropEvent(QDropEvent* event) {
    if (event->source())
        return;
    // The paths are collected while the event is being handled; the timer's lambda keeps its own
    // copy of them.
    const std::vector<std::string> paths = LocalFiles(*event->mimeData());
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // Opened once the drop has finished, so that the dragging program is not
    // kept waiting by the boxes that opening may show.
    QTimer::singleShot(0, this,
                       [this, paths] { RunHandler([this, &paths] { DftMainDrop(paths); }); });
}

// Key presses on the tree go to TrvFilesKeyDown, and true consumes the key. On the viewport,
// presses and releases are observed and passed on, while moves are consumed only while a drag is
// armed, so the tree does not also react to them.
bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == TrvFiles && event->type() == QEvent::KeyPress) {
        bool taken = false;
        RunHandler([&] { taken = TrvFilesKeyDown(static_cast<QKeyEvent*>(event)->key()); });
        return taken;
    }
    if (watched == TrvFiles->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            TrvFilesMouseDown(*static_cast<QMouseEvent*>(event));
            break;
        case QEvent::MouseMove:
            if (FDrag.Capturing()) {
                TrvFilesMouseMove(*static_cast<QMouseEvent*>(event));
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            TrvFilesMouseUp();
            break;
        default:
            break;
        }
    }
    return TMForm::eventFilter(watched, event);
}

void TMainForm::TrvFilesMouseDown(QMouseEvent& event) {
    // Armed only by the left button pressed with no other button and no modifier, over an item.
    const bool leftAlone = event.button() == Qt::LeftButton && event.buttons() == Qt::LeftButton &&
                           event.modifiers() == Qt::NoModifier;
    const QPoint at = event.position().toPoint();
    FDrag.MouseDown(leftAlone, at.x(), at.y(), TrvFiles->itemAt(at) != nullptr);
}

void TMainForm::TrvFilesMouseMove(QMouseEvent& event) {
    const QPoint at = event.position().toPoint();
    if (!FDrag.MouseMove(at.x(), at.y()))
        return;
    // Once the threshold is crossed, the current selection, set by the press the tree received, is
    // dragged; a folder or an empty selection starts no drag.
    std::vector<TDragItem> items = DragItems();
    if (!items.empty())
        StartDrag(std::move(items));
}

std::vector<TDragItem> TMainForm::DragItems() const {
    return FFileTree->SelectedFiles();
}

void TMainForm::TrvFilesMouseUp() {
    FDrag.MouseUp();
}

// Parented to the tree, with copy as the only action offered; QDrag owns the mime data, and exec
// blocks until the drop ends.
void TMainForm::StartDrag(std::vector<TDragItem> items) {
    auto* drag = new QDrag(TrvFiles);
    drag->setMimeData(new TDragFiles(std::move(items)));
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}
