// LHA archives through UNLHA32.DLL; its command builder is the model the
// other formats follow and ARJ shares.
#pragma once

#include "archive/Archiver.h"

class TLha32 : public TArchiver {
public:
    TLha32();
    // The library file the binding loads (first).
    static constexpr char kLibrary[] = "UNLHA32.DLL";

    static void LoadDLL();
    static void FreeDLL();
    TCustomArchiverDll& Dll() override;
    void ExtractCommand(HWND_ wnd, const std::string& archivePath, std::string& cmdLine,
                        bool useResponseFile, const TFileList& files, const std::string& folder,
                        const TArchiverOptions& options) override;

protected:
    struct TNoLoad {};
    explicit TLha32(TNoLoad) {}
    // The verb and every LHA switch that is given, then the archive, the
    // folder and the files. Raises EAssertionFailed when jse (verb "x") or
    // jso is not given.
    std::string LhaCommand(const std::string& verb, const std::string& archivePath,
                           bool useResponseFile, const TFileList& files, const std::string& folder,
                           const TArchiverOptions& options) const;
};

bool IsLhaFile(const std::string& path);
// A folder entry's attribute text starts with '-' (7z marks folders alike).
bool IsLhaFolderEntry(const char (&attribute)[8]);
