// The settings dialog, the menus, the tray icon and the Open dialog as a
// person meets them.
#include "UiFixture.h"

#include "ui/SiaConfigForm.h"
#include "ui/SiaShortcut.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTimer>

#include <unistd.h>

namespace {

using namespace uitest;

// The captions of a menu's items, "-" for a separator.
QStringList Captions(const QList<QAction*>& actions) {
    QStringList captions;
    for (QAction* action : actions)
        captions << (action->isSeparator() ? "-" : action->text());
    return captions;
}

// Runs the settings action; work sees the open dialog and closes it.
void WithSettingsDialog(const std::function<void(TConfigForm&)>& work) {
    // The zero-delay timer fires only once an event loop runs, so work runs inside the loop that
    // the settings action is expected to run while its dialog is open; the assertion there fails
    // if no dialog exists at that moment.
    QTimer::singleShot(0, [work] {
        ASSERT_NE(ActionDataModule->ConfigForm, nullptr);
        work(*ActionDataModule->ConfigForm);
    });
    ActionDataModule->ActConfig->trigger();
    // Once trigger returns, the module is expected to have cleared its pointer, so a dialog closed
    // by work leaves no stale ConfigForm behind.
    EXPECT_EQ(ActionDataModule->ConfigForm, nullptr);
}

void LeaveField(QWidget& field) {
    // A focus-out sent straight to the widget stands in for tabbing away; the PortField test
    // expects the port field to clamp its text on this event.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(&field, &out);
}

using Menus = ProgramWindows;

TEST_F(Menus, MainMenuAndTrayMenuShowTheActionsInTheirOrder) {
    QList<QAction*> menus = Form->menuBar()->actions();
    ASSERT_EQ(Captions(menus), (QStringList{"ファイル(&F)", "設定(&C)"}));
    EXPECT_EQ(Captions(menus[0]->menu()->actions()), (QStringList{"開く(&O)...", "-", "終了(&X)"}));
    EXPECT_EQ(Captions(menus[1]->menu()->actions()), QStringList{"全般設定(&C)..."});
    // The tray's context menu must be the very object TrayMenu returns, whose captions are then
    // checked; its settings caption differs from the main menu's.
    EXPECT_EQ(Form->TicMain->contextMenu(), Form->TrayMenu());
    EXPECT_EQ(Captions(Form->TrayMenu()->actions()),
              (QStringList{"開く(&O)...", "設定(&C)...", "-", "終了(&X)"}));
    EXPECT_EQ(Form->TicMain->toolTip(), "ui_tests");
}

TEST_F(Menus, TrayDoubleClickShowsTheHiddenWindow) {
    // The fixture leaves the main window hidden, so the first double click is what shows it; the
    // second checks that a repeat keeps it shown.
    ASSERT_FALSE(Form->Showing());
    Form->TicMainDblClick();
    EXPECT_TRUE(Form->Showing());
    Form->TicMainDblClick(); // shown: it only gets the focus
    EXPECT_TRUE(Form->Showing());
}

TEST_F(Menus, ExitEndsTheMessageLoop) {
    // Each exit action gets its own 5-second single-shot timer that also quits the loop, so an
    // action that fails to quit cannot hang the test.
    for (QAction* exit : {ActionDataModule->ActExit, ActionDataModule->ActTicExit}) {
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &QCoreApplication::quit);
        limit.start(5000);
        exit->trigger();
        QCoreApplication::exec();
        // If exit ended the loop, the limit timer is still pending; if the timer fired first, it
        // is no longer active, which marks a timeout.
        EXPECT_TRUE(limit.isActive()) << exit->objectName().toStdString() << " timed out";
    }
}

