/*
 * Drives archiver libraries through one format-neutral path: TArchiveFile picks a TArchiver from
 * the file's extension or contents, the archiver builds a command line with TCmdOpt and runs it
 * through a TCustomArchiverDll, and the binding resolves each library export as prefix plus suffix
 * and caches it. Library loading is shared per format through TDllHolder, which creates the
 * binding once under a lock and throws after FreeDLL. Listing goes OpenArchive, FindFirst,
 * FindNext, CloseArchive, and each found record is completed from the optional 64-bit exports.
 * Member callbacks during Extract reach the right TArchiveFile through a thread-local routing
 * record.
 */
#include "archive/ARCHIVES.h"

#include "platform/CodePage.h"
#include "platform/DynamicLibrary.h"
#include "platform/Paths.h"

#include <algorithm>
#include <ctime>
#include <fstream>

// ---------------------------------------------------------------------------
// Errors

ESfxNoRequiredFile::ESfxNoRequiredFile(const std::string& sourceFormat, const std::string& sfxKind,
                                       const std::string& requiredFile)
    : EArchiver(sourceFormat + " 書庫からの" + sfxKind + "自己解凍書庫の作成には '" + requiredFile +
                "' ファイルが必要です。"),
      SourceFormat(sourceFormat), SfxKind(sfxKind), RequiredFile(requiredFile) {}

// ---------------------------------------------------------------------------
// TArchiverOptions

void TArchiverOptions::Reset() {
    // Every switch flag goes back to -1; AddInt skips negative values, so a flag left at -1 adds
    // no switch when passed to it.
    for (int8_t* v : {&a,  &c,   &e,   &f,   &h,   &i,   &l,   &m,   &n,   &o,   &p,   &r,   &s,
                      &t,  &u,   &x,   &y,   &z,   &jc,  &jd,  &je,  &jf,  &jh,  &ji,  &jm,  &jn,
                      &jp, &jr,  &jsb, &jsc, &jsd, &jse, &jsf, &jsl, &jso, &jss, &jst, &jsv, &jsz,
                      &jw, &jyc, &jyd, &jyk, &jyn, &jyo, &ga,  &gd,  &ge,  &gf,  &gj,  &gm,  &gn,
                      &go, &gp,  &gs,  &gu,  &gw,  &gya, &gyc, &gyo, &gyq, &gys, &gyx})
        *v = -1;
    // String options go back to NulString, which AddQuoted and AddPath treat as not given and
    // skip.
    for (std::string* v : {&w, &jo, &job, &jz, &gr, &gyd, &gye, &gyt, &gyw})
        *v = NulString;
    jx.clear();
    UserOptions.clear();
    UserFileList.clear();
    ResFileName.clear();
    PackFilter = pfComponent;
    // After Reset a response file is allowed for packing, unpacking and removing items alike;
    // AddFileList still needs ResFileName set before it writes one.
    ResFileUsage = {ruOnPack, ruOnUnpack, ruOnRemoveItem};
}

// ---------------------------------------------------------------------------
// TCmdOpt

void TCmdOpt::Add(const std::string& token) {
    // Every token gets a leading space, so the built line starts with a space and even an empty
    // token adds one.
    FCmdLine += ' ';
    FCmdLine += token;
}

// With switch "w" and text a"b the result is "-wa""b", or -w "a""b" when QuoteAfterSwitch is set;
// a switch name starting with a space, such as " x", loses that space and gets no dash; an empty
// switch name gives just "a""b".
void TCmdOpt::AddQuoted(const std::string& switchName, const std::string& text) {
    // NulString marks an option left unset, so text equal to it adds nothing.
    if (text == NulString)
        return;
    // A quote inside the quotes is written twice, so that it stays part of
    // the name ('"' is never a trail byte).
    std::string value;
    for (char c : text)
        value += c == '"' ? std::string("\"\"") : std::string(1, c);
    if (switchName.empty()) {
        Add('"' + value + '"');
        return;
    }
    std::string name = switchName[0] == ' ' ? switchName.substr(1) : '-' + switchName;
    if (QuoteAfterSwitch)
        Add(name + " \"" + value + '"');
    else
        Add('"' + name + value + '"');
}

