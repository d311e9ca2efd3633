// The test double library; its behaviour and control interface are described
// in ArchiverDouble.h. DOUBLE_PREFIX names the entry-point prefix.
#include "ArchiverDouble.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// Two-level macros make DOUBLE_PREFIX expand before it is pasted or stringized: built with prefix
// Pfx, ENTRY(OpenArchive) names PfxOpenArchive and DOUBLE_STR(DOUBLE_PREFIX) gives "Pfx".
#define DOUBLE_CAT2(a, b) a##b
#define DOUBLE_CAT(a, b) DOUBLE_CAT2(a, b)
#define DOUBLE_STR2(a) #a
#define DOUBLE_STR(a) DOUBLE_STR2(a)
#define ENTRY(suffix) DOUBLE_CAT(DOUBLE_PREFIX, suffix)
// C linkage and default visibility keep every entry point and control function findable by dlsym
// under its plain name.
#define EXPORT extern "C" __attribute__((visibility("default")))

#ifdef DOUBLE_OMIT_OPTIONAL
#define DOUBLE_OMIT_SetOwnerWindowEx
#define DOUBLE_OMIT_KillOwnerWindowEx
#define DOUBLE_OMIT_GetWriteTimeEx
#define DOUBLE_OMIT_GetAccessTimeEx
#define DOUBLE_OMIT_GetCreateTimeEx
#define DOUBLE_OMIT_GetOriginalSizeEx
#define DOUBLE_OMIT_GetCompressedSizeEx
#define DOUBLE_OMIT_SetEnumMembersProc64
#define DOUBLE_OMIT_ClearEnumMembersProc64
#endif

