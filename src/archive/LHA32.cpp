/*
 * Keeps the LHA library's binding in one process-wide holder and writes every switch of
 * TArchiverOptions into one command line, in a fixed order. LhaCommand checks its required
 * switches first, so an unset jse or jso raises EAssertionFailed before any text is built. A
 * numeric switch is written as its name and value unless negative, and a string switch is quoted
 * unless NulString. IsLhaFile asks the library to check the file before it tries opening it.
 */
#include "archive/LHA32.h"

#include "platform/Paths.h"

#include <initializer_list>
#include <utility>

namespace {

TDllHolder g_dll;

// Writes the pairs in the order given, dropping negative values: {{"a", 1}, {"c", -1}} adds only "
// -a1".
void AddInts(TCmdOpt& cmd, std::initializer_list<std::pair<const char*, int>> switches) {
    for (const auto& [name, value] : switches)
        cmd.AddInt(name, value);
}

} // namespace

TLha32::TLha32() {
    LoadDLL();
}

void TLha32::LoadDLL() {
    g_dll.LoadDLL([] { return std::make_unique<TArchiverDll>("LHA 形式書庫", "Unlha", kLibrary); });
}

void TLha32::FreeDLL() {
    g_dll.FreeDLL();
}

TCustomArchiverDll& TLha32::Dll() {
    return g_dll.Dll();
}

void TLha32::ExtractCommand(HWND_, const std::string& archivePath, std::string& cmdLine,
                            bool useResponseFile, const TFileList& files, const std::string& folder,
                            const TArchiverOptions& options) {
    cmdLine = LhaCommand("x", archivePath, useResponseFile, files, folder, options);
}

std::string TLha32::LhaCommand(const std::string& verb, const std::string& archivePath,
                               bool useResponseFile, const TFileList& files,
                               const std::string& folder, const TArchiverOptions& o) const {
    // jse is demanded only for verb x, and jso for every verb; SetEntryExtractionOptions sets both
    // to 1.
    if (verb == "x" && o.jse == -1)
        throw EAssertionFailed("jse オプションが設定されていません。");
    if (o.jso == -1)
        throw EAssertionFailed("jso オプションが設定されていません。");
    TCmdOpt cmd;
    cmd.Add("-+");
    // An owner window forces n to 1 whatever the options hold. Otherwise n is written as given,
    // and left out when -1.
    AddInts(cmd, {{"a", o.a},
                  {"c", o.c},
                  {"e", o.e},
                  {"f", o.f},
                  {"h", o.h},
                  {"i", o.i},
                  {"l", o.l},
                  {"m", o.m},
                  {"n", HasOwnerWindow() ? 1 : o.n},
                  {"o", o.o},
                  {"p", o.p},
                  {"r", o.r},
                  {"s", o.s},
                  {"t", o.t},
                  {"u", o.u}});
    cmd.AddPath("w", o.w);
    AddInts(cmd, {{"x", o.x},
                  {"y", o.y},
                  {"z", o.z},
                  {"jc", o.jc},
                  {"jd", o.jd},
                  {"je", o.je},
                  {"jf", o.jf},
                  {"jh", o.jh},
                  {"ji", o.ji},
                  {"jm", o.jm},
                  {"jn", o.jn}});
    // With QuoteAfterSwitch false, jo = "abc" adds " \"-joabc\"", and a NulString jo adds nothing.
    cmd.AddQuoted("jo", o.jo);
    cmd.AddQuoted("job", o.job);
    AddInts(cmd, {{"jp", o.jp},
                  {"jr", o.jr},
                  {"jsb", o.jsb},
                  {"jsc", o.jsc},
                  {"jsd", o.jsd},
                  {"jse", o.jse},
                  {"jsf", o.jsf},
                  {"jsl", o.jsl},
                  {"jso", o.jso},
                  {"jss", o.jss},
                  {"jst", o.jst},
                  {"jsv", o.jsv},
                  {"jsz", o.jsz},
                  {"jw", o.jw}});
    for (const std::string& line : o.jx)
        cmd.AddFile("jx", line);
    AddInts(cmd, {{"jyc", o.jyc}, {"jyd", o.jyd}, {"jyk", o.jyk}, {"jyn", o.jyn}, {"jyo", o.jyo}});
    cmd.AddQuoted("jz", o.jz);
    AddInts(cmd, {{"ga", o.ga},
                  {"gd", o.gd},
                  {"ge", o.ge},
                  {"gf", o.gf},
                  {"gj", o.gj},
                  {"gm", o.gm},
                  {"gn", o.gn},
                  {"go", o.go},
                  {"gp", o.gp}});
    cmd.AddQuoted("gr", o.gr);
    AddInts(cmd, {{"gs", o.gs}, {"gu", o.gu}, {"gw", o.gw}, {"gya", o.gya}, {"gyc", o.gyc}});
    cmd.AddQuoted("gyd", o.gyd);
    cmd.AddQuoted("gye", o.gye);
    AddInts(cmd, {{"gyo", o.gyo}, {"gyq", o.gyq}, {"gys", o.gys}});
    cmd.AddQuoted("gyt", o.gyt);
    cmd.AddQuoted("gyw", o.gyw);
    cmd.AddInt("gyx", o.gyx);
    // UserOptions is appended raw after all switches, so an empty one still adds a lone space.
    cmd.Add(o.UserOptions);
    AddArchiveAndFolder(cmd, archivePath, folder);
    AddFileList(cmd, o, useResponseFile, files);
    // For example, verb x with only c, n, jse and jso set to 1 and no owner window begins "x -+
    // -c1 -n1 -jse1 -jso1". After that come the archive, the folder and the names.
    return verb + cmd.CmdLine();
}

bool IsLhaFolderEntry(const char (&attribute)[8]) {
    return attribute[0] == '-';
}

bool IsLhaFile(const std::string& path) {
    try {
        TLha32::LoadDLL();
        TCustomArchiverDll& dll = g_dll.Dll();
        std::string fullPath = ExpandFileName(path);
        // A 0 from CheckArchive in mode 16 rejects the file before any open. Any other answer goes
        // on to the open probe.
        if (dll.CheckArchive(fullPath, 16) == 0)
            return false;
        return OpensAsArchive(dll, fullPath, true);
    } catch (...) {
        return false;
    }
}
