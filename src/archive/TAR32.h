// The tar family (tar, gzip and compress, bzip2) through TAR32.DLL; the
// three classes share one binding.
#pragma once

#include "archive/Archiver.h"

class TTar32 : public TArchiver {
public:
    TTar32();
    // The library file the binding loads (first).
    static constexpr char kLibrary[] = "TAR32.DLL";

    static void LoadDLL();
    static void FreeDLL();
    TCustomArchiverDll& Dll() override;
    void ExtractCommand(HWND_ wnd, const std::string& archivePath, std::string& cmdLine,
                        bool useResponseFile, const TFileList& files, const std::string& folder,
                        const TArchiverOptions& options) override;

protected:
    virtual void AddCompression(TCmdOpt&, const TArchiverOptions&) const {}
};

class TTgz32 : public TTar32 {
protected:
    void AddCompression(TCmdOpt& cmd, const TArchiverOptions& options) const override;
};

class TBZ232 : public TTar32 {
protected:
    void AddCompression(TCmdOpt& cmd, const TArchiverOptions& options) const override;
};

// The library's answer for the file, as given: atTar, atTgz, atBZ2 or atNone.
TArchiverType TarFileType(const std::string& path);
