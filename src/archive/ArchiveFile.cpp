#include "archive/ArchiveFile.h"

#include "archive/ArchiveFormats.h"
#include "archive/ArchiverErrors.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cstring>

// The extraction whose member callbacks this thread receives. This relies on
// the libraries calling the callback only on the thread that runs their
// command, and only during it; extractions on other threads, from other
// archive files, are then kept apart without a lock.
struct TArchiveFile::TEnumRouting {
    TArchiveFile& File;
    const TArchiverOptions& Options;
};
thread_local const TArchiveFile::TEnumRouting* TArchiveFile::t_enumerating = nullptr;

TArchiveFile::TArchiveFile() = default;

TArchiveFile::~TArchiveFile() {
    if (FHandle && FArchiver) {
        try {
            FArchiver->CloseArchive(FHandle);
        } catch (...) {
            // The library is gone; there is nothing left to close.
        }
    }
}

void TArchiveFile::SetFileName(const std::string& fileName) {
    TArchiverType type = AnsiSameText(ExtractFileExt(fileName), ".exe")
                             ? ArchiverTypeFromContents(fileName)
                             : ArchiverTypeFromExtension(fileName);
    SetArchiverType(type);
    FFileName = fileName;
}

void TArchiveFile::SetOutputSize(int size) {
    FOutput.assign(size > 0 ? static_cast<size_t>(size) : 0, '\0');
}

std::string TArchiveFile::OutputText() const {
    return std::string(FOutput.data(),
                       std::find(FOutput.begin(), FOutput.end(), '\0') - FOutput.begin());
}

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

std::string TArchiveFile::SiteInfo(int item) {
    char buffer[FNAME_MAX32 + 1] = {};
    if (!FHandle || !RequireArchiver().Dll().GetSiteInfo(FHandle, item, buffer, sizeof buffer))
        return {};
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

int TArchiveFile::CloseArchive() {
    int result = RequireArchiver().CloseArchive(FHandle);
    FHandle = nullptr;
    return result;
}

int TArchiveFile::Extract(HWND_ wnd, const TArchiverOptions* options, const std::string& folder,
                          const TFileList& files) {
    FCommandLine.clear();
    TArchiver& archiver = RequireArchiver();
    const TArchiverOptions& inForce = options ? *options : FOptions;

    // Named streams do not exist here, so the member callback serves only
    // the format's hook and OnEnumMember; progress messages do not exist.
    bool enumerating = OnEnumMember || inForce.IncludeExtraStreams;
    const TEnumRouting routing{*this, inForce};
    const TEnumRouting* const outer = t_enumerating;
    if (enumerating)
        t_enumerating = &routing;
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

int TArchiveFile::EnumMembersCallback(const TEnumMemberInfo64* info) {
    constexpr int kGoOn = -1; // all bits set
    // Relies on being called on the thread of the command (see TEnumRouting).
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
    return abort ? 0 : kGoOn;
}
