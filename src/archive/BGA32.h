// GZA and BZA archives through BGA32.DLL.
#pragma once

#include "archive/Archiver.h"

class TBGA32 : public TArchiver {
public:
    TBGA32();
    // The library file the binding loads (first).
    static constexpr char kLibrary[] = "BGA32.DLL";

    static void LoadDLL();
    static void FreeDLL();
    TCustomArchiverDll& Dll() override;
    void ExtractCommand(HWND_ wnd, const std::string& archivePath, std::string& cmdLine,
                        bool useResponseFile, const TFileList& files, const std::string& folder,
                        const TArchiverOptions& options) override;
};

bool IsBgaFile(const std::string& path);
