/*
 * Gives 7z archives to 7-zip32.dll through one shared binding. It builds the extraction command
 * from the overwrite mode, the switches, the exclusions, the output folder, the user options, the
 * quoted archive and the files, behind the verb e or x.
 */
#include "archive/SZIP32.h"

namespace {
TDllHolder g_dll;
} // namespace

TSevenZip32::TSevenZip32() {
    LoadDLL();
}

void TSevenZip32::LoadDLL() {
    g_dll.LoadDLL(
        [] { return std::make_unique<TArchiverDll>("7z 形式書庫", "SevenZip", kLibrary); });
}

void TSevenZip32::FreeDLL() {
    g_dll.FreeDLL();
}

TCustomArchiverDll& TSevenZip32::Dll() {
    return g_dll.Dll();
}

void TSevenZip32::ExtractCommand(HWND_, const std::string& archivePath, std::string& cmdLine,
                                 bool useResponseFile, const TFileList& files,
                                 const std::string& folder, const TArchiverOptions& o) {
    TCmdOpt cmd;
    // The first case that holds picks the overwrite switch: an o.m of 2 wins over o.jn, which wins
    // over o.c. When none holds, no -ao switch is added.
    if (o.m == 2)
        cmd.Add("-aou");
    else if (o.jn > 0)
        cmd.Add("-aos");
    else if (o.c > 0)
        cmd.Add("-aoa");
    cmd.Add("-ms=off");
    cmd.AddFlag("hide", o.n > 0);
    // An o.r of 0 gives r-, 2 or more gives r, and 1 gives neither.
    cmd.AddFlag("r-", o.r == 0);
    cmd.AddFlag("r", o.r > 1);
    cmd.AddPath("w", o.w);
    cmd.AddFlag("y", o.y > 0);
    // Each line of o.jx becomes its own x! exclusion.
    for (const std::string& line : o.jx)
        cmd.AddFile("x!", line);
    cmd.AddPath("o", folder);
    cmd.Add(o.UserOptions);
    cmd.AddQuoted("", archivePath);
    AddFileList(cmd, o, useResponseFile, files);
    cmdLine = (o.x == 0 ? "e" : "x") + cmd.CmdLine();
}
