/*
 * Binds ZIP to up to three libraries at once. TZipDll loads UNZIP32.DLL, ZIP32J.DLL and
 * LMZIP32.DLL side by side and resolves each entry point from a fixed order of the loaded ones, so
 * listing, unpacking and packing can each come from a different library. TZip32 builds the
 * extraction command, escaping entry names with ZipEntryName, and refuses to build it when no
 * unpacking library is loaded. IsZipFile checks a file with the library before opening it as an
 * archive.
 */
#include "archive/ZIP32.h"

#include "platform/CodePage.h"
#include "platform/DynamicLibrary.h"
#include "platform/Paths.h"

#include <cstring>

namespace {

TDllHolder g_dll;

// Indexed by TModule: mUnzip32, mLmZip32 and mZip32j, in that order.
const char* const kModuleFiles[] = {TZip32::kLibrary, "LMZIP32.DLL", "ZIP32J.DLL"};

} // namespace

TZipDll::~TZipDll() {
    Unload();
}

void TZipDll::Load() {
    // When the generation has not changed since the last search, nothing is loaded again. Unload
    // resets FSearchedAt to kNotSearched, so the next Load searches anew.
    const uint64_t generation = MissingLibrariesGeneration();
    if (FSearchedAt == generation)
        return;
    std::lock_guard lock(FLoadLock);
    std::atomic<void*>* modules[] = {&FUnzip32, &FLmZip32, &FZip32j};
    // Only modules that are still null are loaded, so a library found earlier is kept and only a
    // missing one is looked for again.
    for (int i : {mUnzip32, mZip32j, mLmZip32})
        if (!*modules[i])
            *modules[i] = LoadLibrary(kModuleFiles[i]);
    FSearchedAt = generation;
}

void TZipDll::Unload() {
    std::lock_guard lock(FLoadLock);
    FSearchedAt = kNotSearched;
    TCustomArchiverDll::Unload();
    // exchange takes each handle and leaves null in one step.
    for (std::atomic<void*>* module : {&FUnzip32, &FLmZip32, &FZip32j})
        FreeLibrary(module->exchange(nullptr));
}

void* TZipDll::Lookup(const std::string& name, std::initializer_list<TModule> order,
                      bool mandatory) {
    const std::atomic<void*>* modules[] = {&FUnzip32, &FLmZip32, &FZip32j};
    for (TModule m : order) {
        void* module = *modules[m];
        if (!module)
            continue;
        std::string symbol = name;
        // LMZIP32.DLL spells the prefix "Unzip".
        if (m == mLmZip32 && symbol.size() > 2 && symbol[2] == 'Z')
            symbol[2] = 'z';
        if (void* found = GetProcAddress(module, symbol))
            return found;
    }
    if (mandatory)
        throw EEntryNotFound(name + " のエントリが DLL に見つかりませんでした。");
    return nullptr;
}

void* TZipDll::Entry(TDllEntry entry) {
    // Listing entries try LMZIP32.DLL first, unpacking entries try UNZIP32.DLL first, and the main
    // command never comes from ZIP32J.DLL.
    const auto kList = {mLmZip32, mZip32j, mUnzip32};
    const auto kUnpack = {mUnzip32, mLmZip32, mZip32j};
    switch (entry) {
    case TDllEntry::Main:
        return Lookup("UnZip", {mUnzip32, mLmZip32}, true);
    case TDllEntry::OpenArchive:
        return Lookup("UnZipOpenArchive", kList, true);
    case TDllEntry::CloseArchive:
        return Lookup("UnZipCloseArchive", kList, true);
    case TDllEntry::FindFirst:
        return Lookup("UnZipFindFirst", kList, true);
    case TDllEntry::FindNext:
        return Lookup("UnZipFindNext", kList, true);
    case TDllEntry::GetWriteTimeEx:
        // The time entries are optional: each gives nullptr when no loaded module has it.
        return Lookup("UnzipGetWriteTimeEx", kList, false);
    case TDllEntry::GetCreateTimeEx:
        return Lookup("UnZipGetCreateTimeEx", kList, false);
    case TDllEntry::GetAccessTimeEx:
        return Lookup("UnZipGetAccessTimeEx", kList, false);
    case TDllEntry::CheckArchive:
        return Lookup("UnZipCheckArchive", kUnpack, true);
    case TDllEntry::ExtractMem:
        return Lookup("UnZipExtractMem", kUnpack, true);
    case TDllEntry::SetOwnerWindowEx:
    case TDllEntry::KillOwnerWindowEx: {
        // Looked up once, in UNZIP32.DLL only.
        int index = static_cast<int>(entry);
        // FResolved and FEntries are indexed by the entry's enum value; later calls return the
        // cached address without looking again.
        if (!FResolved[index]) {
            FEntries[index] =
                Lookup(std::string("UnZip") + DllEntrySuffix(entry), {mUnzip32}, true);
            FResolved[index] = true;
        }
        return FEntries[index];
    }
    default:
        // Sizes, archive type and member enumeration are not used for ZIP.
        return nullptr;
    }
}

