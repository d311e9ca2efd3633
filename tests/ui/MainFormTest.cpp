#include "UiFixture.h"

#include "platform/IniFile.h"

#include <QApplication>
#include <QProgressBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>

namespace {

// A window whose settings file is the test's.
class TTestForm : public TMForm {
public:
    explicit TTestForm(std::string ini) : FIni(std::move(ini)) {
        setObjectName("SomeForm");
        setGeometry(122, 19, 322, 454);
    }
    std::string GetIniFileName() const override { return FIni; }

private:
    std::string FIni;
};

TEST(MForm, GeometryComesFromTheSectionOfItsName) {
    TTempFolder tmp;
    WriteFile(tmp / "a.ini", "[someform]\nTop=40\nleft=0x20\nHeight=abc\n"
                             "[Other]\nWidth=1\n");
    TTestForm form(tmp / "a.ini");
    form.AfterConstruction();
    // Height is no number and Width is missing: they keep the current values.
    EXPECT_EQ(form.y(), 40);
    EXPECT_EQ(form.x(), 32);
    EXPECT_EQ(form.height(), 454);
    EXPECT_EQ(form.width(), 322);

    form.setGeometry(-50, 7, 400, 300); // off the screen is kept as it is
    form.BeforeDestruction();
    EXPECT_EQ(ReadFile(tmp / "a.ini"), "[someform]\nTop=7\nLeft=-50\nHeight=300\n"
                                       "Width=400\n[Other]\nWidth=1\n");
}

using MainForm = uitest::ProgramObjects;

TEST_F(MainForm, CreationLoadsGeometryThenSettings) {
    const std::string ini = Form->GetIniFileName();
    EXPECT_EQ(ini, ProfileFileName(ProgramPath()));
    WriteFile(ini, "[MainForm]\nWidth=500\n[MainConfig]\nPortNo=0x1F90\nTraceArchiveTree=0\n");
    Form->AfterConstruction();
    unlink(ini.c_str());

    EXPECT_EQ(Form->windowTitle(), "ui_tests");
    EXPECT_EQ(MainLogic->Window, Form.get());
    EXPECT_TRUE(FileExists(Runtime / "ui_tests.sock"));
    EXPECT_EQ(Form->width(), 500);
    EXPECT_EQ(Form->x(), 122);
    EXPECT_EQ(Config.PortNo, 8080);
    EXPECT_FALSE(Config.TraceArchiveTree);
    EXPECT_TRUE(Config.FullPathUrl);
    EXPECT_FALSE(Form->isVisible());
}

// Runs the message loop until something ends it or the limit passes; true
// when something else ended it.
bool LoopEndedWithin(int ms) {
    QTimer limit; // goes with the call, unlike a single shot
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &QCoreApplication::quit);
    limit.start(ms);
    QCoreApplication::exec();
    return limit.isActive();
}

// With a notification area closing only hides unless the settings say so;
// that desktop is run under Xvfb (tools/desktop-faults-run.sh).
TEST_F(MainForm, ClosingEndsTheProgramWithoutANotificationArea) {
    Form->AfterConstruction();
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    Config.ExitAtFormClose = false;
    Form->Show();
    EXPECT_TRUE(Form->Showing());
    Form->close();
    EXPECT_FALSE(Form->isVisible());
    EXPECT_FALSE(Form->Showing());
    EXPECT_TRUE(LoopEndedWithin(10000));
}

TEST(MForm, UnwritableSettingsFileIsReportedOnceAndHoldsUpNothing) {
    TTempFolder tmp;
    // A file in a missing folder cannot be written, by root either.
    const std::string ini = tmp / "gone/a.ini";
    TTestForm form(ini);
    testing::internal::CaptureStderr();
    form.AfterConstruction();
    form.BeforeDestruction(); // returns: no box waits for an answer
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "警告: " + ini + " に書き込めません\n");

    // Writable when the window was made, not at the end: said at the end.
    ForceDirectories(tmp / "gone");
    TTestForm later(ini);
    testing::internal::CaptureStderr();
    later.AfterConstruction();
    DeleteTree(tmp / "gone");
    later.BeforeDestruction();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ini + " に書き込めません\n");
}

TEST(IndexingProgressBar, CountsPagesWhileIndexingRunsAndIsHiddenOtherwise) {
    using TKind = TIndexingState::TKind;
    const struct {
        TIndexingState state;
        bool shown;
        int maximum, value;
    } cases[] = {
        {{TKind::Off, 0, 0}, false, 0, 0},
        {{TKind::Waiting, 0, 0}, true, 0, 0}, // busy: the count is not known yet
        {{TKind::Indexing, 0, 0}, true, 0, 0},
        {{TKind::Indexing, 3, 10}, true, 10, 3},
        {{TKind::Complete, 10, 10}, false, 0, 0},
        {{TKind::Failed, 4, 10}, false, 0, 0},
    };
    QProgressBar bar;
    for (const auto& c : cases) {
        bar.setRange(0, 0);
        ShowIndexingProgress(bar, c.state);
        EXPECT_EQ(!bar.isHidden(), c.shown) << int(c.state.Kind);
        if (c.shown) {
            EXPECT_EQ(bar.maximum(), c.maximum) << int(c.state.Kind);
            EXPECT_EQ(bar.value(), c.value) << int(c.state.Kind);
            if (c.maximum > 0) {
                EXPECT_EQ(bar.text(), QString("%1 / %2").arg(c.value).arg(c.maximum));
            }
        }
    }
}

class IndexingInTheWindow : public uitest::ProgramWindows {
protected:
    void BeforeStart() override {
        TSiaIndexer::TOptions options;
        options.CacheFolder = Files.Path() + "/cache";
        options.StartDelay = std::chrono::hours(1); // until a page is served
        Logic->EnableSearch(options);
    }
};

TEST_F(IndexingInTheWindow, TheStatusBarShowsTheSelectedArchivesProgressUntilItIsDone) {
    Logic->OpenArchive(Fixture("fixture.zip"));
    Form->Show();
    QProgressBar& bar = *Form->findChild<QProgressBar*>("PgbIndexing");
    EXPECT_TRUE(uitest::EventuallyTrue([&] { return bar.isVisible() && bar.maximum() == 0; }))
        << "waiting for the start page";
    EXPECT_EQ(Form->statusBar()->currentMessage(), QString::fromUtf8("索引の作成を待っています"));

    EXPECT_EQ(Get(Config.PortNo, "/fixture/index.html").Status, 200);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (bar.isVisible() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(bar.isVisible());
    EXPECT_TRUE(Form->statusBar()->currentMessage().startsWith(QString::fromUtf8("検索できます")))
        << Form->statusBar()->currentMessage().toStdString();
}

} // namespace
