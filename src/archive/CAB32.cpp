/*
 * Keeps the CAB library's binding in one process-wide holder, turns the shared options into its
 * extract command, and probes a file by opening it.
 */
#include "archive/CAB32.h"

#include "platform/Paths.h"

namespace {
TDllHolder g_dll;
} // namespace

TCab32::TCab32() {
    LoadDLL();
}

void TCab32::LoadDLL() {
    g_dll.LoadDLL([] { return std::make_unique<TArchiverDll>("CAB 形式書庫", "Cab", kLibrary); });
}

void TCab32::FreeDLL() {
    g_dll.FreeDLL();
}

TCustomArchiverDll& TCab32::Dll() {
    return g_dll.Dll();
}

void TCab32::ExtractCommand(HWND_, const std::string& archivePath, std::string& cmdLine,
                            bool useResponseFile, const TFileList& files, const std::string& folder,
                            const TArchiverOptions& o) {
    TCmdOpt cmd;
    // Only c == 1 adds -o, so c = 2 adds nothing here.
    cmd.AddFlag("o", o.c == 1);
    cmd.AddFlag("i", o.n > 0 || HasOwnerWindow());
    cmd.AddFlag("r", o.r > 0);
    cmd.AddPath("h", o.w);
    // Only x == 0 adds -j, so an unset x (-1) leaves it out.
    cmd.AddFlag("j", o.x == 0);
    cmd.AddFlag("q", o.ji > 0);
    cmd.Add(o.UserOptions);
    AddArchiveAndFolder(cmd, ExpandFileName(archivePath), folder);
    AddFileList(cmd, o, useResponseFile, files);
    cmdLine = "-x" + cmd.CmdLine();
}

bool IsCabFile(const std::string& path) {
    try {
        TCab32::LoadDLL();
        // There is no existence check: a missing path goes to the library as it is, and any
        // exception answers false.
        return OpensAsArchive(g_dll.Dll(), ExpandFileName(path), true);
    } catch (...) {
        return false;
    }
}
