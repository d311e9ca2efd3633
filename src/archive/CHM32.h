// Compiled HTML Help files (.chm) through CHM32.DLL: read only, one command
// (x) that unpacks the named topics and files with their folders.
#pragma once

#include "archive/Archiver.h"

class TChm32 : public TArchiver {
public:
    TChm32();
    // The library file the binding loads (first).
    static constexpr char kLibrary[] = "CHM32.DLL";

    static void LoadDLL();
    static void FreeDLL();
    TCustomArchiverDll& Dll() override;
    void ExtractCommand(HWND_ wnd, const std::string& archivePath, std::string& cmdLine,
                        bool useResponseFile, const TFileList& files, const std::string& folder,
                        const TArchiverOptions& options) override;
};

bool IsChmFile(const std::string& path);