TEST_F(Menus, OpenDialogListsTheArchiveTypesThenAllFiles) {
    // The dialog is read again after trigger returns, so its filters are checked after it has
    // closed.
    QFileDialog& dialog = *ActionDataModule->OpdMain();
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
    QStringList shown;
    int chosen = -1;
    // findChild returns null when no such combo box exists, which leaves shown empty and chosen at
    // -1, so both comparisons below fail.
    QTimer::singleShot(0, [&] {
        // What a person sees in the type list, and the first one chosen.
        if (auto* types = dialog.findChild<QComboBox*>("fileTypeCombo")) {
            for (int i = 0; i < types->count(); ++i)
                shown << types->itemText(i);
            chosen = types->currentIndex();
        }
        dialog.reject();
    });
    ActionDataModule->ActOpenArchive->trigger();
    // A rejected dialog must open nothing, so the archive list stays empty.
    EXPECT_EQ(Form->CmbArchives->count(), 0) << "cancelled: nothing opened";
    EXPECT_EQ(shown, (QStringList{"全ての対応書庫", "ZIP書庫 (*.zip)", "LZH書庫 (*.lzh)",
                                  "RAR書庫 (*.rar)", "CAB書庫 (*.cab)", "7ZIP書庫 (*.7z)",
                                  "全てのファイル (*.*)"}));
    EXPECT_EQ(chosen, 0);

    // nameFilters holds the raw filter strings; the last must end in "(*)" although its caption
    // shows "(*.*)".
    const QStringList patterns = dialog.nameFilters();
    EXPECT_TRUE(patterns.last().endsWith("(*)"));
    // Every archive that opens is listed by the first filter; YZ1 has no
    // library here, so it does not open.
    QString all = patterns.first();
    // For a filter such as "全ての対応書庫 (*.zip *.lzh)", lastIndexOf finds the last "(", mid keeps what
    // follows, and chopped(1) drops the ")", leaving "*.zip *.lzh" to split on spaces.
    all = all.mid(all.lastIndexOf('(') + 1).chopped(1);
    // fromWildcard anchors each pattern to the whole name and the match ignores case, so "a.LZH"
    // matches "*.lzh" while the bare name "zip" matches no "*.zip".
    const auto listed = [&all](const QString& name) {
        for (const QString& pattern : all.split(' '))
            if (QRegularExpression::fromWildcard(pattern, Qt::CaseInsensitive)
                    .match(name)
                    .hasMatch())
                return true;
        return false;
    };
    for (const char* name :
         {"a.zip", "a.LZH", "a.rar", "a.cab", "a.7z", "a.tar.gz", "a.tgz", "a.tar.xz", "a.tar.zst",
          "a.tar.bz2", "a.tar", "a.arj", "a.gza", "a.bza", "a.jar"})
        EXPECT_TRUE(listed(name)) << name;
    for (const char* name : {"a.txt", "a.yz1", "a.exe", "zip"})
        EXPECT_FALSE(listed(name)) << name;
}

TEST_F(Menus, OpenDialogSpeaksJapaneseAndTakesItsCompletionsAlong) {
    QFileDialog& dialog = *ActionDataModule->OpdMain();
    QString cancel;
    QWidget* popup = nullptr;
    // While the dialog is open, the Cancel text is read and the completion popup is forced open;
    // the popup is its own window, so closing the dialog must hide it as well.
    QTimer::singleShot(0, [&] {
        if (auto* buttons = dialog.findChild<QDialogButtonBox*>())
            cancel = buttons->button(QDialogButtonBox::Cancel)->text();
        if (auto* completer = dialog.findChild<QCompleter*>()) {
            popup = completer->popup();
            popup->show(); // as typing a name shows it
        }
        dialog.reject();
    });
    ActionDataModule->ActOpenArchive->trigger();
    EXPECT_EQ(cancel, "キャンセル") << "Qt's own texts are Japanese";
    // popup stays null when no completer was found, and the check below dereferences it, so this
    // must stop the test rather than go on.
    ASSERT_NE(popup, nullptr);
    EXPECT_FALSE(popup->isVisible()) << "the completion list outlived its dialog";
}

using SettingsDialog = ProgramWindows;

TEST_F(SettingsDialog, CancelChangesNothing) {
    // The copy taken before any control is touched is what all three checks after the dialog
    // compare against.
    const TMainConfig before = Config;
    WithSettingsDialog([](TConfigForm& form) {
        form.SpePortNo->SetText("8123");
        form.LbeBrowserPath->setText("/usr/bin/true");
        // Flipping every check box from its current state means any box saved on cancel shows up
        // as a difference.
        for (QCheckBox* box : form.findChildren<QCheckBox*>())
            box->toggle();
        // A second settings command only focuses the open dialog.
        ActionDataModule->ActTicConfig->trigger();
        // The pointer still names the same form, so no second dialog was made.
        EXPECT_EQ(ActionDataModule->ConfigForm, &form);
        form.reject();
    });
    // The shared Config, the controller's settings and the server's port must all keep their old
    // values.
    EXPECT_TRUE(Config == before);
    EXPECT_TRUE(*Logic->Settings() == before);
    EXPECT_EQ(Server.Port, before.PortNo);
}

