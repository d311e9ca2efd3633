// RAR archives through UNRAR32.DLL.
#pragma once

#include "archive/ARCHIVES.h"

class TRar32 : public TArchiver {
public:
    TRar32();
    static void LoadDLL();
    static void FreeDLL();
    TCustomArchiverDll& Dll() override;
    void ExtractCommand(HWND_ wnd, const std::string& archivePath, std::string& cmdLine,
                        bool useResponseFile, const TFileList& files, const std::string& folder,
                        const TArchiverOptions& options) override;
};

bool IsRarFile(const std::string& path);
