/*
 * Keeps the CHM library's binding in one process-wide holder, builds its single unpack command,
 * and probes a file by opening it.
 */
#include "archive/CHM32.h"

#include "platform/Paths.h"

namespace {
TDllHolder g_dll;
} // namespace

TChm32::TChm32() {
    LoadDLL();
}

void TChm32::LoadDLL() {
    g_dll.LoadDLL([] { return std::make_unique<TArchiverDll>("CHM 形式ヘルプ", "Chm", kLibrary); });
}

void TChm32::FreeDLL() {
    g_dll.FreeDLL();
}

TCustomArchiverDll& TChm32::Dll() {
    return g_dll.Dll();
}

void TChm32::ExtractCommand(HWND_, const std::string& archivePath, std::string& cmdLine,
                            bool useResponseFile, const TFileList& files, const std::string& folder,
                            const TArchiverOptions& o) {
    TCmdOpt cmd;
    // Besides UserOptions, this is the only switch taken from the options: a c of -1 or 0 gives
    // -n, and a positive c gives -o.
    cmd.Add(o.c <= 0 ? "-n" : "-o");
    cmd.Add(o.UserOptions);
    AddArchiveAndFolder(cmd, archivePath, folder);
    AddFileList(cmd, o, useResponseFile, files);
    cmdLine = "x" + cmd.CmdLine();
}

bool IsChmFile(const std::string& path) {
    try {
        TChm32::LoadDLL();
        std::string fullPath = ExpandFileName(path);
        // A missing file answers false before the library is loaded into the question.
        if (!FileExists(fullPath))
            return false;
        return OpensAsArchive(g_dll.Dll(), fullPath, true);
    } catch (...) {
        // Any exception, a load failure included, answers false, so the probe never raises.
        return false;
    }
}
