// Format-neutral access to an archive file through the archiver libraries:
// the archive file, the archiver of one format, the options of an operation,
// the command-line builder and the binding to one library.
#pragma once

#include "archive/ArchiverApi.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

enum TArchiverType {
    atLha,
    atZip,
    atCab,
    atArj,
    atTar,
    atTgz,
    atBZ2,
    atRar,
    atBga,
    atYz1,
    atGCA,
    atBel,
    at7z,
    atNone,
    atAutoDetect,
};

enum TPackFilter { pfArchiver, pfComponent };
enum TResFileUse { ruOnPack, ruOnUnpack, ruOnRemoveItem, ruOnUpdate };
using TResFileUsage = std::set<TResFileUse>;

// The names of an operation; empty names are dropped where they are used.
using TFileList = std::vector<std::string>;

// A string option that is not given holds this one-character text.
inline const std::string NulString(1, '\0');

class EArchiver : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class ENoArchiverDLL : public EArchiver {
public:
    using EArchiver::EArchiver;
};
class EEntryNotFound : public EArchiver {
public:
    using EArchiver::EArchiver;
};
class ESfxNoRequiredFile : public EArchiver {
public:
    ESfxNoRequiredFile(const std::string& sourceFormat, const std::string& sfxKind,
                       const std::string& requiredFile);
    const std::string SourceFormat, SfxKind, RequiredFile;
};
// A broken precondition of a command builder; the library is not called.
class EAssertionFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Switch values of an operation, named after the LHA switches: -1 (or
// NulString for the string switches) means "not given".
class TArchiverOptions {
public:
    TArchiverOptions() { Reset(); }
    void Assign(const TArchiverOptions& source) { *this = source; }
    // Back to the creation values, except IncludeExtraStreams and StreamSeparator.
    void Reset();

    int8_t a, c, e, f, h, i, l, m, n, o, p, r, s, t, u;
    std::string w;
    int8_t x, y, z;
    int8_t jc, jd, je, jf, jh, ji, jm, jn;
    std::string jo, job;
    int8_t jp, jr, jsb, jsc, jsd, jse, jsf, jsl, jso, jss, jst, jsv, jsz, jw;
    std::vector<std::string> jx;
    int8_t jyc, jyd, jyk, jyn, jyo;
    std::string jz;
    int8_t ga, gd, ge, gf, gj, gm, gn, go, gp;
    std::string gr;
    int8_t gs, gu, gw, gya, gyc;
    std::string gyd, gye;
    int8_t gyo, gyq, gys;
    std::string gyt, gyw;
    int8_t gyx;
    std::string UserOptions;
    std::string UserFileList;
    TPackFilter PackFilter;
    std::string ResFileName;
    TResFileUsage ResFileUsage;
    bool IncludeExtraStreams = true;
    std::string StreamSeparator = ";#";
};

// Builds one command line; every item is appended as a space and the item.
class TCmdOpt {
public:
    using TNameTransform = std::function<std::string(const std::string&)>;

    const std::string& CmdLine() const { return FCmdLine; }

    void Add(const std::string& token);
    // The value in double quotes, a quote inside it doubled.
    void AddQuoted(const std::string& switchName, const std::string& text);
    void AddPath(const std::string& switchName, const std::string& folder);
    void AddInt(const std::string& switchName, int value);
    void AddFlag(const std::string& switchName, bool on);
    void AddFile(const std::string& switchName, const std::string& fileName);
    int AddFiles(const std::string& switchName, const TFileList& files);
    // Writes the names to the response file (replacing it) and adds "@path".
    int AddResponseFile(const TFileList& files, const std::string& responseFile);

    bool QuoteAfterSwitch = false;
    TNameTransform NameTransform;

private:
    std::string FCmdLine;
};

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
    Count,
};
// The suffix after the prefix ("" for the main function).
const char* DllEntrySuffix(TDllEntry entry);
bool IsMandatoryDllEntry(TDllEntry entry);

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
    // at once through one library do not unregister each other's.
    virtual int SetEnumMembersProc(TArcEnumMembersCallback callback, uint32_t recordSize);
    virtual int ClearEnumMembersProc();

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
    std::mutex FLock;
    std::unique_ptr<TCustomArchiverDll> FDll;
};