int TZipDll::Command(HWND_ wnd, const std::string& cmdLine, char* output, uint32_t outputSize) {
    // Loads any library that is still missing before the entry is looked up. Lookup throws
    // EEntryNotFound when neither unpacking library exports UnZip.
    EnsureLoaded();
    auto f = reinterpret_cast<TArcMain>(Entry(TDllEntry::Main));
    return f(wnd, cmdLine.c_str(), output, outputSize);
}

int TZipDll::WritingCommand(HWND_ wnd, const std::string& cmdLine, char* output,
                            uint32_t outputSize) {
    EnsureLoaded();
    // Packing commands come from ZIP32J.DLL first, then from LMZIP32.DLL.
    auto f = reinterpret_cast<TArcMain>(Lookup("Zip", {mZip32j, mLmZip32}, true));
    return f(wnd, cmdLine.c_str(), output, outputSize);
}

TZip32::TZip32() {
    LoadDLL();
}

void TZip32::LoadDLL() {
    g_dll.LoadDLL([] { return std::make_unique<TZipDll>(); });
}

void TZip32::FreeDLL() {
    g_dll.FreeDLL();
}

TCustomArchiverDll& TZip32::Dll() {
    return g_dll.Dll();
}

std::string ZipEntryName(const std::string& name) {
    std::string result;
    // Walks by character, not by byte: a multibyte character is copied whole, so none of its bytes
    // is taken as a backslash or a pattern sign. For example, -a\b*c? becomes [-]a/b[*]c[?].
    for (size_t i = 0; i < name.size();) {
        size_t length = CharLength(name, i);
        char c = name[i];
        if (length > 1)
            result.append(name, i, length);
        else if (i == 0 && c == '-')
            result += "[-]";
        else if (c == '\\')
            result += '/';
        else if (c == '[' || c == '*' || c == '?')
            result += std::string("[") + c + ']';
        else
            result += c;
        i += length;
    }
    return result;
}

void TZip32::ExtractCommand(HWND_, const std::string& archivePath, std::string& cmdLine,
                            bool useResponseFile, const TFileList& files, const std::string& folder,
                            const TArchiverOptions& o) {
    if (!static_cast<TZipDll&>(Dll()).CanUnpack())
        throw EArchiver("ZIP 形式書庫の解凍には UNZIP32.DLL または LMZIP32.DLL が必要です。");
    TCmdOpt cmd;
    cmd.NameTransform = ZipEntryName;
    // Each switch follows an option: -o when o.c is 1, --i when quiet or under an owner window,
    // and -j when o.x is 0.
    if (o.c == 1)
        cmd.Add("-o");
    if (o.n > 0 || HasOwnerWindow())
        cmd.Add("--i");
    if (o.x == 0)
        cmd.Add("-j");
    cmd.Add(o.UserOptions);
    AddArchiveAndFolder(cmd, archivePath, folder);
    AddFileList(cmd, o, useResponseFile, files);
    cmdLine = "-x" + cmd.CmdLine();
}

bool IsZipFolderEntry(const char (&attribute)[8]) {
    if (attribute[0] == 'A')
        return false;
    return std::string(attribute, strnlen(attribute, sizeof attribute)) != "---R-";
}

bool IsZipFile(const std::string& path) {
    try {
        TZip32::LoadDLL();
        TCustomArchiverDll& dll = g_dll.Dll();
        std::string fullPath = ExpandFileName(path);
        // The CheckArchive call comes first. Only a file it accepts, and that exists, is opened to
        // confirm.
        if (dll.CheckArchive(fullPath, 24) == 0 || !FileExists(fullPath))
            return false;
        return OpensAsArchive(dll, fullPath, false);
    } catch (...) {
        return false;
    }
}
