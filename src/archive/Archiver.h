// The archiver of one format: the calls every format shares over its
// binding, and the command builders a format overrides. The writing
// operations raise EArchiver ("not supported") unless a format builds them.
#pragma once

#include "archive/ArchiverDll.h"
#include "archive/ArchiverErrors.h"
#include "archive/ArchiverOptions.h"
#include "archive/CmdOpt.h"

#include <string>
#include <vector>

// atNone and atAutoDetect have no row in the format list. SetArchiverType ignores atNone and
// stores atAutoDetect so that OpenArchive detects the type from contents.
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
    atChm, // compiled HTML Help; after the historical types, which keep their ordinals
};

// The archiver of one format. Writing operations raise the format's
// "not supported" errors unless the format builds their command.
class TArchiver {
public:
    // Archivers are owned through std::unique_ptr<TArchiver>, so destruction goes through this
    // virtual destructor.
    virtual ~TArchiver() = default;
    TArchiver(const TArchiver&) = delete;
    TArchiver& operator=(const TArchiver&) = delete;

    // The binding of the format's library. Every default implementation in Archiver.cpp reaches
    // the library only through this.
    virtual TCustomArchiverDll& Dll() = 0;

    // Returns null when the library cannot open the archive; TArchiveFile::OpenArchive reports
    // that as failure.
    virtual HARC OpenArchive(HWND_ wnd, const std::string& archivePath, uint32_t mode);
    virtual int FindFirst(HARC arc, const std::string& wildcard, TIndivisualInfo& info);
    virtual int FindNext(HARC arc, TIndivisualInfo& info);
    virtual int CloseArchive(HARC arc);
    // Called for each member during an extraction that installed the member callback. The default
    // does nothing; setting abort makes the callback answer 0.
    virtual void EnumMemberHook(const TEnumMemberInfo64& info, const TArchiverOptions& options,
                                bool& abort);
    // Builds the command with ExtractCommand, then runs it as a read through the library's main
    // entry.
    virtual int Extract(HWND_ wnd, const std::string& archivePath, std::vector<char>& output,
                        std::string& cmdLine, bool useResponseFile, const TFileList& files,
                        const std::string& folder, const TArchiverOptions& options);
    // Add, Delete, Update and MakeSfx run as writing commands. Each fails with EArchiver unless
    // the format overrides its builder.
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
    // Runs the MemoryExtractCommand line through ExtractMem and fills the caller's buffer instead
    // of writing files.
    virtual int ExtractToMemory(HWND_ wnd, const std::string& archivePath, std::string& cmdLine,
                                const std::string& entryName, const TArchiverOptions& options,
                                unsigned char* buffer, uint32_t bufferSize, int64_t* time,
                                uint16_t* attribute, uint32_t* written);
    // mode and flags are summed into one value for the library.
    virtual int CheckArchive(const std::string& archivePath, int mode, int flags);

    // The only pure builder, so every concrete format must say how it extracts.
    virtual void ExtractCommand(HWND_ wnd, const std::string& archivePath, std::string& cmdLine,
                                bool useResponseFile, const TFileList& files,
                                const std::string& folder, const TArchiverOptions& options) = 0;
    // The default builders below throw EArchiver with the operation's "not supported" text.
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

    // Records the window before asking the library; HasOwnerWindow reflects that record.
    virtual bool SetOwnerWindow(HWND_ wnd, void* callback);
    virtual bool KillOwnerWindow(HWND_ wnd);
    // Each Set must be matched by one Clear, as TArchiveFile::Extract does, because the binding
    // counts them.
    virtual int SetEnumMembersProc(TArcEnumMembersCallback callback, uint32_t recordSize);
    virtual int ClearEnumMembersProc();

    bool HasOwnerWindow() const { return FOwnerWindow != nullptr; }

protected:
    // Protected, so only format classes construct archivers, as CreateArchiver does through each
    // row's factory.
    TArchiver() = default;
    // Shared helpers for format builders to assemble the archive, folder and file arguments of a
    // command.
    static void AddArchiveAndFolder(TCmdOpt& cmd, const std::string& archivePath,
                                    const std::string& folder);
    static int AddFileList(TCmdOpt& cmd, const TArchiverOptions& options, bool useResponseFile,
                           const TFileList& files);

private:
    // Picks WritingCommand or Command and passes the output buffer; it is shared by all
    // command-running operations.
    int RunCommand(HWND_ wnd, const std::string& cmdLine, std::vector<char>& output, bool writing);
    HWND_ FOwnerWindow = nullptr;
};
