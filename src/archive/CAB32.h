// CAB archives through CAB32.DLL.
#pragma once

#include "archive/Archiver.h"

// Every instance shares the file's one binding, and constructing one loads the library, so a load
// failure raises from the constructor.
class TCab32 : public TArchiver {
public:
    TCab32();
    // The library file the binding loads (first).
    static constexpr char kLibrary[] = "CAB32.DLL";

    static void LoadDLL();
    static void FreeDLL();
    TCustomArchiverDll& Dll() override;
    void ExtractCommand(HWND_ wnd, const std::string& archivePath, std::string& cmdLine,
                        bool useResponseFile, const TFileList& files, const std::string& folder,
                        const TArchiverOptions& options) override;
};

// True when the library opens the file as an archive; any exception, a missing library included,
// answers false.
bool IsCabFile(const std::string& path);
