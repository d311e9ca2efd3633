/*
 * Drives TAR32.DLL for the tar family. TTar32, TTgz32 and TBZ232 share one binding and one
 * ExtractCommand, which calls the virtual AddCompression so that each subclass adds only its own
 * compression switch. TarFileType maps the library's archive type number to a member of the
 * family.
 */
#include "archive/TAR32.h"

namespace {
TDllHolder g_dll;
} // namespace

TTar32::TTar32() {
    LoadDLL();
}

void TTar32::LoadDLL() {
    g_dll.LoadDLL(
        [] { return std::make_unique<TArchiverDll>("tar/tgz/taz/bz2 形式書庫", "Tar", kLibrary); });
}

void TTar32::FreeDLL() {
    g_dll.FreeDLL();
}

TCustomArchiverDll& TTar32::Dll() {
    return g_dll.Dll();
}

void TTar32::ExtractCommand(HWND_, const std::string& archivePath, std::string& cmdLine,
                            bool useResponseFile, const TFileList& files, const std::string& folder,
                            const TArchiverOptions& o) {
    TCmdOpt cmd;
    cmd.QuoteAfterSwitch = true;
    // An o.a above zero gives AH, zero gives I, and a negative value gives neither.
    cmd.AddFlag("AH", o.a > 0);
    cmd.AddFlag("I", o.a == 0);
    // The dialog is switched off only when there is no owner window and o.n is positive.
    cmd.AddFlag("-display-dialog=0", !HasOwnerWindow() && o.n > 0);
    cmd.AddFlag("g", o.o > 0);
    cmd.AddInt("-check-all-path=", o.p);
    cmd.AddInt("-use-directory=", o.x);
    AddCompression(cmd, o);
    cmd.Add(o.UserOptions);
    cmd.AddQuoted("f", archivePath);
    cmd.AddPath("o", folder);
    AddFileList(cmd, o, useResponseFile, files);
    cmdLine = "x" + cmd.CmdLine();
}

void TTgz32::AddCompression(TCmdOpt& cmd, const TArchiverOptions& o) const {
    // A positive o.jm is passed as the level after z; otherwise the bare -z switch is added.
    // TBZ232 does the same with B.
    if (o.jm > 0)
        cmd.AddInt("z", o.jm);
    else
        cmd.Add("-z");
}

void TBZ232::AddCompression(TCmdOpt& cmd, const TArchiverOptions& o) const {
    if (o.jm > 0)
        cmd.AddInt("B", o.jm);
    else
        cmd.Add("-B");
}

TArchiverType TarFileType(const std::string& path) {
    try {
        TTar32::LoadDLL();
        // Codes 2 to 5 all count as atTgz and 6 to 7 as atBZ2. Any other code, or any exception,
        // gives atNone.
        switch (g_dll.Dll().GetArchiveType(path)) {
        case 1:
            return atTar;
        case 2:
        case 3:
        case 4:
        case 5:
            return atTgz;
        case 6:
        case 7:
            return atBZ2;
        default:
            return atNone;
        }
    } catch (...) {
        return atNone;
    }
}
