// ARJ archives through UNARJ32J.DLL, with the LHA command builder.
#pragma once

#include "archive/LHA32.h"

class TArj32 : public TLha32 {
public:
    TArj32();
    // The library file the binding loads (first).
    static constexpr char kLibrary[] = "UNARJ32J.DLL";

    static void LoadDLL();
    static void FreeDLL();
    TCustomArchiverDll& Dll() override;
};

bool IsArjFile(const std::string& path);
