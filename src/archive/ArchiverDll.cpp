/*
 * Binds an archiver library by name prefix: each entry point is the prefix plus a fixed suffix,
 * looked up on first use and cached per slot. TCustomArchiverDll turns each call into a lookup
 * through the virtual Entry and returns 0 or null when an optional entry is missing. TArchiverDll
 * loads the library file, resolves the names and raises an error for a missing mandatory entry.
 * TDllHolder owns one binding under a lock, and member-callback registration is counted so that
 * callers sharing a binding install and remove the callback once.
 */
#include "archive/ArchiverDll.h"

#include "archive/ArchiverErrors.h"
#include "platform/DosDateTime.h"
#include "platform/DynamicLibrary.h"

#include <ctime>
#include <iterator>

namespace {

struct TEntryName {
    const char* suffix;
    bool mandatory;
};
// One row per TDllEntry, indexed by the enum value, so the rows must stay in the enum's order; the
// static_assert checks only the count. In TArchiverDll a missing mandatory entry raises
// EEntryNotFound, and other missing entries make their call return 0.
constexpr TEntryName kEntryNames[] = {
    {"", true},
    {"OpenArchive", true},
    {"CloseArchive", true},
    {"FindFirst", true},
    {"FindNext", true},
    {"ExtractMem", true},
    {"CheckArchive", true},
    {"SetOwnerWindowEx", false},
    {"KillOwnerWindowEx", false},
    {"GetWriteTimeEx", false},
    {"GetCreateTimeEx", false},
    {"GetAccessTimeEx", false},
    {"GetOriginalSizeEx", false},
    {"GetCompressedSizeEx", false},
    {"GetArchiveType", true},
    {"SetEnumMembersProc64", false},
    {"ClearEnumMembersProc64", false},
    {"GetSiteInfo", false},
};
static_assert(std::size(kEntryNames) == static_cast<size_t>(TDllEntry::Count));

// The entry's function type must match what the library exports; nothing checks it.
template <typename F> F As(void* entry) {
    return reinterpret_cast<F>(entry);
}

// Each increment makes the value differ from any value read before it. A reader that compares with
// a kept value can therefore tell that ForgetMissingLibraries ran since its last read.
std::atomic<uint64_t> g_missingLibrariesGeneration{0};

} // namespace

void ForgetMissingLibraries() {
    ++g_missingLibrariesGeneration;
}

uint64_t MissingLibrariesGeneration() {
    return g_missingLibrariesGeneration.load();
}

const char* DllEntrySuffix(TDllEntry entry) {
    // There is no range check, so entry must be below TDllEntry::Count.
    return kEntryNames[static_cast<int>(entry)].suffix;
}

bool IsMandatoryDllEntry(TDllEntry entry) {
    return kEntryNames[static_cast<int>(entry)].mandatory;
}

// Drops every cached address so each one is looked up again; the library itself is not freed here.
void TCustomArchiverDll::Unload() {
    for (int i = 0; i < static_cast<int>(TDllEntry::Count); ++i) {
        FEntries[i] = nullptr;
        FResolved[i] = false;
    }
}

int TCustomArchiverDll::Command(HWND_ wnd, const std::string& cmdLine, char* output,
                                uint32_t outputSize) {
    EnsureLoaded();
    auto f = As<TArcMain>(Entry(TDllEntry::Main));
    // In TArchiverDll a missing main entry raises EEntryNotFound inside Entry. The 0 branch is
    // reached only when Entry returns null for it.
    return f ? f(wnd, cmdLine.c_str(), output, outputSize) : 0;
}

int TCustomArchiverDll::WritingCommand(HWND_ wnd, const std::string& cmdLine, char* output,
                                       uint32_t outputSize) {
    // Runs the same main entry as Command.
    return Command(wnd, cmdLine, output, outputSize);
}

int TCustomArchiverDll::CheckArchive(const std::string& path, int mode) {
    EnsureLoaded();
    auto f = As<TArcCheckArchive>(Entry(TDllEntry::CheckArchive));
    return f ? f(path.c_str(), mode) : 0;
}

int TCustomArchiverDll::CloseArchive(HARC arc) {
    EnsureLoaded();
    auto f = As<TArcCloseArchive>(Entry(TDllEntry::CloseArchive));
    return f ? f(arc) : 0;
}

int TCustomArchiverDll::ExtractMem(HWND_ wnd, const std::string& cmdLine, unsigned char* buffer,
                                   uint32_t bufferSize, int64_t* time, uint16_t* attribute,
                                   uint32_t* written) {
    auto f = As<TArcExtractMem>(Entry(TDllEntry::ExtractMem));
    return f ? f(wnd, cmdLine.c_str(), buffer, bufferSize, time, attribute, written) : 0;
}

