// 7z archives through 7-zip32.dll.
#pragma once

#include "archive/Archiver.h"

class TSevenZip32 : public TArchiver {
public:
    TSevenZip32();
    // The library file the binding loads (first).
    static constexpr char kLibrary[] = "7-zip32.dll";

    static void LoadDLL();
    static void FreeDLL();
    TCustomArchiverDll& Dll() override;
    void ExtractCommand(HWND_ wnd, const std::string& archivePath, std::string& cmdLine,
                        bool useResponseFile, const TFileList& files, const std::string& folder,
                        const TArchiverOptions& options) override;
};