TEST_F(SettingsDialog, OkTakesEveryControl) {
    // The dialog opens filled from Config, so each control's starting value is checked before it
    // is changed.
    WithSettingsDialog([this](TConfigForm& form) {
        EXPECT_EQ(form.SpePortNo->text().toInt(), Config.PortNo);
        EXPECT_EQ(form.LbeBrowserPath->text().toStdString(), Config.BrowserPath);
        EXPECT_EQ(form.ChkTraceArchiveTree->isChecked(), Config.TraceArchiveTree);
        // The path is emptied and every check box is set explicitly, so accepting must copy each
        // control, not only the ones that changed.
        form.LbeBrowserPath->setText("");
        form.ChkFullPathUrl->setChecked(true);
        form.ChkShowFormAtStart->setChecked(true);
        form.ChkShowFormHasParam->setChecked(true);
        form.ChkInformIndexNotFound->setChecked(true);
        form.ChkExitAtFormClose->setChecked(true);
        form.ChkTraceArchiveTree->setChecked(false);
        form.accept();
    });
    EXPECT_EQ(Config.BrowserPath, "");
    EXPECT_TRUE(Config.FullPathUrl && Config.ShowFormAtStart && Config.ShowFormHasParam &&
                Config.InformIndexNotFound && Config.ExitAtFormClose);
    EXPECT_FALSE(Config.TraceArchiveTree);
    EXPECT_FALSE(Logic->Settings()->TraceArchiveTree) << "requests see it at once";
}

TEST(PortField, ClampsNumbersWhenLeftAndFallsBackTo80) {
    TConfigForm form;
    // Each case pairs the typed text with the text shown after leaving the field and the port
    // saved: "70000" shows 65535, "-3" shows 0, while "", "1.5" and "+" stay as typed but save as
    // 80.
    const struct {
        const char* typed;
        const char* shown;
        int saved;
    } cases[] = {
        {"70000", "65535", 65535}, {"-3", "0", 0}, {"8080", "8080", 8080}, {"", "", 80},
        {"1.5", "1.5", 80},        {"+", "+", 80},
    };
    for (const auto& c : cases) {
        form.SpePortNo->SetText(c.typed);
        LeaveField(*form.SpePortNo);
        EXPECT_EQ(form.SpePortNo->text(), c.shown) << c.typed;
        // A fresh default config each round, so the saved port comes from the field alone.
        TMainConfig config;
        form.SaveToConfig(config);
        EXPECT_EQ(config.PortNo, c.saved) << c.typed;
    }
    // Unlike "1.5" and "+", which the field lets stay, letters, a trailing space and a hex prefix
    // are refused as typing.
    for (const char* text : {"abc", "80 ", "0x50"}) {
        QString typed = text;
        int at = 0;
        EXPECT_EQ(form.SpePortNo->validate(typed, at), QValidator::Invalid) << text;
    }
    form.SpePortNo->SetText("65535");
    // Stepping up at the top of the range keeps 65535 rather than wrapping.
    form.SpePortNo->stepBy(1);
    EXPECT_EQ(form.SpePortNo->text(), "65535");
}

TEST_F(SettingsDialog, ChangedPortMovesTheServerAtOnce) {
    const int before = Server.Port;
    // The port is chosen before the dialog opens and captured by value, since the lambda runs
    // later inside the dialog's loop.
    const int wanted = FreePort();
    WithSettingsDialog([wanted](TConfigForm& form) {
        form.SpePortNo->SetText(QString::number(wanted));
        form.accept();
    });
    EXPECT_EQ(Config.PortNo, wanted);
    EXPECT_EQ(Server.Port, wanted);
    // Even a missing path gets a 404 from the new port, which shows a server is listening there;
    // the old port refuses, and Get reports that by throwing.
    EXPECT_EQ(Get(wanted, "/none").Status, 404);
    EXPECT_THROW(Get(before, "/none"), std::runtime_error) << "the old port is closed";
}

