// What every archiver library does behind its entry points: open handles and
// searches, the entry records, extraction by command line, the checks. An
// export file gives it a reader, a command syntax and an attribute style.
#pragma once

#include "CommandLine.h"
#include "EntryRecord.h"
#include "FormatReader.h"
#include "ListingCache.h"
#include "volnix-abi/ArchiverApi.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Results besides 0 (success) and -1 (no more entries).
constexpr int ARC_ERROR_COMMAND = 0x8012;  // the command line is not understood
constexpr int ARC_ERROR_ARCHIVE = 0x8020;  // not an archive of this format, or damaged headers
constexpr int ARC_ERROR_NO_ENTRY = 0x8021; // a named entry is not in the archive
constexpr int ARC_ERROR_UNSAFE = 0x8022;   // an entry that may not be written (path, link, device)
constexpr int ARC_ERROR_WRITE = 0x8023;    // the destination cannot be written
constexpr int ARC_ERROR_DATA = 0x8024;     // damaged entry data
constexpr int ARC_ERROR_HANDLE = 0x8025;   // not an open archive handle
constexpr int ARC_ERROR_NOT_SUPPORTED = 0x8026; // a function this library does not carry out
constexpr int ARC_ERROR_UNEXPECTED = 0x8027;    // an internal failure (out of memory, ...)

constexpr int ARCHIVER_VERSION = 100; // 1.00

struct TPlannedNames;

struct TArchiverTraits {
    TFormatReaderFactory makeReader;
    const TCommandSyntax& (*syntax)();
    TAttributeStyle style = TAttributeStyle::Dos;
    // Folder entries are listed only where the attribute text can mark them.
    bool listsFolders = false;
    // GetArchiveType; null where the question means nothing.
    int (*archiveType)(const std::string& path) = nullptr;
};

class TArchiverLibrary {
public:
    // The library keeps its own copy of the code page: it follows the locale
    // the program set up before loading it.
    explicit TArchiverLibrary(TArchiverTraits traits);

    int Main(const char* commandLine, char* output, uint32_t outputSize);
    HARC OpenArchive(const char* path, uint32_t mode);
    int CloseArchive(HARC handle);
    int FindFirst(HARC handle, const char* wildcard, TIndivisualInfo* info);
    int FindNext(HARC handle, TIndivisualInfo* info);
    int CheckArchive(const char* path, int mode);
    int GetArchiveType(const char* path);
    int GetWriteTime(HARC handle, FILETIME_* time);
    int GetOriginalSize(HARC handle, int64_t* size);
    int GetCompressedSize(HARC handle, int64_t* size);
    int GetSiteInfo(HARC handle, int item, char* buffer, uint32_t size);
    int GetRunning() const { return running_.load() > 0 ? 1 : 0; }

private:
    struct TOpenArchive {
        std::unique_ptr<TFormatReader> reader;
        std::vector<uint32_t> listed;              // reader indexes, in archive order
        std::shared_ptr<const TPlannedNames> plan; // every entry's name in the code page
        std::string wildcard;
        size_t next = 0;
        std::optional<TReaderEntry> found; // the entry the search stands at
    };
    TOpenArchive* Find(HARC handle);
    int Search(TOpenArchive& archive, TIndivisualInfo* info);
    int Extract(const std::string& commandLine, std::string& message);

    TArchiverTraits traits_;
    // Guards the open handles; no other lock is taken under it, and no
    // reading or extraction runs under it.
    std::mutex mutex_;
    std::set<TOpenArchive*> open_;
    std::atomic<int> running_{0};
    // The entry names of the archives recently extracted from.
    TListingCache<TPlannedNames> plans_{16};
};

#define VOLNIX_EXPORT __attribute__((visibility("default")))

// Runs one entry point's body: no C++ exception may reach the program, which
// calls through C. An exception answers onError (a null handle, an error code
// or 0, "not known", as the function has it).
template <typename TBody>
auto ExportBoundary(TBody body, decltype(body()) onError) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        return onError;
    }
}