int TCustomArchiverDll::FindFirst(HARC arc, const std::string& wildcard, TIndivisualInfo* info) {
    EnsureLoaded();
    auto f = As<TArcFindFirst>(Entry(TDllEntry::FindFirst));
    int result = f ? f(arc, wildcard.c_str(), info) : 0;
    // The record is completed only when the library returns 0, so a failed search leaves the
    // record as the library left it.
    if (f && result == 0)
        CompleteRecord(arc, info);
    return result;
}

int TCustomArchiverDll::FindNext(HARC arc, TIndivisualInfo* info) {
    auto f = As<TArcFindNext>(Entry(TDllEntry::FindNext));
    int result = f ? f(arc, info) : 0;
    if (f && result == 0)
        CompleteRecord(arc, info);
    return result;
}

int TCustomArchiverDll::KillOwnerWindow(HWND_ wnd) {
    auto f = As<TArcKillOwnerWindowEx>(Entry(TDllEntry::KillOwnerWindowEx));
    return f ? f(wnd) : 0;
}

HARC TCustomArchiverDll::OpenArchive(HWND_ wnd, const std::string& path, uint32_t mode) {
    EnsureLoaded();
    auto f = As<TArcOpenArchive>(Entry(TDllEntry::OpenArchive));
    return f ? f(wnd, path.c_str(), mode) : nullptr;
}

int TCustomArchiverDll::SetOwnerWindow(HWND_ wnd, void* callback) {
    auto f = As<TArcSetOwnerWindowEx>(Entry(TDllEntry::SetOwnerWindowEx));
    return f ? f(wnd, callback) : 0;
}

int TCustomArchiverDll::GetWriteTime(HARC arc, FILETIME_* time) {
    auto f = As<TArcGetFileTime>(Entry(TDllEntry::GetWriteTimeEx));
    return f ? f(arc, time) : 0;
}

int TCustomArchiverDll::GetCreateTime(HARC arc, FILETIME_* time) {
    auto f = As<TArcGetFileTime>(Entry(TDllEntry::GetCreateTimeEx));
    return f ? f(arc, time) : 0;
}

int TCustomArchiverDll::GetAccessTime(HARC arc, FILETIME_* time) {
    auto f = As<TArcGetFileTime>(Entry(TDllEntry::GetAccessTimeEx));
    return f ? f(arc, time) : 0;
}

int TCustomArchiverDll::GetOriginalSize(HARC arc, int64_t* size) {
    auto f = As<TArcGetSize64>(Entry(TDllEntry::GetOriginalSizeEx));
    return f ? f(arc, size) : 0;
}

int TCustomArchiverDll::GetCompressedSize(HARC arc, int64_t* size) {
    auto f = As<TArcGetSize64>(Entry(TDllEntry::GetCompressedSizeEx));
    return f ? f(arc, size) : 0;
}

int TCustomArchiverDll::GetArchiveType(const std::string& path) {
    EnsureLoaded();
    auto f = As<TArcGetArchiveType>(Entry(TDllEntry::GetArchiveType));
    return f ? f(path.c_str()) : 0;
}

int TCustomArchiverDll::GetSiteInfo(HARC arc, int item, char* buffer, uint32_t size) {
    auto f = As<TArcGetSiteInfo>(Entry(TDllEntry::GetSiteInfo));
    return f ? f(arc, item, buffer, size) : 0;
}

int TCustomArchiverDll::SetEnumMembersProc(TArcEnumMembersCallback callback, uint32_t recordSize) {
    EnsureLoaded();
    std::lock_guard lock(FEnumLock);
    // The first caller installs the callback and stores the result. Later callers, while it is
    // installed, get that stored result without a library call. For example, with two extractions
    // sharing this binding, the first installs it (count 1) and the second gets the stored result
    // (count 2).
    if (FEnumUsers++ > 0)
        return FEnumSetResult;
    auto f = As<TArcSetEnumMembersProc64>(Entry(TDllEntry::SetEnumMembersProc64));
    FEnumSetResult = f ? f(reinterpret_cast<void*>(callback), recordSize) : 0;
    return FEnumSetResult;
}

int TCustomArchiverDll::ClearEnumMembersProc() {
    EnsureLoaded();
    std::lock_guard lock(FEnumLock);
    // Continuing the example: the first extraction to end takes the count from 2 to 1 and gets 1
    // without a library call. The last takes it from 1 to 0 and removes the callback. With the
    // count already at 0, the library's clear runs anyway.
    if (FEnumUsers > 0 && --FEnumUsers > 0)
        return 1;
    auto f = As<TArcClearEnumMembersProc64>(Entry(TDllEntry::ClearEnumMembersProc64));
    return f ? f() : 0;
}