// An empty or unset folder adds nothing; otherwise the folder gets one trailing PathDelim, added
// only when missing, so "out" with or without the delimiter gives the same token.
void TCmdOpt::AddPath(const std::string& switchName, const std::string& folder) {
    if (folder.empty() || folder == NulString)
        return;
    // '/' is never a trail byte, so looking at the last byte is safe.
    AddQuoted(switchName, folder.back() == PathDelim ? folder : folder + PathDelim);
}

// Negative values, such as the -1 set by Reset, add nothing; 5 with switch "m" gives -m5.
void TCmdOpt::AddInt(const std::string& switchName, int value) {
    if (value >= 0)
        Add('-' + switchName + std::to_string(value));
}

void TCmdOpt::AddFlag(const std::string& switchName, bool on) {
    if (on)
        Add('-' + switchName);
}

// NameTransform, when set, rewrites each name before it is quoted; AddResponseFile applies it the
// same way.
void TCmdOpt::AddFile(const std::string& switchName, const std::string& fileName) {
    AddQuoted(switchName, NameTransform ? NameTransform(fileName) : fileName);
}

// Empty names are skipped and not counted, so the result is the number of names actually added.
int TCmdOpt::AddFiles(const std::string& switchName, const TFileList& files) {
    int count = 0;
    for (const std::string& name : files) {
        if (name.empty())
            continue;
        AddFile(switchName, name);
        ++count;
    }
    return count;
}

// Writes each non-empty name in double quotes on its own CRLF-ended line, truncating any earlier
// file, then adds "@" plus the file path, quoted, as the one token for the whole list. Quotes
// inside names are not doubled here. The count excludes skipped empty names.
int TCmdOpt::AddResponseFile(const TFileList& files, const std::string& responseFile) {
    std::ofstream out(responseFile, std::ios::binary | std::ios::trunc);
    int count = 0;
    for (const std::string& name : files) {
        if (name.empty())
            continue;
        out << '"' << (NameTransform ? NameTransform(name) : name) << "\"\r\n";
        ++count;
    }
    // Closing before the check flushes the stream, so a failed final write also raises the error.
    out.close();
    if (!out)
        throw EArchiver("レスポンスファイル " + responseFile + " を作成できません。");
    AddQuoted("", '@' + responseFile);
    return count;
}

// ---------------------------------------------------------------------------
// Binding

namespace {

// One export of a library: the suffix appended to the library's prefix, and whether its absence is
// an error.
struct TEntryName {
    const char* suffix;
    bool mandatory;
};
// Indexed by TDllEntry, so the order must match that enumeration; the static_assert below checks
// only the count. The first row's empty suffix names the export by the prefix alone; with prefix
// "Unarj", OpenArchive resolves to "UnarjOpenArchive".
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
};
static_assert(std::size(kEntryNames) == static_cast<size_t>(TDllEntry::Count));

// Turns a resolved export address into the function pointer type of the call; null stays null, and
// each caller shown checks for it.
template <typename F> F As(void* entry) {
    return reinterpret_cast<F>(entry);
}

// DOS date and time are local time; the record wants UTC.
FILETIME_ DosDateTimeToFileTime(uint16_t date, uint16_t time) {
    // Both fields zero means no time stored and gives a FILETIME of 0.
    if (date == 0 && time == 0)
        return 0;
    std::tm t{};
    // The year is 7 bits counted from 1980, hence +80 for tm's years since 1900; month is 4 bits
    // from 1, day 5 bits. Year field 45 gives tm_year 125, month field 3 gives tm_mon 2.
    t.tm_year = ((date >> 9) & 0x7F) + 80;
    t.tm_mon = ((date >> 5) & 0x0F) - 1;
    t.tm_mday = date & 0x1F;
    t.tm_hour = (time >> 11) & 0x1F;
    t.tm_min = (time >> 5) & 0x3F;
    // Seconds are stored halved in 5 bits, so field 15 becomes 30 seconds.
    t.tm_sec = (time & 0x1F) * 2;
    // -1 lets mktime decide whether daylight saving applies to that local time.
    t.tm_isdst = -1;
    // mktime reads the fields as local time and returns seconds since 1970 in UTC; a failed
    // conversion gives 0.
    time_t utc = std::mktime(&t);
    if (utc == static_cast<time_t>(-1))
        return 0;
    constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
    // FILETIME counts 100-nanosecond ticks from 1601, so the seconds are shifted by the 1601 to
    // 1970 gap and multiplied by ten million.
    return static_cast<FILETIME_>(utc + kSecondsFrom1601To1970) * 10000000ULL;
}

} // namespace