// The entry points of one library: PREFIX alone is the main function.
#define VOLNIX_ARCHIVER_EXPORTS(PREFIX, LIBRARY)                                                   \
    extern "C" {                                                                                   \
    VOLNIX_EXPORT int PREFIX(HWND_, const char* cmd, char* out, uint32_t size) {                   \
        return ExportBoundary([&] { return LIBRARY.Main(cmd, out, size); }, ARC_ERROR_UNEXPECTED); \
    }                                                                                              \
    VOLNIX_EXPORT HARC PREFIX##OpenArchive(HWND_, const char* path, uint32_t mode) {               \
        return ExportBoundary([&] { return LIBRARY.OpenArchive(path, mode); }, HARC(nullptr));     \
    }                                                                                              \
    VOLNIX_EXPORT int PREFIX##CloseArchive(HARC arc) {                                             \
        return ExportBoundary([&] { return LIBRARY.CloseArchive(arc); }, ARC_ERROR_UNEXPECTED);    \
    }                                                                                              \
    VOLNIX_EXPORT int PREFIX##FindFirst(HARC arc, const char* wildcard, TIndivisualInfo* info) {   \
        return ExportBoundary([&] { return LIBRARY.FindFirst(arc, wildcard, info); },              \
                              ARC_ERROR_UNEXPECTED);                                               \
    }                                                                                              \
    VOLNIX_EXPORT int PREFIX##FindNext(HARC arc, TIndivisualInfo* info) {                          \
        return ExportBoundary([&] { return LIBRARY.FindNext(arc, info); }, ARC_ERROR_UNEXPECTED);  \
    }                                                                                              \
    VOLNIX_EXPORT int PREFIX##CheckArchive(const char* path, int mode) {                           \
        return ExportBoundary([&] { return LIBRARY.CheckArchive(path, mode); }, 0);                \
    }                                                                                              \
    VOLNIX_EXPORT int PREFIX##GetArchiveType(const char* path) {                                   \
        return ExportBoundary([&] { return LIBRARY.GetArchiveType(path); }, 0);                    \
    }                                                                                              \
    VOLNIX_EXPORT int PREFIX##ExtractMem(HWND_, const char*, unsigned char*, uint32_t, int64_t*,   \
                                         uint16_t*, uint32_t*) {                                   \
        return ARC_ERROR_NOT_SUPPORTED;                                                            \
    }                                                                                              \
    VOLNIX_EXPORT int PREFIX##GetWriteTimeEx(HARC arc, FILETIME_* time) {                          \
        return ExportBoundary([&] { return LIBRARY.GetWriteTime(arc, time); }, 0);                 \
    }                                                                                              \
    /* Only the modification time is known: the program then uses the DOS time. */                 \
    VOLNIX_EXPORT int PREFIX##GetAccessTimeEx(HARC, FILETIME_*) {                                  \
        return 0;                                                                                  \
    }                                                                                              \
    VOLNIX_EXPORT int PREFIX##GetCreateTimeEx(HARC, FILETIME_*) {                                  \
        return 0;                                                                                  \
    }                                                                                              \
    VOLNIX_EXPORT int PREFIX##GetOriginalSizeEx(HARC arc, int64_t* size) {                         \
        return ExportBoundary([&] { return LIBRARY.GetOriginalSize(arc, size); }, 0);              \
    }                                                                                              \
    VOLNIX_EXPORT int PREFIX##GetCompressedSizeEx(HARC arc, int64_t* size) {                       \
        return ExportBoundary([&] { return LIBRARY.GetCompressedSize(arc, size); }, 0);            \
    }                                                                                              \
    VOLNIX_EXPORT int PREFIX##GetSiteInfo(HARC arc, int item, char* buffer, uint32_t size) {       \
        return ExportBoundary([&] { return LIBRARY.GetSiteInfo(arc, item, buffer, size); }, 0);    \
    }                                                                                              \
    VOLNIX_EXPORT int PREFIX##GetRunning() {                                                       \
        return LIBRARY.GetRunning();                                                               \
    }                                                                                              \
    VOLNIX_EXPORT int PREFIX##GetVersion() {                                                       \
        return ARCHIVER_VERSION;                                                                   \
    }                                                                                              \
    /* There are no settings to show. */                                                           \
    VOLNIX_EXPORT int PREFIX##ConfigDialog(HWND_, char*, int) {                                    \
        return 0;                                                                                  \
    }                                                                                              \
    }                                                                                              \
    [[maybe_unused]] static constexpr TArcMain PREFIX##MainCheck = &PREFIX;                        \
    [[maybe_unused]] static constexpr TArcOpenArchive PREFIX##OpenCheck = &PREFIX##OpenArchive;    \
    [[maybe_unused]] static constexpr TArcFindFirst PREFIX##FindCheck = &PREFIX##FindFirst;        \
    [[maybe_unused]] static constexpr TArcExtractMem PREFIX##MemCheck = &PREFIX##ExtractMem;       \
    [[maybe_unused]] static constexpr TArcGetFileTime PREFIX##TimeCheck = &PREFIX##GetWriteTimeEx; \
    [[maybe_unused]] static constexpr TArcGetSize64 PREFIX##SizeCheck =                            \
        &PREFIX##GetOriginalSizeEx;                                                                \
    [[maybe_unused]] static constexpr TArcConfigDialog PREFIX##ConfigCheck =                       \
        &PREFIX##ConfigDialog;                                                                     \
    [[maybe_unused]] static constexpr TArcGetSiteInfo PREFIX##SiteInfoCheck = &PREFIX##GetSiteInfo;