// The archiver of one format. Writing operations raise the format's
// "not supported" errors unless the format builds their command.
class TArchiver {
public:
    virtual ~TArchiver() = default;
    TArchiver(const TArchiver&) = delete;
    TArchiver& operator=(const TArchiver&) = delete;

    virtual TCustomArchiverDll& Dll() = 0;

    virtual HARC OpenArchive(HWND_ wnd, const std::string& archivePath, uint32_t mode);
    virtual int FindFirst(HARC arc, const std::string& wildcard, TIndivisualInfo& info);
    virtual int FindNext(HARC arc, TIndivisualInfo& info);
    virtual int CloseArchive(HARC arc);
    virtual void EnumMemberHook(const TEnumMemberInfo64& info, const TArchiverOptions& options,
                                bool& abort);
    virtual int Extract(HWND_ wnd, const std::string& archivePath, std::vector<char>& output,
                        std::string& cmdLine, bool useResponseFile, const TFileList& files,
                        const std::string& folder, const TArchiverOptions& options);
    virtual int Add(HWND_ wnd, const std::string& archivePath, std::vector<char>& output,
                    std::string& cmdLine, bool useResponseFile, const TFileList& files,
                    const std::string& folder, const TArchiverOptions& options);
    virtual int Delete(HWND_ wnd, const std::string& archivePath, std::vector<char>& output,
                       std::string& cmdLine, bool useResponseFile, const TFileList& files,
                       const TArchiverOptions& options);
    virtual int Update(HWND_ wnd, const std::string& archivePath, std::vector<char>& output,
                       std::string& cmdLine, bool useResponseFile, const TFileList& files,
                       const std::string& folder, const TArchiverOptions& options);
    virtual int MakeSfx(HWND_ wnd, const std::string& archivePath, std::vector<char>& output,
                        std::string& cmdLine, const std::string& folder,
                        const TArchiverOptions& options);
    virtual int ExtractToMemory(HWND_ wnd, const std::string& archivePath, std::string& cmdLine,
                                const std::string& entryName, const TArchiverOptions& options,
                                unsigned char* buffer, uint32_t bufferSize, int64_t* time,
                                uint16_t* attribute, uint32_t* written);
    virtual int CheckArchive(const std::string& archivePath, int mode, int flags);

    virtual void ExtractCommand(HWND_ wnd, const std::string& archivePath, std::string& cmdLine,
                                bool useResponseFile, const TFileList& files,
                                const std::string& folder, const TArchiverOptions& options) = 0;
    virtual void AddCommand(HWND_ wnd, const std::string& archivePath, std::string& cmdLine,
                            bool useResponseFile, const TFileList& files, const std::string& folder,
                            const TArchiverOptions& options);
    virtual void DeleteCommand(HWND_ wnd, const std::string& archivePath, std::string& cmdLine,
                               bool useResponseFile, const TFileList& files,
                               const TArchiverOptions& options);
    virtual void UpdateCommand(HWND_ wnd, const std::string& archivePath, std::string& cmdLine,
                               bool useResponseFile, const TFileList& files,
                               const std::string& folder, const TArchiverOptions& options);
    virtual void SfxCommand(HWND_ wnd, const std::string& archivePath, std::string& cmdLine,
                            const std::string& folder, const TArchiverOptions& options);
    virtual void MemoryExtractCommand(HWND_ wnd, const std::string& archivePath,
                                      std::string& cmdLine, const std::string& entryName,
                                      const TArchiverOptions& options);

