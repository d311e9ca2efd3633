/*
 * Builds the program's commands as QActions, each tagged with a category so menus can be filled
 * one category at a time, and wires each one to a handler run through RunHandler. The handlers
 * show or raise the main window and open one settings dialog at a time, applying its result. They
 * also pick an archive with an Open dialog that is built lazily, and ask the program to end.
 */
#include "SiaActionModule.h"

#include "QtText.h"
#include "SiaConfigForm.h"
#include "SiaDialogs.h"
#include "SiaMainForm.h"
#include "app/SiaConfig.h"
#include "app/SiaLogic.h"
#include "site/SiaUtils.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCompleter>
#include <QFileDialog>
#include <QMenu>

TActionDataModule* ActionDataModule = nullptr;

namespace {

const char* const TrayCategory = "トレイアイコン(&T)";
const char* const FileCategory = "ファイル(&F)";
const char* const ConfigCategory = "設定(&C)";

} // namespace

QStringList OpenDialogFilters() {
    // Every extension that opens, so no archive the program reads is hidden.
    QStringList patterns;
    // Extensions that differ only in case give one pattern, so .zip and .ZIP add a single *.zip.
    for (const std::string& extension : OpenableExtensions())
        if (!patterns.contains("*" + ToQString(extension), Qt::CaseInsensitive))
            patterns << "*" + ToQString(extension);
    // Qt matches the last bracketed list in each filter; with details hidden, the text before that
    // list is what is shown.
    return {
        QString::fromUtf8("全ての対応書庫 (") + patterns.join(' ') + ")",
        QString::fromUtf8("ZIP書庫 (*.zip) (*.zip)"),
        QString::fromUtf8("LZH書庫 (*.lzh) (*.lzh)"),
        QString::fromUtf8("RAR書庫 (*.rar) (*.rar)"),
        QString::fromUtf8("CAB書庫 (*.cab) (*.cab)"),
        QString::fromUtf8("7ZIP書庫 (*.7z) (*.7z)"),
        QString::fromUtf8("全てのファイル (*.*) (*)"),
    };
}

TActionDataModule::TActionDataModule() {
    setObjectName("ActionDataModule");
    // The order of these calls is the order in FActions, and so the order in every menu built from
    // it.
    ActShowMainForm = AddAction("ActShowMainForm", TrayCategory, "開く(&O)...");
    ActTicConfig = AddAction("ActTicConfig", TrayCategory, "設定(&C)...");
    ActTicHr1 = AddAction("ActTicHr1", TrayCategory, "-");
    ActTicExit = AddAction("ActTicExit", TrayCategory, "終了(&X)");
    ActOpenArchive = AddAction("ActOpenArchive", FileCategory, "開く(&O)...");
    ActFileHr = AddAction("ActFileHr", FileCategory, "-");
    ActExit = AddAction("ActExit", FileCategory, "終了(&X)");
    ActConfig = AddAction("ActConfig", ConfigCategory, "全般設定(&C)...");

    connect(ActShowMainForm, &QAction::triggered, this,
            [this] { RunHandler([this] { ActShowMainFormExecute(); }); });
    // The tray and the menus each have their own settings and exit actions, and both actions of a
    // pair run one handler; the separators get none.
    for (QAction* config : {ActTicConfig, ActConfig})
        connect(config, &QAction::triggered, this,
                [this] { RunHandler([this] { ActConfigExecute(); }); });
    for (QAction* exit : {ActTicExit, ActExit})
        connect(exit, &QAction::triggered, this,
                [this] { RunHandler([this] { ActExitExecute(); }); });
    connect(ActOpenArchive, &QAction::triggered, this,
            [this] { RunHandler([this] { ActOpenArchiveExecute(); }); });
}

TActionDataModule::~TActionDataModule() = default;

QFileDialog* TActionDataModule::OpdMain() {
    // Built once and reused, so the dialog's folder and chosen filter carry over between openings.
    if (FOpenDialog)
        return FOpenDialog.get();
    // Owned by the module without a Qt parent, so it lives until the module is destroyed.
    FOpenDialog = std::make_unique<QFileDialog>();
    FOpenDialog->setObjectName("OpdMain");
    FOpenDialog->setFileMode(QFileDialog::ExistingFile);
    FOpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Qt writes a filter as its description with the patterns in brackets;
    // hiding those details shows each description as it is. "*.*" would hide
    // the names without a dot here, so all files are "*".
    FOpenDialog->setOption(QFileDialog::HideNameFilterDetails);
    FOpenDialog->setNameFilters(OpenDialogFilters());
    // The file name's completion list is a window of its own, which some
    // window managers (and none at all) leave on the screen after the dialog.
    connect(FOpenDialog.get(), &QDialog::finished, this, [this] {
        for (QCompleter* completer : FOpenDialog->findChildren<QCompleter*>())
            if (QWidget* popup = completer->popup())
                popup->hide();
    });
    return FOpenDialog.get();
}

QAction* TActionDataModule::AddAction(const char* name, const char* category, const char* caption) {
    auto* action = new QAction(QString::fromUtf8(caption), this);
    action->setObjectName(name);
    // A caption of exactly "-" makes a separator, as in the tray and File categories.
    if (std::string_view(caption) == "-") {
        action->setSeparator(true);
        action->setText(QString()); // some styles would print it on the line
    }
    FActions.push_back({action, QString::fromUtf8(category)});
    return action;
}

void TActionDataModule::AddActionsOf(QMenu& menu, const QString& category) const {
    for (const TActionItem& item : FActions)
        if (item.Category == category)
            menu.addAction(item.Action);
}

void TActionDataModule::ActShowMainFormExecute() {
    // A window that is already shown is only brought to the front.
    if (MainForm->Showing()) {
        MainForm->raise();
        MainForm->activateWindow();
    } else {
        MainForm->Show();
    }
}

void TActionDataModule::ActConfigExecute() {
    // While a settings dialog is open, a second request brings it forward instead of opening
    // another.
    if (ConfigForm) {
        ConfigForm->raise();
        ConfigForm->activateWindow();
        return;
    }
    TConfigForm form;
    ConfigForm = &form;
    // Clears ConfigForm on every way out, including the early return and an exception, before the
    // local dialog is destroyed.
    struct TClear {
        TConfigForm*& Reference;
        ~TClear() { Reference = nullptr; }
    } clear{ConfigForm};
    form.LoadFromConfig(*MainConfig);
    if (form.exec() != QDialog::Accepted)
        return;
    // The settings change only through ApplySettings, on a copy, and only after OK.
    TMainConfig changed = *MainConfig;
    form.SaveToConfig(changed);
    MainLogic->ApplySettings(changed);
}

void TActionDataModule::ActOpenArchiveExecute() {
    QFileDialog& dialog = *OpdMain();
    // Every opening starts on the first filter, all supported archives.
    dialog.selectNameFilter(dialog.nameFilters().first());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    MainForm->OpenAndBrowse(FromQString(dialog.selectedFiles().first()));
}

void TActionDataModule::ActExitExecute() {
    RequestTermination();
}