namespace {

// Per-handle cursor into the shared listing g_entries; the handle given out is the address of this
// object.
struct TArchive {
    std::string path;
    size_t next = 0;
    // next is the index the next search serves.
    size_t current = 0; // the entry the last search found
};

// Guards every global below except the atomics and the gate state.
std::mutex g_lock;
// Each recorded call as "Name\targ\targ...".
std::vector<std::string> g_calls;
std::vector<TIndivisualInfo> g_entries;
// Keyed by function suffix, or "Main" for the main function.
std::map<std::string, int> g_results;
// What the main function writes into a given output buffer along with a
// scripted result; nothing when empty.
std::string g_output;
// Key and owned object are the same pointer, so a handle can be checked by lookup without
// dereferencing it.
std::map<TArchive*, std::unique_ptr<TArchive>> g_archives; // open handles
TArcEnumMembersCallback g_enumCallback = nullptr;
// Atomics are read and written without g_lock.
std::atomic<int> g_delayMs = 0;
std::atomic<int> g_inside = 0;
std::atomic<int> g_maxInside = 0;
// Live count of threads per archive path; g_maxInsideOne keeps its highest value.
std::map<std::string, int> g_insideByArchive; // under g_lock
int g_maxInsideOne = 0;                       // under g_lock

// The gate of the main function: how many calls still to hold, how many
// wait now, and the release they wait for.
std::mutex g_gateLock;
std::condition_variable g_gateChanged;
int g_holdNext = 0;
int g_held = 0;
// Release generation: a waiter remembers it on entry and leaves only once it changes, so spurious
// wakeups keep it waiting.
unsigned g_releases = 0;

// Lock-free maximum: a failed compare_exchange_weak reloads seen, and the loop ends once our value
// is stored or a larger one is already there. With max 2 and now 3 it stores 3; with now 1 the
// loop never runs.
void RaiseMax(std::atomic<int>& max, int now) {
    int seen = max;
    while (now > seen && !max.compare_exchange_weak(seen, now)) {
    }
}

// Counts the threads inside the library, and inside calls on one archive
// (named by its path; none for calls on no archive), for as long as a call
// lasts.
class TCallScope {
public:
    // Counting happens before the delay sleep, so SetDelayMs widens the window in which
    // overlapping calls are seen. Two threads inside calls on "a.zip" raise its map value to 2,
    // and g_maxInsideOne with it.
    explicit TCallScope(std::string archive = {}) : FArchive(std::move(archive)) {
        RaiseMax(g_maxInside, ++g_inside);
        if (!FArchive.empty()) {
            std::lock_guard lock(g_lock);
            g_maxInsideOne = std::max(g_maxInsideOne, ++g_insideByArchive[FArchive]);
        }
        if (int ms = g_delayMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    // Undoes the counts in reverse order; the maxima are left as they are.
    ~TCallScope() {
        if (!FArchive.empty()) {
            std::lock_guard lock(g_lock);
            --g_insideByArchive[FArchive];
        }
        --g_inside;
    }

private:
    const std::string FArchive;
};

// The archive a command line works on: its first quoted text.
std::string ArchiveOfCommand(const std::string& cmdLine) {
    // For x "a b.zip" "c" this gives a b.zip. With no quote, or only one, the result is empty.
    const size_t open = cmdLine.find('"');
    // When no quote is found, close is set to npos directly, so open + 1 is never computed from
    // npos.
    const size_t close = open == std::string::npos ? open : cmdLine.find('"', open + 1);
    return close == std::string::npos ? std::string() : cmdLine.substr(open + 1, close - open - 1);
}

// Waits here while the gate holds this call.
void PassGate() {
    // Returns at once when nothing is to be held.
    std::unique_lock lock(g_gateLock);
    if (g_holdNext == 0)
        return;
    // Each held call uses up one of the HoldMain count, so only that many calls wait.
    --g_holdNext;
    ++g_held;
    g_gateChanged.notify_all();
    // Snapshot taken under the lock before waiting, so a release that happens during the wait is
    // always noticed.
    const unsigned releases = g_releases;
    g_gateChanged.wait(lock, [&] { return g_releases != releases; });
    --g_held;
}

// Appends under g_lock, so concurrent calls record whole entries in one order, and their log lines
// follow that same order.
void Record(const std::string& call) {
    std::lock_guard lock(g_lock);
    g_calls.push_back(call);
    if (const char* logFile = std::getenv("VOLNIX_DOUBLE_LOG")) {
        // Opened and closed per call, so each line reaches the file before the call goes on.
        if (FILE* log = std::fopen(logFile, "a")) {
            std::fprintf(log, "%s:%s\n", DOUBLE_STR(DOUBLE_PREFIX), call.c_str());
            std::fclose(log);
        }
    }
}

// The scripted result of a function, if any.
bool Scripted(const char* function, int& result) {
    std::lock_guard lock(g_lock);
    auto it = g_results.find(function);
    if (it == g_results.end())
        return false;
    result = it->second;
    return true;
}

// Unknown, null or already closed handles give nullptr.
TArchive* Known(HARC arc) {
    std::lock_guard lock(g_lock);
    auto* archive = static_cast<TArchive*>(arc);
    return g_archives.count(archive) ? archive : nullptr;
}

// The path an open handle was opened with; empty for an unknown handle.
std::string PathOf(HARC arc) {
    std::lock_guard lock(g_lock);
    auto found = g_archives.find(static_cast<TArchive*>(arc));
    return found == g_archives.end() ? std::string() : found->second->path;
}

// Copies the next entry's library part into the record; -1 at the end.
int Serve(TArchive* archive, TIndivisualInfo* info) {
    std::lock_guard lock(g_lock);
    if (!archive || !info || archive->next >= g_entries.size())
        return -1;
    archive->current = archive->next++;
    std::memcpy(info, &g_entries[archive->current], INDIVIDUAL_INFO_LIBRARY_PART);
    return 0;
}

// The current entry of the archive, for the optional queries.
[[maybe_unused]] const TIndivisualInfo* Current(HARC arc) {
    // next == 0 means nothing has been served since the handle was opened.
    TArchive* archive = Known(arc);
    std::lock_guard lock(g_lock);
    if (!archive || archive->next == 0 || archive->current >= g_entries.size())
        return nullptr;
    return &g_entries[archive->current];
}

} // namespace

// ---------------------------------------------------------------------------
// Control interface

EXPORT void VolnixDouble_ReleaseMain() {
    // Zeroing the count holds no later call; bumping the generation wakes every call waiting now.
    std::lock_guard lock(g_gateLock);
    g_holdNext = 0;
    ++g_releases;
    g_gateChanged.notify_all();
}

EXPORT void VolnixDouble_Reset() {
    // Releases the gate first, taking g_gateLock on its own, so the two locks are never held
    // together.
    VolnixDouble_ReleaseMain();
    std::lock_guard lock(g_lock);
    g_calls.clear();
    g_entries.clear();
    g_results.clear();
    g_output.clear();
    g_enumCallback = nullptr;
    g_delayMs = 0;
    g_maxInside = 0;
    g_maxInsideOne = 0;
}

// Replaces the pending count rather than adding to it.
EXPORT void VolnixDouble_HoldMain(int calls) {
    std::lock_guard lock(g_gateLock);
    g_holdNext = calls;
}

EXPORT int VolnixDouble_HeldMain() {
    std::lock_guard lock(g_gateLock);
    return g_held;
}

EXPORT int VolnixDouble_MaxInsideOne() {
    std::lock_guard lock(g_lock);
    return g_maxInsideOne;
}

EXPORT void VolnixDouble_AddEntry(const TIndivisualInfo* record) {
    std::lock_guard lock(g_lock);
    g_entries.push_back(*record);
}

EXPORT void VolnixDouble_SetResult(const char* function, int value) {
    std::lock_guard lock(g_lock);
    g_results[function] = value;
}

EXPORT void VolnixDouble_SetOutput(const char* text) {
    std::lock_guard lock(g_lock);
    g_output = text;
}

EXPORT void VolnixDouble_SetDelayMs(int ms) {
    g_delayMs = ms;
}

EXPORT int VolnixDouble_CallCount() {
    std::lock_guard lock(g_lock);
    return static_cast<int>(g_calls.size());
}

// Any index out of range gives an empty string.
EXPORT const char* VolnixDouble_Call(int index) {
    std::lock_guard lock(g_lock);
    return index >= 0 && static_cast<size_t>(index) < g_calls.size() ? g_calls[index].c_str() : "";
}

EXPORT int VolnixDouble_MaxInside() {
    return g_maxInside;
}

// ---------------------------------------------------------------------------
// Entry points

EXPORT int DOUBLE_PREFIX(HWND_, const char* cmdLine, char* output, uint32_t outputSize) {
    // Counted against the first quoted text of the command line, the archive it works on.
    TCallScope scope(ArchiveOfCommand(cmdLine));
    // Recorded before the gate, so a held call already shows in Calls.
    Record(std::string("Main\t") + cmdLine);
    PassGate();
    int result;
    if (Scripted("Main", result)) {
        std::lock_guard lock(g_lock);
        // The buffer is touched only when SetOutput gave text; snprintf truncates to outputSize -
        // 1 characters and terminates.
        if (output && outputSize > 0 && !g_output.empty())
            std::snprintf(output, outputSize, "%s", g_output.c_str());
        return result;
    }
    // Callback and entry count are copied under the lock, and the callback then runs without it,
    // so a callback that calls back into this library, taking g_lock again, does not deadlock.
    TArcEnumMembersCallback callback;
    size_t count;
    {
        std::lock_guard lock(g_lock);
        callback = g_enumCallback;
        count = g_entries.size();
    }
    for (size_t i = 0; callback && i < count; ++i) {
        // Zeroed, then only the first FNAME_MAX32 bytes of the entry name go into it.
        TEnumMemberInfo64 member{};
        {
            std::lock_guard lock(g_lock);
            std::memcpy(member.bytes, g_entries[i].szFileName, FNAME_MAX32);
        }
        int answer = callback(&member);
        Record("EnumMember\t" + std::to_string(answer));
        // A 0 answer ends the enumeration; any other answer moves on to the next entry.
        if (answer == 0)
            break;
    }
    if (output && outputSize > 0)
        std::snprintf(output, outputSize, "ok");
    return 0;
}

// A scripted 0 makes the open fail with a null handle; any other scripted value is ignored and a
// handle is opened.
EXPORT HARC ENTRY(OpenArchive)(HWND_, const char* path, uint32_t mode) {
    TCallScope scope(path);
    Record(std::string("OpenArchive\t") + path + '\t' + std::to_string(mode));
    int result;
    if (Scripted("OpenArchive", result) && result == 0)
        return nullptr;
    auto archive = std::make_unique<TArchive>();
    archive->path = path;
    TArchive* handle = archive.get();
    std::lock_guard lock(g_lock);
    g_archives.emplace(handle, std::move(archive));
    return handle;
}

EXPORT int ENTRY(CloseArchive)(HARC arc) {
    // The path is read before the handle is erased, so the call counts against its archive.
    TCallScope scope(PathOf(arc));
    Record(arc ? "CloseArchive" : "CloseArchive\tnull");
    // An unknown handle is recorded and otherwise ignored; the answer is 0 either way.
    if (TArchive* archive = Known(arc)) {
        std::lock_guard lock(g_lock);
        g_archives.erase(archive);
    }
    return 0;
}

EXPORT int ENTRY(FindFirst)(HARC arc, const char* wildcard, TIndivisualInfo* info) {
    TCallScope scope(PathOf(arc));
    Record(std::string("FindFirst\t") + wildcard);
    int result;
    // A scripted answer returns before the cursor is touched.
    if (Scripted("FindFirst", result))
        return result;
    TArchive* archive = Known(arc);
    if (archive) {
        std::lock_guard lock(g_lock);
        // Restarts the walk at the first entry; an unknown handle reaches Serve as null and gives
        // -1.
        archive->next = 0;
    }
    return Serve(archive, info);
}

#ifndef DOUBLE_OMIT_FindNext
EXPORT int ENTRY(FindNext)(HARC arc, TIndivisualInfo* info) {
    TCallScope scope(PathOf(arc));
    Record("FindNext");
    int result;
    if (Scripted("FindNext", result))
        return result;
    return Serve(Known(arc), info);
}
#endif

EXPORT int ENTRY(CheckArchive)(const char* path, int mode) {
    TCallScope scope(path);
    Record(std::string("CheckArchive\t") + path + '\t' + std::to_string(mode));
    int result;
    return Scripted("CheckArchive", result) ? result : 1;
}

EXPORT int ENTRY(GetArchiveType)(const char* path) {
    TCallScope scope(path);
    Record(std::string("GetArchiveType\t") + path);
    int result;
    return Scripted("GetArchiveType", result) ? result : 0;
}

// Nothing is extracted; only the written count is zeroed.
EXPORT int ENTRY(ExtractMem)(HWND_, const char* cmdLine, unsigned char*, uint32_t, int64_t*,
                             uint16_t*, uint32_t* written) {
    TCallScope scope;
    Record(std::string("ExtractMem\t") + cmdLine);
    if (written)
        *written = 0;
    return 0;
}

#ifndef DOUBLE_OMIT_SetOwnerWindowEx
EXPORT int ENTRY(SetOwnerWindowEx)(HWND_, void*) {
    TCallScope scope;
    Record("SetOwnerWindowEx");
    return 1;
}
#endif

#ifndef DOUBLE_OMIT_KillOwnerWindowEx
EXPORT int ENTRY(KillOwnerWindowEx)(HWND_) {
    TCallScope scope;
    Record("KillOwnerWindowEx");
    return 1;
}
#endif

// Each generated query copies one field of the entry the last search served: after FindFirst
// served entry 0, GetOriginalSizeEx yields that entry's llOriginalSize and 1. With no current
// entry or a null value it gives 0.
#define DOUBLE_QUERY(suffix, type, field)                                                          \
    EXPORT int ENTRY(suffix)(HARC arc, type * value) {                                             \
        TCallScope scope(PathOf(arc));                                                             \
        Record(#suffix);                                                                           \
        const TIndivisualInfo* entry = Current(arc);                                               \
        if (!entry || !value)                                                                      \
            return 0;                                                                              \
        *value = entry->field;                                                                     \
        return 1;                                                                                  \
    }

#ifndef DOUBLE_OMIT_GetWriteTimeEx
DOUBLE_QUERY(GetWriteTimeEx, FILETIME_, ftLastWriteTime)
#endif
#ifndef DOUBLE_OMIT_GetAccessTimeEx
DOUBLE_QUERY(GetAccessTimeEx, FILETIME_, ftLastAccessTime)
#endif
#ifndef DOUBLE_OMIT_GetCreateTimeEx
DOUBLE_QUERY(GetCreateTimeEx, FILETIME_, ftCreationTime)
#endif
#ifndef DOUBLE_OMIT_GetOriginalSizeEx
DOUBLE_QUERY(GetOriginalSizeEx, int64_t, llOriginalSize)
#endif
#ifndef DOUBLE_OMIT_GetCompressedSizeEx
DOUBLE_QUERY(GetCompressedSizeEx, int64_t, llCompressedSize)
#endif

#ifndef DOUBLE_OMIT_SetEnumMembersProc64
EXPORT int ENTRY(SetEnumMembersProc64)(void* callback, uint32_t recordSize) {
    // recordSize is only recorded; the stored callback is used by later calls of the main
    // function.
    TCallScope scope;
    Record("SetEnumMembersProc64\t" + std::to_string(recordSize));
    std::lock_guard lock(g_lock);
    g_enumCallback = reinterpret_cast<TArcEnumMembersCallback>(callback);
    return 1;
}
#endif

#ifndef DOUBLE_OMIT_ClearEnumMembersProc64
EXPORT int ENTRY(ClearEnumMembersProc64)() {
    TCallScope scope;
    Record("ClearEnumMembersProc64");
    std::lock_guard lock(g_lock);
    g_enumCallback = nullptr;
    return 1;
}
#endif

EXPORT int ENTRY(GetRunning)() {
    TCallScope scope;
    Record("GetRunning");
    return 0;
}

EXPORT int ENTRY(GetVersion)() {
    TCallScope scope;
    Record("GetVersion");
    return 100;
}

#ifndef DOUBLE_OMIT_ConfigDialog
EXPORT int ENTRY(ConfigDialog)(HWND_, char*, int) {
    TCallScope scope;
    Record("ConfigDialog");
    return 0;
}
#endif

// A scripted value returns before the buffer is written.
EXPORT int ENTRY(PasswordDialog)(HWND_, char* buffer, int size) {
    TCallScope scope;
    Record("PasswordDialog\t" + std::to_string(size));
    int result;
    if (Scripted("PasswordDialog", result))
        return result;
    // The fixed password text is truncated to size - 1 characters.
    if (buffer && size > 0)
        std::snprintf(buffer, static_cast<size_t>(size), "secret");
    return 0;
}

EXPORT int ENTRY(SetDefaultPassword)(HARC, const char* password) {
    TCallScope scope;
    Record(std::string("SetDefaultPassword\t") + (password ? password : ""));
    return 0;
}
