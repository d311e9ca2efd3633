/*
 * Keeps the BGA library's binding in one process-wide holder, turns the shared options into its
 * extract command, and probes whether the library opens a file.
 */
#include "archive/BGA32.h"

#include "platform/Paths.h"

namespace {
// One binding shared by every TBGA32 and by IsBgaFile, created on the first LoadDLL.
TDllHolder g_dll;
} // namespace

TBGA32::TBGA32() {
    LoadDLL();
}

void TBGA32::LoadDLL() {
    g_dll.LoadDLL([] { return std::make_unique<TArchiverDll>("BGA 形式書庫", "Bga", kLibrary); });
}

void TBGA32::FreeDLL() {
    g_dll.FreeDLL();
}

TCustomArchiverDll& TBGA32::Dll() {
    return g_dll.Dll();
}

void TBGA32::ExtractCommand(HWND_, const std::string& archivePath, std::string& cmdLine,
                            bool useResponseFile, const TFileList& files, const std::string& folder,
                            const TArchiverOptions& o) {
    TCmdOpt cmd;
    cmd.AddFlag("a", o.a > 0);
    // Exactly one of -n and -o is written: a c of -1 or 0 gives -n, any positive c gives -o.
    cmd.Add(o.c <= 0 ? "-n" : "-o");
    cmd.AddFlag("i", o.n > 0 || HasOwnerWindow());
    cmd.AddFlag("r", o.r > 0);
    cmd.AddFlag("j", o.x <= 0);
    cmd.AddInt("l", o.jm);
    cmd.Add(o.UserOptions);
    AddArchiveAndFolder(cmd, archivePath, folder);
    AddFileList(cmd, o, useResponseFile, files);
    cmdLine = "x" + cmd.CmdLine();
}

bool IsBgaFile(const std::string& path) {
    try {
        TBGA32::LoadDLL();
        std::string fullPath = ExpandFileName(path);
        if (!FileExists(fullPath))
            return false;
        // A missing file answers false before the library is asked, and any exception answers
        // false too.
        return OpensAsArchive(g_dll.Dll(), fullPath, true);
    } catch (...) {
        return false;
    }
}
