// The boundary between the program and the archiver libraries: the entry
// points every library exports (prefix + suffix, C linkage) and the 598-byte
// entry record a search fills. Shared by src/archive and archivers/.
#pragma once

#include <cstddef>
#include <cstdint>

using HARC = void*;         // an open archive, 0 on failure
using HWND_ = void*;        // an owner window; there are none on Linux, always null
using FILETIME_ = uint64_t; // 100 ns units since 1601-01-01, UTC

constexpr int64_t kSecondsFrom1601To1970 = 11644473600;

// FILETIME_ of UTC seconds since 1970; 0 for a time before 1601.
constexpr FILETIME_ UnixToFileTime(int64_t seconds) {
    return seconds + kSecondsFrom1601To1970 <= 0
               ? 0
               : static_cast<FILETIME_>(seconds + kSecondsFrom1601To1970) * 10000000ULL;
}

// UTC seconds since 1970 of a FILETIME_, its fraction of a second dropped.
constexpr int64_t FileTimeToUnix(FILETIME_ time) {
    return static_cast<int64_t>(time / 10000000ULL) - kSecondsFrom1601To1970;
}

constexpr int FNAME_MAX32 = 512;

// Open modes.
constexpr uint32_t M_LIST_MODE = 0;
constexpr uint32_t M_CHECK_MODE = 0x800002; // probe: is this file of my format?
// CheckArchive modes.
constexpr int CHECKARCHIVE_RAPID = 0;
constexpr int CHECKARCHIVE_FULLCRC = 2;

#pragma pack(push, 1)
struct TIndivisualInfo {
    uint32_t dwOriginalSize;
    uint32_t dwCompressedSize;
    uint32_t dwCRC;
    uint32_t uFlag;
    uint32_t uOSType;
    uint16_t wRatio;
    uint16_t wDate; // DOS date, local time
    uint16_t wTime; // DOS time, local time
    char szFileName[FNAME_MAX32 + 1];
    char dummy1[3];
    char szAttribute[8];
    char szMode[8];
    // Completed by the program after each successful search.
    FILETIME_ ftLastWriteTime;
    FILETIME_ ftLastAccessTime;
    FILETIME_ ftCreationTime;
    int64_t llOriginalSize;
    int64_t llCompressedSize;
};
#pragma pack(pop)

static_assert(sizeof(TIndivisualInfo) == 598);
static_assert(offsetof(TIndivisualInfo, dwOriginalSize) == 0);
static_assert(offsetof(TIndivisualInfo, dwCompressedSize) == 4);
static_assert(offsetof(TIndivisualInfo, dwCRC) == 8);
static_assert(offsetof(TIndivisualInfo, uFlag) == 12);
static_assert(offsetof(TIndivisualInfo, uOSType) == 16);
static_assert(offsetof(TIndivisualInfo, wRatio) == 20);
static_assert(offsetof(TIndivisualInfo, wDate) == 22);
static_assert(offsetof(TIndivisualInfo, wTime) == 24);
static_assert(offsetof(TIndivisualInfo, szFileName) == 26);
static_assert(offsetof(TIndivisualInfo, dummy1) == 539);
static_assert(offsetof(TIndivisualInfo, szAttribute) == 542);
static_assert(offsetof(TIndivisualInfo, szMode) == 550);
static_assert(offsetof(TIndivisualInfo, ftLastWriteTime) == 558);
static_assert(offsetof(TIndivisualInfo, ftLastAccessTime) == 566);
static_assert(offsetof(TIndivisualInfo, ftCreationTime) == 574);
static_assert(offsetof(TIndivisualInfo, llOriginalSize) == 582);
static_assert(offsetof(TIndivisualInfo, llCompressedSize) == 590);

// The number of bytes of the record a library fills itself.
constexpr size_t INDIVIDUAL_INFO_LIBRARY_PART = offsetof(TIndivisualInfo, ftLastWriteTime);

