// The program entry: start-up, the message loop and shut-down, each object
// created in its fixed order and destroyed in the reverse one.
#include "app/SiaConfig.h"
#include "app/SiaLogic.h"
#include "app/SiaUnique.h"
#include "http/SiaHttpServer.h"
#include "platform/CodePage.h"
#include "platform/TerminationSignals.h"
#include "ui/SiaActionModule.h"
#include "ui/SiaDesktop.h"
#include "ui/SiaDialogs.h"
#include "ui/SiaDummyMainForm.h"
#include "ui/SiaMainForm.h"

#include <QApplication>

#include <malloc.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The windows and modules, created in this order and destroyed backwards;
// the main window writes the settings file as it goes.
class TForms {
public:
    TForms() {
        FDummy = std::make_unique<TDummyMainForm>();
        DummyMainForm = FDummy.get();
        FHttpServer = std::make_unique<THttpServerDataModule>();
        FActions = std::make_unique<TActionDataModule>();
        ActionDataModule = FActions.get();
        FMain = std::make_unique<TMainForm>();
        MainForm = FMain.get();
        FMain->AfterConstruction();
    }
    ~TForms() {
        // No request may reach the window or the site archives once they go.
        FHttpServer->SetActive(false);
        if (FMain) {
            FMain->BeforeDestruction();
            MainForm = nullptr;
            MainLogic->Window = nullptr;
            FMain.reset();
        }
        ActionDataModule = nullptr;
        FActions.reset();
        FHttpServer.reset();
        DummyMainForm = nullptr;
        FDummy.reset();
    }
    THttpServerDataModule& HttpServer() { return *FHttpServer; }

private:
    std::unique_ptr<TDummyMainForm> FDummy;
    std::unique_ptr<THttpServerDataModule> FHttpServer;
    std::unique_ptr<TActionDataModule> FActions;
    std::unique_ptr<TMainForm> FMain;
};

// glibc gives each thread that allocates an arena of its own (up to eight per
// core) and keeps what is freed in each: decoded entries, freed by whichever
// thread evicts them, would take their room once in every arena the workers
// used. One arena holds them once; its lock is short beside a request's
// decoding and disk writes (bench/memory_bench.py compares 1, 2 and 16).
// Blocks of 256 KiB and more (dictionaries, large entries) are mapped on
// their own and go back to the system when freed: glibc would otherwise raise
// that threshold to the largest block freed, and later dictionaries would
// stay in the heap. A setting in the environment is the user's choice and
// stays.
void BoundAllocator() {
    if (!getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 1);
    if (!getenv("MALLOC_MMAP_THRESHOLD_"))
        mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

} // namespace

int main(int argc, char** argv) {
    BoundAllocator();
    InitSystemCodePageFromLocale();
    const std::vector<std::string> params(argv + 1, argv + argc);

    auto config = std::make_unique<TMainConfig>();
    MainConfig = config.get();

    auto lock = CheckInstance(params);
    if (!lock)
        return 0;
    // A signal from here on waits in its pipe until the message loop runs, so
    // even an early one ends the run through the shut-down sequence.
    InstallTerminationSignals();

    // Only a run that holds the lock may clear what a killed run left in the
    // working folder; without a usable lock another run may be serving it.
    auto logic = std::make_unique<TMainLogic>(lock->Held());
    MainLogic = logic.get();
    MainLogic->EnableSearch({});
    {
        ChooseQtPlatform();
        // Qt sees no parameters: every one of them is an archive path.
        int qtArgc = 1;
        QApplication app(qtArgc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        QuietenOffscreenPlatform();
        LoadQtTranslation(app);
        ChooseIconTheme();
        WatchTerminationSignals();

        TForms forms;
        MainLogic->Start(forms.HttpServer(), params);
        QApplication::exec();
    }
    MainLogic = nullptr;
    logic.reset();
    lock.reset();
    MainConfig = nullptr;
    config.reset();
    return 0;
}
