#include "UiFixture.h"

#include "platform/IniFile.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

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
    EXPECT_EQ(ini, ChangeFileExt(ProgramPath(), ".ini"));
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

TEST_F(MainForm, ClosingHidesAndEndsOnlyWhenTheSettingsSay) {
    Form->AfterConstruction();
    for (bool exitAtClose : {false, true}) {
        Config.ExitAtFormClose = exitAtClose;
        Form->Show();
        EXPECT_TRUE(Form->Showing());
        Form->close();
        EXPECT_FALSE(Form->isVisible());
        EXPECT_FALSE(Form->Showing());
        EXPECT_EQ(LoopEndedWithin(exitAtClose ? 10000 : 300), exitAtClose);
    }
}

} // namespace
