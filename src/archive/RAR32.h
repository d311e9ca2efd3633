// RAR archives through UNRAR32.DLL.
#pragma once

#include "archive/Archiver.h"

class TRar32 : public TArchiver {
public:
    TRar32();
    // The library file the binding loads (first).
    static constexpr char kLibrary[] = "UNRAR32.DLL";

    static void LoadDLL();
    static void FreeDLL();
    TCustomArchiverDll& Dll() override;
    void ExtractCommand(HWND_ wnd, const std::string& archivePath, std::string& cmdLine,
                        bool useResponseFile, const TFileList& files, const std::string& folder,
                        const TArchiverOptions& options) override;
};

bool IsRarFile(const std::string& path);
// A folder entry's attribute text starts with 'd'.
bool IsRarFolderEntry(const char (&attribute)[8]);
