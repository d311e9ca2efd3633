// ZIP archives through up to three libraries: UNZIP32.DLL or LMZIP32.DLL
// unpack, ZIP32J.DLL or LMZIP32.DLL pack, and any of them lists.
#pragma once

#include "archive/Archiver.h"

class TZipDll : public TCustomArchiverDll {
public:
    ~TZipDll() override;

    // Loads each library that is not loaded yet, looking for a missing one
    // again only once missing libraries were forgotten; never fails.
    void Load() override;
    void Unload() override;
    int Command(HWND_ wnd, const std::string& cmdLine, char* output, uint32_t outputSize) override;
    int WritingCommand(HWND_ wnd, const std::string& cmdLine, char* output,
                       uint32_t outputSize) override;

    // An unpacking library (UNZIP32.DLL or LMZIP32.DLL) is loaded.
    bool CanUnpack() const { return FUnzip32 || FLmZip32; }

protected:
    void EnsureLoaded() override { Load(); }
    void* Entry(TDllEntry entry) override;

private:
    enum TModule { mUnzip32, mLmZip32, mZip32j };
    // The first loaded module of the order that exports name; EEntryNotFound
    // when none does and mandatory.
    void* Lookup(const std::string& name, std::initializer_list<TModule> order, bool mandatory);

    // As TArchiverDll's load lock, for the three modules at once.
    std::mutex FLoadLock;
    std::atomic<void*> FUnzip32 = nullptr, FLmZip32 = nullptr, FZip32j = nullptr;
    // MissingLibrariesGeneration at the last search; none after an unload.
    static constexpr uint64_t kNotSearched = UINT64_MAX;
    std::atomic<uint64_t> FSearchedAt = kNotSearched;
};

class TZip32 : public TArchiver {
public:
    TZip32();
    // The library file the binding loads first.
    static constexpr char kLibrary[] = "UNZIP32.DLL";

    static void LoadDLL();
    static void FreeDLL();
    TCustomArchiverDll& Dll() override;
    void ExtractCommand(HWND_ wnd, const std::string& archivePath, std::string& cmdLine,
                        bool useResponseFile, const TFileList& files, const std::string& folder,
                        const TArchiverOptions& options) override;
};

// An entry name as the unpacking library's pattern matching wants it: every
// character that would act as a pattern ('*', '?', '[', a leading '-') in a
// set of its own, so that the name matches only itself.
std::string ZipEntryName(const std::string& name);

bool IsZipFile(const std::string& path);
// Every entry but a file (attribute text starting with 'A') or a read-only
// one ("---R-") is a folder entry.
bool IsZipFolderEntry(const char (&attribute)[8]);