// Entry-point signatures. The symbol is the library's prefix followed by the
// suffix in the comment ("Unlha" + "OpenArchive"); the main function is the
// prefix alone.
extern "C" {
using TArcMain = int (*)(HWND_ wnd, const char* cmdLine, char* output, uint32_t outputSize);
using TArcOpenArchive = HARC (*)(HWND_ wnd, const char* archivePath, uint32_t mode); // OpenArchive
using TArcCloseArchive = int (*)(HARC arc);                                          // CloseArchive
using TArcFindFirst = int (*)(HARC arc, const char* wildcard, TIndivisualInfo* info); // FindFirst
using TArcFindNext = int (*)(HARC arc, TIndivisualInfo* info);                        // FindNext
using TArcCheckArchive = int (*)(const char* archivePath, int mode); // CheckArchive
using TArcGetArchiveType = int (*)(const char* archivePath);         // GetArchiveType
using TArcGetFileTime =
    int (*)(HARC arc, FILETIME_* time); // GetWriteTimeEx, GetAccessTimeEx, GetCreateTimeEx
using TArcGetSize64 = int (*)(HARC arc, int64_t* size); // GetOriginalSizeEx, GetCompressedSizeEx
using TArcExtractMem = int (*)(HWND_ wnd, const char* cmdLine, unsigned char* buffer,
                               uint32_t bufferSize, int64_t* time, uint16_t* attribute,
                               uint32_t* written);               // ExtractMem
using TArcSetOwnerWindowEx = int (*)(HWND_ wnd, void* callback); // SetOwnerWindowEx
using TArcKillOwnerWindowEx = int (*)(HWND_ wnd);                // KillOwnerWindowEx
using TArcSetEnumMembersProc64 = int (*)(void* callback,
                                         uint32_t recordSize);          // SetEnumMembersProc64
using TArcClearEnumMembersProc64 = int (*)();                           // ClearEnumMembersProc64
using TArcGetRunning = int (*)();                                       // GetRunning
using TArcGetVersion = int (*)();                                       // GetVersion
using TArcConfigDialog = int (*)(HWND_ wnd, char* buffer, int mode);    // ConfigDialog
using TArcPasswordDialog = int (*)(HWND_ wnd, char* buffer, int size);  // PasswordDialog
using TArcSetDefaultPassword = int (*)(HARC arc, const char* password); // SetDefaultPassword
// What the open archive says of itself as a site: writes the item as a
// NUL-terminated text and answers 1, or 0 when the archive says nothing of
// it or the buffer is too small.
using TArcGetSiteInfo = int (*)(HARC arc, int item, char* buffer, uint32_t size); // GetSiteInfo
}

// Items of GetSiteInfo. Entry names are in the program's code page.
constexpr int SITE_INFO_START_PAGE = 1; // the entry the archive opens at
constexpr int SITE_INFO_CONTENTS = 2;   // the entry holding its table of contents
constexpr int SITE_INFO_CHARSET = 3;    // its pages' charset where they name none
constexpr int SITE_INFO_TITLE = 4;      // its own title

// Results of the main function and the searches that the program relies on
// besides 0 (success); -1 from a search means "no more entries".
constexpr int ERROR_PASSWORD_FILE = 0x800A; // YZ1: a password is needed

// The member record a library hands to the enumeration callback registered
// with SetEnumMembersProc64; the program passes its size and reads nothing
// of it beyond handing it on.
struct TEnumMemberInfo64 {
    unsigned char bytes[1094];
};
static_assert(sizeof(TEnumMemberInfo64) == 1094);
constexpr uint32_t ENUM_MEMBER_INFO64_SIZE = sizeof(TEnumMemberInfo64);

// Called by the library once per member; non-zero goes on, 0 stops.
extern "C" {
using TArcEnumMembersCallback = int (*)(const TEnumMemberInfo64* info);
}
