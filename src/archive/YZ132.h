// YZ1 archives through YYZ32.DLL, or YZ1.DLL when that is missing. A
// search that meets an encrypted archive asks for the password.
#pragma once

#include "archive/Archiver.h"

class TYZ1Dll : public TArchiverDll {
public:
    using TArchiverDll::TArchiverDll;

    HARC OpenArchive(HWND_ wnd, const std::string& path, uint32_t mode) override;
    // Up to four searches while the library asks for a password and the
    // password dialog is confirmed; the last result is returned.
    int FindFirst(HARC arc, const std::string& wildcard, TIndivisualInfo* info) override;
    void Unload() override;

private:
    std::atomic<HWND_> FOwnerWindow = nullptr;
    std::atomic<void*> FPasswordDialog = nullptr, FSetDefaultPassword = nullptr;
};

class TYZ1 : public TArchiver {
public:
    TYZ1();
    // The library file the binding loads first.
    static constexpr char kLibrary[] = "YYZ32.DLL";

    static void LoadDLL();
    static void FreeDLL();
    TCustomArchiverDll& Dll() override;
    void ExtractCommand(HWND_ wnd, const std::string& archivePath, std::string& cmdLine,
                        bool useResponseFile, const TFileList& files, const std::string& folder,
                        const TArchiverOptions& options) override;
};

bool IsYz1File(const std::string& path);
