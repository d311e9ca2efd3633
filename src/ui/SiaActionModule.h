// The program's user commands as actions, each with its category (the menu
// that shows it) and caption, the Open dialog for archives, and the one
// settings dialog that may be open. The main window builds its main menu and
// the tray menu from the actions.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QAction;
class QFileDialog;
class QMenu;
class TConfigForm;

// The Open dialog's filters in Qt's form, in their order; the first is
// selected when the dialog opens.
QStringList OpenDialogFilters();

class TActionDataModule : public QObject {
    Q_OBJECT
public:
    TActionDataModule();
    ~TActionDataModule() override;

    struct TActionItem {
        QAction* Action;
        QString Category;
    };
    // In the order the menus show them.
    const std::vector<TActionItem>& AclMain() const { return FActions; }
    // Appends one item per action of the category, in the list's order.
    void AddActionsOf(QMenu& menu, const QString& category) const;

    QAction* ActShowMainForm;
    QAction* ActTicConfig;
    QAction* ActTicHr1;
    QAction* ActTicExit;
    QAction* ActOpenArchive;
    QAction* ActFileHr;
    QAction* ActExit;
    QAction* ActConfig;

    // Single selection; its name filters are the archive types, then all
    // files. Made on first use: building it (icons, a file system model with
    // a thread of its own) would delay every start.
    QFileDialog* OpdMain();
    // The settings dialog while it is open.
    TConfigForm* ConfigForm = nullptr;

    void ActShowMainFormExecute();
    void ActConfigExecute();
    void ActOpenArchiveExecute();
    void ActExitExecute();

private:
    QAction* AddAction(const char* name, const char* category, const char* caption);

    std::vector<TActionItem> FActions;
    std::unique_ptr<QFileDialog> FOpenDialog;
};

extern TActionDataModule* ActionDataModule;
