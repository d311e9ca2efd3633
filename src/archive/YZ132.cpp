/*
 * Binds YZ1 archives to YYZ32.DLL, falling back to YZ1.DLL, through one shared holder. TYZ1Dll
 * remembers the owner window given to OpenArchive, so that a later FindFirst on an encrypted
 * archive can show the library's password dialog over it, set the password and search again. TYZ1
 * builds the extraction command, and IsYz1File asks the library whether an existing file opens as
 * an archive.
 */
#include "archive/YZ132.h"

#include "platform/Paths.h"

namespace {

TDllHolder g_dll;

constexpr int kPasswordSize = 256;
constexpr int kMaxSearches = 4;

} // namespace

HARC TYZ1Dll::OpenArchive(HWND_ wnd, const std::string& path, uint32_t mode) {
    // Kept for FindFirst's password dialog; each open replaces it.
    FOwnerWindow = wnd;
    return TArchiverDll::OpenArchive(wnd, path, mode);
}

int TYZ1Dll::FindFirst(HARC arc, const std::string& wildcard, TIndivisualInfo* info) {
    int result = 0;
    for (int search = 1; search <= kMaxSearches; ++search) {
        result = TArchiverDll::FindFirst(arc, wildcard, info);
        if (result != ERROR_PASSWORD_FILE || search == kMaxSearches)
            break;
        char password[kPasswordSize] = {};
        auto dialog =
            reinterpret_cast<TArcPasswordDialog>(OptionalEntry(FPasswordDialog, "PasswordDialog"));
        // A missing dialog entry or a negative return ends the loop, and the password error itself
        // is returned.
        if (!dialog || dialog(FOwnerWindow, password, kPasswordSize) < 0)
            break;
        // Terminated even when the dialog filled the whole buffer.
        password[kPasswordSize - 1] = '\0';
        auto setPassword = reinterpret_cast<TArcSetDefaultPassword>(
            OptionalEntry(FSetDefaultPassword, "SetDefaultPassword"));
        if (!setPassword)
            break;
        setPassword(arc, password);
    }
    return result;
}

void TYZ1Dll::Unload() {
    // Both entries point into the library being freed, so they are cleared before it is unloaded.
    FPasswordDialog = nullptr;
    FSetDefaultPassword = nullptr;
    TArchiverDll::Unload();
}

TYZ1::TYZ1() {
    LoadDLL();
}

void TYZ1::LoadDLL() {
    g_dll.LoadDLLWith([](std::unique_ptr<TCustomArchiverDll>& dll) {
        // A file that fails to load is dropped and the next one is tried; EArchiver is thrown only
        // when both fail.
        for (const char* file : {kLibrary, "YZ1.DLL"}) {
            dll = std::make_unique<TYZ1Dll>("YZ1 形式書庫", "Yz1", file);
            try {
                dll->Load();
                return;
            } catch (const EArchiver&) {
                dll.reset();
            }
        }
        throw EArchiver("Yz1 形式書庫を扱うには YYZ32.DLL か YZ1.DLL が必要です。");
    });
}

void TYZ1::FreeDLL() {
    g_dll.FreeDLL();
}

TCustomArchiverDll& TYZ1::Dll() {
    return g_dll.Dll();
}

void TYZ1::ExtractCommand(HWND_, const std::string& archivePath, std::string& cmdLine,
                          bool useResponseFile, const TFileList& files, const std::string& folder,
                          const TArchiverOptions& o) {
    // o.m maps to y: 0 and 2 give 2, 1 gives 1, 9 gives 0, and any other value gives -1. When y is
    // 2, c is forced to 2 whatever o.c holds.
    int mode;
    switch (o.m) {
    case 0:
        mode = 2;
        break;
    case 1:
        mode = 1;
        break;
    case 2:
        mode = 2;
        break;
    case 9:
        mode = 0;
        break;
    default:
        mode = -1;
        break;
    }
    TCmdOpt cmd;
    cmd.Add("-+");
    cmd.AddInt("c", mode == 2 ? 2 : o.c);
    cmd.AddInt("y", mode);
    cmd.AddFlag("i", o.n > 0 || HasOwnerWindow());
    cmd.AddInt("z", o.p);
    cmd.AddInt("x", o.x);
    cmd.Add(o.UserOptions);
    AddArchiveAndFolder(cmd, archivePath, folder);
    AddFileList(cmd, o, useResponseFile, files);
    cmdLine = "x" + cmd.CmdLine();
}

bool IsYz1File(const std::string& path) {
    try {
        TYZ1::LoadDLL();
        std::string fullPath = ExpandFileName(path);
        // A path that does not exist is rejected before the library is asked to open it.
        if (!FileExists(fullPath))
            return false;
        return OpensAsArchive(g_dll.Dll(), fullPath, true);
    } catch (...) {
        return false;
    }
}