TEST(BrowserField, TakesADroppedProgramLinkOrDesktopFile) {
    TTempFolder tmp;
    const std::string program = tmp / "browser";
    WriteFile(program, "#!/bin/sh\n", 0755);
    ASSERT_EQ(symlink(program.c_str(), (tmp / "link").c_str()), 0);
    ASSERT_EQ(symlink((tmp / "gone").c_str(), (tmp / "dangling").c_str()), 0);
    WriteFile(tmp / "abs.desktop",
              "[Desktop Entry]\nType=Application\nName=B\nExec=\"" + program + "\" %u\n");
    // Spaces around "=" and a bare name with arguments: this entry must be resolved through PATH
    // to the script.
    WriteFile(tmp / "onpath.desktop", "[Desktop Entry]\nName=B\nExec = browser --new %U\n");
    // The Exec key here belongs to another group, not [Desktop Entry], so the case below expects
    // the file itself to be kept.
    WriteFile(tmp / "noexec.desktop", "[Desktop Entry]\nName=B\n[Other]\nExec=browser\n");
    WriteFile(tmp / "missing.desktop", "[Desktop Entry]\nExec=no-such-program-here\n");
    // For this scope PATH is only the temp folder, so "browser" finds the script and
    // "no-such-program-here" finds nothing.
    TEnvironmentScope path{"PATH", tmp.Path()};
    ForceDirectories(tmp / "folder");

    const struct {
        std::string dropped, field;
    } cases[] = {
        {program, program},
        {tmp / "link", program},
        {tmp / "abs.desktop", program},
        {tmp / "onpath.desktop", program},
        {tmp / "noexec.desktop", tmp / "noexec.desktop"}, // no shortcut: itself
        {tmp / "folder", "unchanged"},
        {tmp / "nothing-here", "unchanged"},
    };
    TConfigForm form;
    for (const auto& c : cases) {
        form.LbeBrowserPath->setText("unchanged");
        // Only the first dropped path counts; the second never exists, which shows it is ignored.
        form.DftBrowserPathDrop({c.dropped, "/second/is/ignored"});
        EXPECT_EQ(form.LbeBrowserPath->text().toStdString(), c.field) << c.dropped;
    }
    for (const std::string& broken : {tmp / "dangling", tmp / "missing.desktop"}) {
        form.LbeBrowserPath->setText("unchanged");
        // A dangling link or a desktop file whose program cannot be found throws EConvertError,
        // and the field keeps its old text.
        EXPECT_THROW(form.DftBrowserPathDrop({broken}), EConvertError) << broken;
        EXPECT_EQ(form.LbeBrowserPath->text(), "unchanged");
    }
    // An empty drop list neither throws nor changes the field.
    form.DftBrowserPathDrop({});
    EXPECT_EQ(form.LbeBrowserPath->text(), "unchanged");
}

TEST(ConfigForm, ShowsTheCaptionsAndHints) {
    TConfigForm form;
    EXPECT_EQ(form.windowTitle(), "設定");
    // The version the build sets once, also for the package.
    EXPECT_EQ(form.GrbApp->title(), "ver " VOLNIX_VERSION " ui_tests");
    // A changed port moves the server at once: no "restart required" label.
    EXPECT_TRUE(form.findChildren<QLabel*>("LblPortNoRequestReboot").isEmpty());
    EXPECT_EQ(form.ChkInformIndexNotFound->text(),
              "\"Index.html\" ファイルが見つからない場合メッセージを表示する");
    EXPECT_EQ(form.ChkTraceArchiveTree->toolTip(), "非常にパフォーマンスが下がります。");
    EXPECT_GE(form.width(), 391);
    EXPECT_GE(form.height(), 337);
    // Equal minimum and maximum sizes mean the dialog cannot be resized.
    EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "a fixed frame";
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(form.windowIcon().isNull());
}

TEST(ConfigForm, EnterIsOkAndEscapeIsCancelWhereverTheFocusIs) {
    const struct {
        int key;
        QDialog::DialogCode result;
    } keys[] = {{Qt::Key_Return, QDialog::Accepted},
                {Qt::Key_Enter, QDialog::Accepted},
                {Qt::Key_Escape, QDialog::Rejected}};
    for (const auto& k : keys) {
        for (const char* focus : {"SpePortNo", "LbeBrowserPath", "ChkFullPathUrl", "BtnOk"}) {
            TConfigForm form;
            form.show();
            // A new dialog's result is 0, which equals Rejected, so without -1 the Escape cases
            // would pass even if the key did nothing.
            form.setResult(-1);
            QWidget* target = form.findChild<QWidget*>(focus);
            ASSERT_NE(target, nullptr) << focus;
            QKeyEvent press(QEvent::KeyPress, k.key, Qt::NoModifier);
            QApplication::sendEvent(target, &press);
            EXPECT_EQ(form.result(), k.result) << focus << " key " << k.key;
            EXPECT_FALSE(form.isVisible()) << focus;
        }
    }
    // Enter in the port field still brings a port out of range into it first.
    TMainConfig config;
    TConfigForm form;
    form.show();
    form.SpePortNo->SetText("70000");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Enter while the field holds 70000 must clamp the text before accepting, so the saved port
    // reads 65535.
    QApplication::sendEvent(form.SpePortNo, &enter);
    form.SaveToConfig(config);
    EXPECT_EQ(config.PortNo, 65535);
}

} // namespace
