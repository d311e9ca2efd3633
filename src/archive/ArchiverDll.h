// The binding to one archiver library: its entry points, resolved on first
// use, and the process-wide holder each format keeps its binding in. A
// library that cannot be loaded raises ENoArchiverDLL, a missing mandatory
// entry point EEntryNotFound; a missing optional one answers 0.
#pragma once

#include "volnix-abi/ArchiverApi.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// The entry points of a library, in slot order.
enum class TDllEntry {
    Main,
    OpenArchive,
    CloseArchive,
    FindFirst,
    FindNext,
    ExtractMem,
    CheckArchive,
    SetOwnerWindowEx,
    KillOwnerWindowEx,
    GetWriteTimeEx,
    GetCreateTimeEx,
    GetAccessTimeEx,
    GetOriginalSizeEx,
    GetCompressedSizeEx,
    GetArchiveType,
    SetEnumMembersProc64,
    ClearEnumMembersProc64,
    GetSiteInfo,
    Count,
};
// The suffix after the prefix ("" for the main function).
const char* DllEntrySuffix(TDllEntry entry);
bool IsMandatoryDllEntry(TDllEntry entry);

// Libraries a binding found missing are looked for again only after this: a
// search reads whole folders, and a binding loads on every command. The
// catalogue calls it at each question, so a library installed during the run
// is found once a format is asked for again (or at the next start).
void ForgetMissingLibraries();
// Counts the calls above; a binding compares it with the count at its search.
uint64_t MissingLibrariesGeneration();

// The binding to one archiver library: its calls, with the entry record
// completed after each successful search.
class TCustomArchiverDll {
public:
    virtual ~TCustomArchiverDll() = default;
    TCustomArchiverDll(const TCustomArchiverDll&) = delete;
    TCustomArchiverDll& operator=(const TCustomArchiverDll&) = delete;

    virtual void Load() = 0;
    virtual void Unload();

    virtual int Command(HWND_ wnd, const std::string& cmdLine, char* output, uint32_t outputSize);
    virtual int WritingCommand(HWND_ wnd, const std::string& cmdLine, char* output,
                               uint32_t outputSize);
    virtual int CheckArchive(const std::string& path, int mode);
    virtual int CloseArchive(HARC arc);
    virtual int ExtractMem(HWND_ wnd, const std::string& cmdLine, unsigned char* buffer,
                           uint32_t bufferSize, int64_t* time, uint16_t* attribute,
                           uint32_t* written);
    virtual int FindFirst(HARC arc, const std::string& wildcard, TIndivisualInfo* info);
    virtual int FindNext(HARC arc, TIndivisualInfo* info);
    virtual int KillOwnerWindow(HWND_ wnd);
    virtual HARC OpenArchive(HWND_ wnd, const std::string& path, uint32_t mode);
    virtual int SetOwnerWindow(HWND_ wnd, void* callback);
    virtual int GetWriteTime(HARC arc, FILETIME_* time);
    virtual int GetCreateTime(HARC arc, FILETIME_* time);
    virtual int GetAccessTime(HARC arc, FILETIME_* time);
    virtual int GetOriginalSize(HARC arc, int64_t* size);
    virtual int GetCompressedSize(HARC arc, int64_t* size);
    virtual int GetArchiveType(const std::string& path);
    // The library keeps one member callback for the whole process: it stays
    // registered until each Set has had its Clear, so that extractions running
    // at once through one library do not unregister each other's. One
    // callback serves them all only because it routes by thread (ArchiveFile.h).
    virtual int SetEnumMembersProc(TArcEnumMembersCallback callback, uint32_t recordSize);
    virtual int ClearEnumMembersProc();
    // What the open archive says of itself as a site (ArchiverApi.h); 0 when
    // it says nothing or the library cannot tell.
    virtual int GetSiteInfo(HARC arc, int item, char* buffer, uint32_t size);

protected:
    TCustomArchiverDll() = default;
    // Loads the library unless it is loaded; raises when it cannot be.
    virtual void EnsureLoaded() = 0;
    // The entry point, resolved on first use; nullptr for a missing optional
    // one, EEntryNotFound for a missing mandatory one.
    virtual void* Entry(TDllEntry entry) = 0;
    // Fills the program's part of the record after a successful search.
    void CompleteRecord(HARC arc, TIndivisualInfo* info);

    // Entry points once looked up (found or not) and what was found.
    std::atomic<bool> FResolved[static_cast<int>(TDllEntry::Count)] = {};
    std::atomic<void*> FEntries[static_cast<int>(TDllEntry::Count)] = {};

private:
    // Held while the library registers or clears its callback; no other of
    // our locks is taken under it.
    std::mutex FEnumLock;
    int FEnumUsers = 0;
    int FEnumSetResult = 0;
};

class TArchiverDll : public TCustomArchiverDll {
public:
    TArchiverDll(std::string displayName, std::string prefix, std::string dllName);
    ~TArchiverDll() override;

    void Load() override;
    void Unload() override;

    const std::string& DisplayName() const { return FDisplayName; }
    const std::string& Prefix() const { return FPrefix; }
    const std::string& DllName() const { return FDllName; }
    void* Module() const { return FModule; }

protected:
    void EnsureLoaded() override { Load(); }
    void* Entry(TDllEntry entry) override;
    // An entry point outside the slot list, looked up under the prefix; the
    // slot caches it.
    void* OptionalEntry(std::atomic<void*>& slot, const std::string& suffix);

private:
    const std::string FDisplayName, FPrefix, FDllName;
    // Held over loading and unloading: taken under the holder's lock, and
    // the library search folders' lock and the library's own (its
    // teardown) are taken under it.
    std::mutex FLoadLock;
    std::atomic<void*> FModule = nullptr;
};

// One format's process-wide binding, created on first use and kept.
class TDllHolder {
public:
    using TFactory = std::function<std::unique_ptr<TCustomArchiverDll>()>;
    // Creates the binding when there is none and loads it at once; a load
    // failure propagates and the binding stays.
    void LoadDLL(const TFactory& factory);
    // Creates and loads through its own steps (the YZ1 fallback).
    void LoadDLLWith(const std::function<void(std::unique_ptr<TCustomArchiverDll>&)>& create);
    void FreeDLL();
    TCustomArchiverDll& Dll();

private:
    // Held over creating, loading and freeing the binding, so the binding's
    // load lock is taken under it.
    std::mutex FLock;
    std::unique_ptr<TCustomArchiverDll> FDll;
};

// The probe most formats share: opens the file in check mode and closes the
// handle again (a null one too when closeNullHandle); true when it opened.
bool OpensAsArchive(TCustomArchiverDll& dll, const std::string& fullPath, bool closeNullHandle);
