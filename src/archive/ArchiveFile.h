// One archive file: its format, detected from the name or the contents,
// listing and extraction. The library errors of ARCHIVES.h propagate; an
// undecided or unknown format raises EArchiver.
#pragma once

#include "archive/Archiver.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// One archive file: its format, listing and extraction. One archive file is
// used by one thread at a time; different archive files may list and extract
// at once on different threads. That holds while the libraries are reentrant
// and call the member callback only on the thread that runs their command and
// only during it: the callback finds its archive file through that thread.
// A library that called back from a thread of its own would reach no archive
// file (the callback then lets the enumeration go on); one that called back
// after its command returned would reach the next extraction on the thread.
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
    // What the open archive says of itself as a site (an item of
    // ArchiverApi.h); empty when it says nothing.
    std::string SiteInfo(int item);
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