const char* DllEntrySuffix(TDllEntry entry) {
    return kEntryNames[static_cast<int>(entry)].suffix;
}

bool IsMandatoryDllEntry(TDllEntry entry) {
    return kEntryNames[static_cast<int>(entry)].mandatory;
}

// Forgets every cached export, so the next Entry call resolves it again.
void TCustomArchiverDll::Unload() {
    for (int i = 0; i < static_cast<int>(TDllEntry::Count); ++i) {
        FEntries[i] = nullptr;
        FResolved[i] = false;
    }
}

// Runs the main command with the caller's output buffer; returns 0 if Entry yields no export.
int TCustomArchiverDll::Command(HWND_ wnd, const std::string& cmdLine, char* output,
                                uint32_t outputSize) {
    EnsureLoaded();
    auto f = As<TArcMain>(Entry(TDllEntry::Main));
    return f ? f(wnd, cmdLine.c_str(), output, outputSize) : 0;
}

// The base binding runs writing commands exactly like reading ones.
int TCustomArchiverDll::WritingCommand(HWND_ wnd, const std::string& cmdLine, char* output,
                                       uint32_t outputSize) {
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

// A successful find (result 0) has its record completed from the optional exports before it
// returns.
int TCustomArchiverDll::FindFirst(HARC arc, const std::string& wildcard, TIndivisualInfo* info) {
    EnsureLoaded();
    auto f = As<TArcFindFirst>(Entry(TDllEntry::FindFirst));
    int result = f ? f(arc, wildcard.c_str(), info) : 0;
    if (f && result == 0)
        CompleteRecord(arc, info);
    return result;
}

// Used after FindFirst, which has already loaded the library.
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

// Reference counted under FEnumLock: only the first user installs the callback and later users get
// the stored result. Two extractions setting it make one library call; the first
// ClearEnumMembersProc then returns 1 and only the second clears.
int TCustomArchiverDll::SetEnumMembersProc(TArcEnumMembersCallback callback, uint32_t recordSize) {
    EnsureLoaded();
    std::lock_guard lock(FEnumLock);
    if (FEnumUsers++ > 0)
        return FEnumSetResult;
    auto f = As<TArcSetEnumMembersProc64>(Entry(TDllEntry::SetEnumMembersProc64));
    FEnumSetResult = f ? f(reinterpret_cast<void*>(callback), recordSize) : 0;
    return FEnumSetResult;
}

int TCustomArchiverDll::ClearEnumMembersProc() {
    EnsureLoaded();
    std::lock_guard lock(FEnumLock);
    // With users still counted after the decrement it returns 1 without touching the library;
    // otherwise the library clear runs, even when the count was already 0.
    if (FEnumUsers > 0 && --FEnumUsers > 0)
        return 1;
    auto f = As<TArcClearEnumMembersProc64>(Entry(TDllEntry::ClearEnumMembersProc64));
    return f ? f() : 0;
}

// Each time and size takes the extended export's value when the call returns nonzero and the value
// is nonzero; otherwise the DOS time or the 32-bit size field stands in. time and size are reset
// before each call so a call that writes nothing cannot reuse the previous value.
void TCustomArchiverDll::CompleteRecord(HARC arc, TIndivisualInfo* info) {
    FILETIME_ dosTime = DosDateTimeToFileTime(info->wDate, info->wTime);
    FILETIME_ time = 0;
    info->ftLastWriteTime = GetWriteTime(arc, &time) && time ? time : dosTime;
    time = 0;
    info->ftLastAccessTime = GetAccessTime(arc, &time) && time ? time : dosTime;
    time = 0;
    info->ftCreationTime = GetCreateTime(arc, &time) && time ? time : dosTime;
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

// Loads at most once under FLoadLock; a failed load leaves FModule null and throws, so the next
// call tries again.
void TArchiverDll::Load() {
    std::lock_guard lock(FLoadLock);
    if (FModule)
        return;
    FModule = LoadLibrary(FDllName);
    if (!FModule)
        throw ENoArchiverDLL(FDisplayName + " を扱うには " + FDllName + " が 必要です。");
}

// Clears the cached exports before freeing, under the same lock as Load, so no cached address
// outlives its module.
void TArchiverDll::Unload() {
    std::lock_guard lock(FLoadLock);
    TCustomArchiverDll::Unload();
    FreeLibrary(FModule.exchange(nullptr));
}

// Resolves prefix plus suffix and caches the result, including a null for a missing optional
// export, so each export is looked up once per load. A missing mandatory export throws, naming the
// module file. Nothing is cached when no module is loaded.
void* TArchiverDll::Entry(TDllEntry entry) {
    int index = static_cast<int>(entry);
    if (FResolved[index])
        return FEntries[index];
    std::string name = FPrefix + DllEntrySuffix(entry);
    void* module = FModule;
    void* found = GetProcAddress(module, name);
    if (!found && IsMandatoryDllEntry(entry))
        throw EEntryNotFound(GetModuleFileName(module) + " に " + name +
                             " のエントリが見つかりません。");
    if (module) {
        FEntries[index] = found;
        FResolved[index] = true;
    }
    return found;
}

// A found address is cached in slot; a null result is stored too but not treated as known, so a
// missing export is looked up again on every call.
void* TArchiverDll::OptionalEntry(std::atomic<void*>& slot, const std::string& suffix) {
    if (void* known = slot)
        return known;
    EnsureLoaded();
    void* found = GetProcAddress(FModule, FPrefix + suffix);
    slot = found;
    return found;
}

// Creates and loads the binding only when none exists; later calls keep the existing one.
void TDllHolder::LoadDLL(const TFactory& factory) {
    std::lock_guard lock(FLock);
    if (FDll)
        return;
    FDll = factory();
    FDll->Load();
}

// create receives the holder's empty pointer to fill in itself, and is not called when a binding
// already exists.
void TDllHolder::LoadDLLWith(
    const std::function<void(std::unique_ptr<TCustomArchiverDll>&)>& create) {
    std::lock_guard lock(FLock);
    if (!FDll)
        create(FDll);
}

void TDllHolder::FreeDLL() {
    std::lock_guard lock(FLock);
    FDll.reset();
}

// After FreeDLL every use through Dll throws until a binding is loaded again.
TCustomArchiverDll& TDllHolder::Dll() {
    std::lock_guard lock(FLock);
    if (!FDll)
        throw EArchiver("書庫操作ライブラリが解放されています。");
    return *FDll;
}

// Probes in check mode without an owner window. closeNullHandle makes CloseArchive run even when
// no handle came back.
bool OpensAsArchive(TCustomArchiverDll& dll, const std::string& fullPath, bool closeNullHandle) {
    HARC arc = dll.OpenArchive(nullptr, fullPath, M_CHECK_MODE);
    if (arc || closeNullHandle)
        dll.CloseArchive(arc);
    return arc != nullptr;
}

// ---------------------------------------------------------------------------
// TArchiver

HARC TArchiver::OpenArchive(HWND_ wnd, const std::string& archivePath, uint32_t mode) {
    // The path is expanded to a full path before it reaches the library.
    return Dll().OpenArchive(wnd, ExpandFileName(archivePath), mode);
}

int TArchiver::FindFirst(HARC arc, const std::string& wildcard, TIndivisualInfo& info) {
    return Dll().FindFirst(arc, wildcard, &info);
}

int TArchiver::FindNext(HARC arc, TIndivisualInfo& info) {
    return Dll().FindNext(arc, &info);
}

int TArchiver::CloseArchive(HARC arc) {
    return Dll().CloseArchive(arc);
}

void TArchiver::EnumMemberHook(const TEnumMemberInfo64&, const TArchiverOptions&, bool&) {}

// An empty output vector passes a null buffer of size 0. writing selects WritingCommand, which
// Add, Delete, Update and MakeSfx use.
int TArchiver::RunCommand(HWND_ wnd, const std::string& cmdLine, std::vector<char>& output,
                          bool writing) {
    char* buffer = output.empty() ? nullptr : output.data();
    auto size = static_cast<uint32_t>(output.size());
    return writing ? Dll().WritingCommand(wnd, cmdLine, buffer, size)
                   : Dll().Command(wnd, cmdLine, buffer, size);
}

// Each operation builds its command into cmdLine through the format's virtual builder, then runs
// it; cmdLine keeps the built line afterwards.
int TArchiver::Extract(HWND_ wnd, const std::string& archivePath, std::vector<char>& output,
                       std::string& cmdLine, bool useResponseFile, const TFileList& files,
                       const std::string& folder, const TArchiverOptions& options) {
    ExtractCommand(wnd, archivePath, cmdLine, useResponseFile, files, folder, options);
    return RunCommand(wnd, cmdLine, output, false);
}

int TArchiver::Add(HWND_ wnd, const std::string& archivePath, std::vector<char>& output,
                   std::string& cmdLine, bool useResponseFile, const TFileList& files,
                   const std::string& folder, const TArchiverOptions& options) {
    AddCommand(wnd, archivePath, cmdLine, useResponseFile, files, folder, options);
    return RunCommand(wnd, cmdLine, output, true);
}

int TArchiver::Delete(HWND_ wnd, const std::string& archivePath, std::vector<char>& output,
                      std::string& cmdLine, bool useResponseFile, const TFileList& files,
                      const TArchiverOptions& options) {
    DeleteCommand(wnd, archivePath, cmdLine, useResponseFile, files, options);
    return RunCommand(wnd, cmdLine, output, true);
}

int TArchiver::Update(HWND_ wnd, const std::string& archivePath, std::vector<char>& output,
                      std::string& cmdLine, bool useResponseFile, const TFileList& files,
                      const std::string& folder, const TArchiverOptions& options) {
    UpdateCommand(wnd, archivePath, cmdLine, useResponseFile, files, folder, options);
    return RunCommand(wnd, cmdLine, output, true);
}

int TArchiver::MakeSfx(HWND_ wnd, const std::string& archivePath, std::vector<char>& output,
                       std::string& cmdLine, const std::string& folder,
                       const TArchiverOptions& options) {
    SfxCommand(wnd, archivePath, cmdLine, folder, options);
    return RunCommand(wnd, cmdLine, output, true);
}

int TArchiver::ExtractToMemory(HWND_ wnd, const std::string& archivePath, std::string& cmdLine,
                               const std::string& entryName, const TArchiverOptions& options,
                               unsigned char* buffer, uint32_t bufferSize, int64_t* time,
                               uint16_t* attribute, uint32_t* written) {
    MemoryExtractCommand(wnd, archivePath, cmdLine, entryName, options);
    return Dll().ExtractMem(wnd, cmdLine, buffer, bufferSize, time, attribute, written);
}

// mode and flags are summed into the one argument the library takes.
int TArchiver::CheckArchive(const std::string& archivePath, int mode, int flags) {
    return Dll().CheckArchive(archivePath, mode + flags);
}

// Builders a format does not override throw, naming the unsupported operation.
void TArchiver::AddCommand(HWND_, const std::string&, std::string&, bool, const TFileList&,
                           const std::string&, const TArchiverOptions&) {
    throw EArchiver("この形式では書庫ファイルの作成をサポートしておりません。");
}

void TArchiver::DeleteCommand(HWND_, const std::string&, std::string&, bool, const TFileList&,
                              const TArchiverOptions&) {
    throw EArchiver("この形式の書庫ではファイルの削除をサポートしておりません。");
}

void TArchiver::UpdateCommand(HWND_, const std::string&, std::string&, bool, const TFileList&,
                              const std::string&, const TArchiverOptions&) {
    throw EArchiver("この形式の書庫では書庫の更新をサポートしておりません。");
}

void TArchiver::SfxCommand(HWND_, const std::string&, std::string&, const std::string&,
                           const TArchiverOptions&) {
    throw EArchiver("この形式では自己解凍書庫の作成をサポートしておりません。");
}

void TArchiver::MemoryExtractCommand(HWND_, const std::string&, std::string&, const std::string&,
                                     const TArchiverOptions&) {
    throw EArchiver("この形式ではメモリ展開をサポートしておりません。");
}

// FOwnerWindow is recorded even when the library call fails.
bool TArchiver::SetOwnerWindow(HWND_ wnd, void* callback) {
    FOwnerWindow = wnd;
    return Dll().SetOwnerWindow(wnd, callback) != 0;
}

// FOwnerWindow is cleared whatever the library returns.
bool TArchiver::KillOwnerWindow(HWND_ wnd) {
    int result = Dll().KillOwnerWindow(wnd);
    FOwnerWindow = nullptr;
    return result != 0;
}

int TArchiver::SetEnumMembersProc(TArcEnumMembersCallback callback, uint32_t recordSize) {
    return Dll().SetEnumMembersProc(callback, recordSize);
}

int TArchiver::ClearEnumMembersProc() {
    return Dll().ClearEnumMembersProc();
}

// The archive path comes first, then the folder with its trailing delimiter, both quoted.
void TArchiver::AddArchiveAndFolder(TCmdOpt& cmd, const std::string& archivePath,
                                    const std::string& folder) {
    cmd.AddQuoted("", archivePath);
    cmd.AddPath("", folder);
}

// The list goes to a response file only when asked for and ResFileName is set; otherwise each name
// becomes its own token. UserFileList is appended in both cases as one raw token.
int TArchiver::AddFileList(TCmdOpt& cmd, const TArchiverOptions& options, bool useResponseFile,
                           const TFileList& files) {
    int count;
    if (useResponseFile && !options.ResFileName.empty() && options.ResFileName != NulString)
        count = cmd.AddResponseFile(files, options.ResFileName);
    else
        count = cmd.AddFiles("", files);
    cmd.Add(options.UserFileList);
    return count;
}

// ---------------------------------------------------------------------------
// TArchiveFile

// The extraction whose member callbacks this thread receives. This relies on
// the libraries calling the callback only on the thread that runs their
// command, and only during it; extractions on other threads, from other
// archive files, are then kept apart without a lock.
struct TArchiveFile::TEnumRouting {
    TArchiveFile& File;
    const TArchiverOptions& Options;
};
// Null while this thread runs no enumerating extraction.
thread_local const TArchiveFile::TEnumRouting* TArchiveFile::t_enumerating = nullptr;

TArchiveFile::TArchiveFile() = default;

// Closes a handle still open; errors are swallowed because a destructor cannot pass them on.
TArchiveFile::~TArchiveFile() {
    if (FHandle && FArchiver) {
        try {
            FArchiver->CloseArchive(FHandle);
        } catch (...) {
            // The library is gone; there is nothing left to close.
        }
    }
}

// A .exe file, matched regardless of case, is typed by its contents, any other by its extension.
// The name is stored only after SetArchiverType succeeds, so a throw leaves the old name in place.
void TArchiveFile::SetFileName(const std::string& fileName) {
    TArchiverType type = AnsiSameText(ExtractFileExt(fileName), ".exe")
                             ? ArchiverTypeFromContents(fileName)
                             : ArchiverTypeFromExtension(fileName);
    SetArchiverType(type);
    FFileName = fileName;
}

// Zero or a negative size leaves an empty buffer, which RunCommand passes as null.
void TArchiveFile::SetOutputSize(int size) {
    FOutput.assign(size > 0 ? static_cast<size_t>(size) : 0, '\0');
}

// The text up to the first NUL, or the whole buffer when it has none.
std::string TArchiveFile::OutputText() const {
    return std::string(FOutput.data(),
                       std::find(FOutput.begin(), FOutput.end(), '\0') - FOutput.begin());
}

// atNone changes nothing; atAutoDetect only records the type, leaving OpenArchive to pick the
// archiver by contents; atGCA and atBel throw; any other type creates its archiver.
void TArchiveFile::SetArchiverType(TArchiverType type) {
    switch (type) {
    case atNone:
        return;
    case atAutoDetect:
        FArchiverType = type;
        return;
    case atGCA:
    case atBel:
        throw EArchiver("書庫の形式を特定できませんでした。");
    default:
        break;
    }
    FArchiver = CreateArchiver(type);
    FArchiverType = type;
}

TArchiver& TArchiveFile::RequireArchiver() const {
    if (!FArchiver)
        throw EArchiver("書庫の形式を判別できません。");
    return *FArchiver;
}

// Returns true when no handle was obtained.
bool TArchiveFile::OpenArchive(HWND_ wnd, uint32_t mode) {
    if (FArchiverType == atAutoDetect)
        SetArchiverType(ArchiverTypeFromContents(FFileName));
    FHandle = RequireArchiver().OpenArchive(wnd, FFileName, mode);
    return FHandle == nullptr;
}

int TArchiveFile::FindFirst(const std::string& wildcard, TIndivisualInfo& info) {
    return RequireArchiver().FindFirst(FHandle, wildcard, info);
}

int TArchiveFile::FindNext(TIndivisualInfo& info) {
    return RequireArchiver().FindNext(FHandle, info);
}

// The handle is cleared so the destructor does not close it a second time.
int TArchiveFile::CloseArchive() {
    int result = RequireArchiver().CloseArchive(FHandle);
    FHandle = nullptr;
    return result;
}

// options, when given, replaces the stored FOptions for this call only. A response file is used
// when ResFileUsage contains ruOnUnpack.
int TArchiveFile::Extract(HWND_ wnd, const TArchiverOptions* options, const std::string& folder,
                          const TFileList& files) {
    FCommandLine.clear();
    TArchiver& archiver = RequireArchiver();
    const TArchiverOptions& inForce = options ? *options : FOptions;

    // Named streams do not exist here, so the member callback serves only
    // the format's hook and OnEnumMember; progress messages do not exist.
    bool enumerating = OnEnumMember || inForce.IncludeExtraStreams;
    const TEnumRouting routing{*this, inForce};
    // The previous routing is kept in outer, so a nested extraction on the same thread puts it
    // back when it ends.
    const TEnumRouting* const outer = t_enumerating;
    if (enumerating)
        t_enumerating = &routing;
    // Undoes the routing and clears the library callback, and does nothing when no enumeration was
    // set up.
    auto end = [&] {
        if (!enumerating)
            return;
        t_enumerating = outer;
        archiver.ClearEnumMembersProc();
    };
    int result;
    try {
        if (enumerating)
            archiver.SetEnumMembersProc(&TArchiveFile::EnumMembersCallback,
                                        ENUM_MEMBER_INFO64_SIZE);
        result =
            archiver.Extract(wnd, FFileName, FOutput, FCommandLine,
                             inForce.ResFileUsage.count(ruOnUnpack) > 0, files, folder, inForce);
    } catch (...) {
        // Cleanup runs before the error is rethrown.
        try {
            end();
        } catch (...) {
            // The first error is the one to report.
        }
        throw;
    }
    end();
    return result;
}

// Called by the library for each member: finds the TArchiveFile through this thread's routing
// record, runs the format's hook, then OnEnumMember unless the hook already asked to stop. Without
// routing, info or archiver it lets the library go on.
int TArchiveFile::EnumMembersCallback(const TEnumMemberInfo64* info) {
    constexpr int kGoOn = -1; // all bits set
    const TEnumRouting* routing = t_enumerating;
    if (!routing || !info || !routing->File.FArchiver)
        return kGoOn;
    TArchiveFile& file = routing->File;
    bool abort = false;
    try {
        file.FArchiver->EnumMemberHook(*info, routing->Options, abort);
        if (!abort && file.OnEnumMember)
            file.OnEnumMember(file, *info, abort);
    } catch (...) {
        // An error cannot travel through the library; it stops the enumeration.
        abort = true;
    }
    // 0 stops the library's enumeration; -1 lets it continue.
    return abort ? 0 : kGoOn;
}
