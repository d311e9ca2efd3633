/*
 * Gives RAR archives to the unrar library through one binding shared by every TRar32. Constructing
 * one loads the library, ExtractCommand builds the extraction command line, and IsRarFile asks the
 * library whether a file opens as an archive.
 */
#include "archive/RAR32.h"

#include "platform/Paths.h"

#include <string>

namespace {
TDllHolder g_dll;
} // namespace

TRar32::TRar32() {
    LoadDLL();
}

void TRar32::LoadDLL() {
    g_dll.LoadDLL([] { return std::make_unique<TArchiverDll>("RAR 形式書庫", "Unrar", kLibrary); });
}

void TRar32::FreeDLL() {
    g_dll.FreeDLL();
}

TCustomArchiverDll& TRar32::Dll() {
    return g_dll.Dll();
}

void TRar32::ExtractCommand(HWND_, const std::string& archivePath, std::string& cmdLine,
                            bool useResponseFile, const TFileList& files, const std::string& folder,
                            const TArchiverOptions& o) {
    TCmdOpt cmd;
    // Each switch follows one option value: u when o.c is zero or less, y when o.m is positive,
    // and s when o.p is positive.
    cmd.AddFlag("u", o.c <= 0);
    cmd.AddFlag("y", o.m > 0);
    cmd.AddFlag("s", o.p > 0);
    cmd.Add(o.UserOptions);
    AddArchiveAndFolder(cmd, archivePath, folder);
    AddFileList(cmd, o, useResponseFile, files);
    cmdLine = (o.x == 0 ? "-e" : "-x") + cmd.CmdLine();
}

bool IsRarFolderEntry(const char (&attribute)[8]) {
    return attribute[0] == 'd';
}

bool IsRarFile(const std::string& path) {
    try {
        TRar32::LoadDLL();
        return OpensAsArchive(g_dll.Dll(), ExpandFileName(path), true);
    } catch (...) {
        return false;
    }
}