    virtual bool SetOwnerWindow(HWND_ wnd, void* callback);
    virtual bool KillOwnerWindow(HWND_ wnd);
    virtual int SetEnumMembersProc(TArcEnumMembersCallback callback, uint32_t recordSize);
    virtual int ClearEnumMembersProc();

    bool HasOwnerWindow() const { return FOwnerWindow != nullptr; }

protected:
    TArchiver() = default;
    static void AddArchiveAndFolder(TCmdOpt& cmd, const std::string& archivePath,
                                    const std::string& folder);
    static int AddFileList(TCmdOpt& cmd, const TArchiverOptions& options, bool useResponseFile,
                           const TFileList& files);

private:
    int RunCommand(HWND_ wnd, const std::string& cmdLine, std::vector<char>& output, bool writing);
    HWND_ FOwnerWindow = nullptr;
};

// These three read the format list (ArchiveFormats.h).
// Creates the archiver object of a concrete format (atLha..at7z without
// atGCA and atBel); constructing it loads the format's library.
std::unique_ptr<TArchiver> CreateArchiver(TArchiverType type);
// The type an extension decides; atNone for an unknown one. ".exe" is not
// decided here (see ArchiverTypeFromContents).
TArchiverType ArchiverTypeFromExtension(const std::string& fileName);
// Runs every format's probe on the file; the precedence is LHA, CAB, YZ1,
// BGA, ZIP, ARJ, RAR, then the tar family.
TArchiverType ArchiverTypeFromContents(const std::string& path);

// The probe most formats share: opens the file in check mode and closes the
// handle again (a null one too when closeNullHandle); true when it opened.
bool OpensAsArchive(TCustomArchiverDll& dll, const std::string& fullPath, bool closeNullHandle);

// One archive file: its format, listing and extraction. One archive file is
// used by one thread at a time; different archive files may list and extract
// at once on different threads (the libraries are reentrant).
class TArchiveFile {
public:
    using TEnumMemberEvent =
        std::function<void(TArchiveFile& sender, const TEnumMemberInfo64& info, bool& abort)>;

    TArchiveFile();
    virtual ~TArchiveFile();
    TArchiveFile(const TArchiveFile&) = delete;
    TArchiveFile& operator=(const TArchiveFile&) = delete;

    const std::string& FileName() const { return FFileName; }
    // Detects the type from the extension first; a failure leaves the name unchanged.
    void SetFileName(const std::string& fileName);
    int OutputSize() const { return static_cast<int>(FOutput.size()); }
    void SetOutputSize(int size);
    // The library's text output of the last command (empty without a buffer).
    std::string OutputText() const;
    TArchiverOptions& Options() { return FOptions; }
    const TArchiverOptions& Options() const { return FOptions; }
    TArchiverType ArchiverType() const { return FArchiverType; }
    void SetArchiverType(TArchiverType type);
    TArchiver* Archiver() const { return FArchiver.get(); }
    HARC Handle() const { return FHandle; }
    // The command line of the last extraction.
    const std::string& CommandLine() const { return FCommandLine; }

    // True when the open failed.
    bool OpenArchive(HWND_ wnd, uint32_t mode);
    int FindFirst(const std::string& wildcard, TIndivisualInfo& info);
    int FindNext(TIndivisualInfo& info);
    int CloseArchive();
    // With options null the archive file's own Options are used.
    int Extract(HWND_ wnd, const TArchiverOptions* options, const std::string& folder,
                const TFileList& files);

    TEnumMemberEvent OnEnumMember;

private:
    struct TEnumRouting;
    static thread_local const TEnumRouting* t_enumerating;

    TArchiver& RequireArchiver() const;
    static int EnumMembersCallback(const TEnumMemberInfo64* info);

    std::string FFileName = NulString;
    std::vector<char> FOutput;
    TArchiverOptions FOptions;
    TArchiverType FArchiverType = atAutoDetect;
    std::unique_ptr<TArchiver> FArchiver;
    std::string FCommandLine;
    HARC FHandle = nullptr;
};