// Each time keeps the library's Ex value when the call succeeds and gives a nonzero time.
// Otherwise the record's DOS date and time are converted, and a conversion giving 0 leaves the
// time 0. Each size takes the 64-bit value when nonzero, else the 32-bit field; a library without
// GetOriginalSizeEx thus gets llOriginalSize = dwOriginalSize.
void TCustomArchiverDll::CompleteRecord(HARC arc, TIndivisualInfo* info) {
    // DOS date and time are local time; the record wants UTC. Needed only
    // where a library has no time of its own, which a listing asks for
    // every entry.
    const auto dosTime = [info] {
        // One converter per thread, so listings on different threads share no converter state.
        thread_local TDosTimeConverter converter;
        const time_t utc = converter.ToUnix(info->wDate, info->wTime);
        return utc ? UnixToFileTime(utc) : FILETIME_(0);
    };
    FILETIME_ time = 0;
    info->ftLastWriteTime = GetWriteTime(arc, &time) && time ? time : dosTime();
    // Reset before each query, so a library that reports success without writing cannot pass the
    // previous field's value on.
    time = 0;
    info->ftLastAccessTime = GetAccessTime(arc, &time) && time ? time : dosTime();
    time = 0;
    info->ftCreationTime = GetCreateTime(arc, &time) && time ? time : dosTime();
    int64_t size = 0;
    info->llOriginalSize = GetOriginalSize(arc, &size) && size ? size : info->dwOriginalSize;
    size = 0;
    info->llCompressedSize = GetCompressedSize(arc, &size) && size ? size : info->dwCompressedSize;
}

TArchiverDll::TArchiverDll(std::string displayName, std::string prefix, std::string dllName)
    : FDisplayName(std::move(displayName)), FPrefix(std::move(prefix)),
      FDllName(std::move(dllName)) {}

TArchiverDll::~TArchiverDll() {
    Unload();
}

void TArchiverDll::Load() {
    // Serialised with Unload. After a successful load, later calls return at once.
    std::lock_guard lock(FLoadLock);
    if (FModule)
        return;
    FModule = LoadLibrary(FDllName);
    // A failed load leaves FModule null and raises ENoArchiverDLL naming both the format and the
    // library file.
    if (!FModule)
        throw ENoArchiverDLL(FDisplayName + " を扱うには " + FDllName + " が 必要です。");
}

void TArchiverDll::Unload() {
    std::lock_guard lock(FLoadLock);
    // The cached addresses are cleared before the module is freed, so no later Entry returns an
    // address into the freed library.
    TCustomArchiverDll::Unload();
    FreeLibrary(FModule.exchange(nullptr));
}

void* TArchiverDll::Entry(TDllEntry entry) {
    int index = static_cast<int>(entry);
    // A cached slot is returned without a lookup, and that includes a cached null for an optional
    // entry the library lacks.
    if (FResolved[index])
        return FEntries[index];
    std::string name = FPrefix + DllEntrySuffix(entry);
    void* module = FModule;
    void* found = GetProcAddress(module, name);
    if (!found && IsMandatoryDllEntry(entry))
        throw EEntryNotFound(GetModuleFileName(module) + " に " + name +
                             " のエントリが見つかりません。");
    // Only lookups made against a loaded module are cached, so a lookup made before Load is
    // repeated once the library is there.
    if (module) {
        FEntries[index] = found;
        FResolved[index] = true;
    }
    return found;
}

void* TArchiverDll::OptionalEntry(std::atomic<void*>& slot, const std::string& suffix) {
    // A null slot is looked up again on every call, so an entry the library lacks costs one lookup
    // per call; a found address is kept.
    if (void* known = slot)
        return known;
    EnsureLoaded();
    void* found = GetProcAddress(FModule, FPrefix + suffix);
    slot = found;
    return found;
}

void TDllHolder::LoadDLL(const TFactory& factory) {
    std::lock_guard lock(FLock);
    // Once FDll is set, later calls do nothing, even when given another factory.
    if (FDll)
        return;
    FDll = factory();
    FDll->Load();
}

// The callback creates and stores the binding itself, under the holder's lock, and only when none
// exists yet.
void TDllHolder::LoadDLLWith(
    const std::function<void(std::unique_ptr<TCustomArchiverDll>&)>& create) {
    std::lock_guard lock(FLock);
    if (!FDll)
        create(FDll);
}

void TDllHolder::FreeDLL() {
    std::lock_guard lock(FLock);
    // For a TArchiverDll, destroying the binding runs its destructor, which unloads the library.
    FDll.reset();
}

TCustomArchiverDll& TDllHolder::Dll() {
    std::lock_guard lock(FLock);
    // Raises EArchiver after FreeDLL until a binding is loaded again.
    if (!FDll)
        throw EArchiver("書庫操作ライブラリが解放されています。");
    return *FDll;
}

bool OpensAsArchive(TCustomArchiverDll& dll, const std::string& fullPath, bool closeNullHandle) {
    // Opens in M_CHECK_MODE with no owner window. An open handle is closed again, and
    // closeNullHandle requests CloseArchive even for a null handle. The result says only whether
    // the open produced a handle.
    HARC arc = dll.OpenArchive(nullptr, fullPath, M_CHECK_MODE);
    if (arc || closeNullHandle)
        dll.CloseArchive(arc);
    return arc != nullptr;
}
