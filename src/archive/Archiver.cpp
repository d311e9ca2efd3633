/*
 * Implements what every format shares. Listing calls pass straight to the binding. Each writing or
 * extracting operation first asks the format's virtual builder for the command line, then runs it
 * through the library. The default builders raise EArchiver, so an operation a format does not
 * build fails before the library is called. Owner-window and member-callback calls also forward to
 * the binding, and the owner window is additionally recorded here.
 */
#include "archive/Archiver.h"

#include "archive/ArchiverErrors.h"
#include "platform/Paths.h"

// The library receives the expanded path rather than the caller's possibly relative one.
HARC TArchiver::OpenArchive(HWND_ wnd, const std::string& archivePath, uint32_t mode) {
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

int TArchiver::RunCommand(HWND_ wnd, const std::string& cmdLine, std::vector<char>& output,
                          bool writing) {
    // An empty output vector becomes a null buffer of size 0, so the library gets nowhere to write
    // text. Otherwise it may fill up to output.size() bytes, which TArchiveFile::OutputText reads
    // up to the first zero.
    char* buffer = output.empty() ? nullptr : output.data();
    auto size = static_cast<uint32_t>(output.size());
    // Commands that change the archive go through WritingCommand; extraction goes through Command.
    return writing ? Dll().WritingCommand(wnd, cmdLine, buffer, size)
                   : Dll().Command(wnd, cmdLine, buffer, size);
}

int TArchiver::Extract(HWND_ wnd, const std::string& archivePath, std::vector<char>& output,
                       std::string& cmdLine, bool useResponseFile, const TFileList& files,
                       const std::string& folder, const TArchiverOptions& options) {
    // cmdLine is filled before the run and is kept even when the run fails. TArchiveFile exposes
    // it as CommandLine.
    ExtractCommand(wnd, archivePath, cmdLine, useResponseFile, files, folder, options);
    return RunCommand(wnd, cmdLine, output, false);
}

int TArchiver::Add(HWND_ wnd, const std::string& archivePath, std::vector<char>& output,
                   std::string& cmdLine, bool useResponseFile, const TFileList& files,
                   const std::string& folder, const TArchiverOptions& options) {
    // Add, Delete, Update and MakeSfx all follow this build-then-run pattern as writing commands.
    // A builder that throws stops the operation before any library call.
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
    // Bypasses RunCommand and calls ExtractMem, so the entry's bytes land in buffer, while
    // written, time and attribute are filled by the library.
    MemoryExtractCommand(wnd, archivePath, cmdLine, entryName, options);
    return Dll().ExtractMem(wnd, cmdLine, buffer, bufferSize, time, attribute, written);
}

int TArchiver::CheckArchive(const std::string& archivePath, int mode, int flags) {
    // Mode and flags are added, not combined bitwise, so they must not share bits. For example,
    // mode 1 with flag 0x10 reaches the library as 17.
    return Dll().CheckArchive(archivePath, mode + flags);
}

void TArchiver::AddCommand(HWND_, const std::string&, std::string&, bool, const TFileList&,
                           const std::string&, const TArchiverOptions&) {
    // Raised before any library call, so the archive on disk is untouched.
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

bool TArchiver::SetOwnerWindow(HWND_ wnd, void* callback) {
    // The window is recorded even when the library lacks SetOwnerWindowEx and the call returns
    // false. HasOwnerWindow therefore reports the request, not the library's answer.
    FOwnerWindow = wnd;
    return Dll().SetOwnerWindow(wnd, callback) != 0;
}

bool TArchiver::KillOwnerWindow(HWND_ wnd) {
    int result = Dll().KillOwnerWindow(wnd);
    // The record is cleared whatever the library answers.
    FOwnerWindow = nullptr;
    return result != 0;
}

// Forwarded to the binding, which counts callers so that a shared binding installs the callback
// once.
int TArchiver::SetEnumMembersProc(TArcEnumMembersCallback callback, uint32_t recordSize) {
    return Dll().SetEnumMembersProc(callback, recordSize);
}

int TArchiver::ClearEnumMembersProc() {
    return Dll().ClearEnumMembersProc();
}

void TArchiver::AddArchiveAndFolder(TCmdOpt& cmd, const std::string& archivePath,
                                    const std::string& folder) {
    // Appends the archive quoted and then the folder as a path, both without a switch.
    cmd.AddQuoted("", archivePath);
    cmd.AddPath("", folder);
}

int TArchiver::AddFileList(TCmdOpt& cmd, const TArchiverOptions& options, bool useResponseFile,
                           const TFileList& files) {
    int count;
    // A response file is used only when asked for and when a name is set that is not NulString.
    // Otherwise each file goes onto the command line directly.
    if (useResponseFile && !options.ResFileName.empty() && options.ResFileName != NulString)
        count = cmd.AddResponseFile(files, options.ResFileName);
    else
        count = cmd.AddFiles("", files);
    // The user's own list is appended in both cases after the files, and it is not included in the
    // returned count.
    cmd.Add(options.UserFileList);
    return count;
}
