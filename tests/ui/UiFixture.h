// The program's objects as the program entry makes them, on Qt's offscreen
// platform, in a private runtime folder: settings, controller, server, actions
// and main window.
#pragma once

#include "../site/SiteTestSupport.h"
#include "app/SiaConfig.h"
#include "app/SiaLogic.h"
#include "http/SiaHttpServer.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/HttpClient.h"
#include "support/Ports.h"
#include "support/TempFolder.h"
#include "ui/SiaActionModule.h"
#include "ui/SiaMainForm.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace uitest {

// Handles events until the condition holds or two seconds have passed.
inline bool EventuallyTrue(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// A browser that appends each URL it is started with to a file.
struct TBrowserRecorder {
    explicit TBrowserRecorder(const std::string& folder)
        : Program(folder + "/browser.sh"), Record(folder + "/browsed.txt") {
        WriteFile(Program, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + Record + "'\n", 0755);
    }
    std::string Urls() const { return FileExists(Record) ? ReadFile(Record) : ""; }
    const std::string Program;
    const std::string Record;
};

// The objects, made as at start-up; the window is not created yet.
class ProgramObjects : public testing::Test {
protected:
    void SetUp() override {
        MainConfig = &Config;
        Logic = std::make_unique<TMainLogic>();
        MainLogic = Logic.get();
        Actions = std::make_unique<TActionDataModule>();
        ActionDataModule = Actions.get();
        Form = std::make_unique<TMainForm>();
        MainForm = Form.get();
    }
    void TearDown() override {
        Server.SetActive(false);
        MainForm = nullptr;
        Form.reset();
        ActionDataModule = nullptr;
        Actions.reset();
        MainLogic = nullptr;
        Logic.reset();
        MainConfig = nullptr;
    }

    TTempFolder Runtime;
    TEnvironmentScope RuntimeFolder{"XDG_RUNTIME_DIR", Runtime.Path()};
    // Where root's runs keep their settings; never the home folder's.
    TEnvironmentScope ConfigFolder{"XDG_CONFIG_HOME", Runtime.Path()};
    TMainConfig Config;
    std::unique_ptr<TMainLogic> Logic;
    THttpServerDataModule Server;
    std::unique_ptr<TActionDataModule> Actions;
    std::unique_ptr<TMainForm> Form;
};

// Created and started, with a recording browser and a free port.
class ProgramWindows : public ProgramObjects {
protected:
    void SetUp() override {
        ProgramObjects::SetUp();
        const TMainConfig wanted{FreePort(), Browser.Program, false, false,
                                 false,      false,           false, true};
        Form->AfterConstruction();
        Config = wanted; // whatever a settings file beside the tests says
        BeforeStart();
        Logic->Start(Server, {});
    }
    // What the program's start-up does to the controller before starting it.
    virtual void BeforeStart() {}

    std::string Archive(const std::string& name, const std::vector<std::string>& entries) {
        return sitetest::MakeArchive(Files.Path(), name, entries);
    }
    std::string Fixture(const std::string& name) const {
        return std::string(VOLNIX_FIXTURES) + "/" + name;
    }

    TTempFolder Files;
    TBrowserRecorder Browser{Files.Path()};
};

} // namespace uitest
