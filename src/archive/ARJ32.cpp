/*
 * Binds ARJ archives to one process-wide binding of UNARJ32J.DLL with export prefix "Unarj",
 * reusing TLha32's command building; each TArj32 loads that binding when constructed.
 */
#include "archive/ARJ32.h"

#include "platform/Paths.h"

namespace {
TDllHolder g_dll;
} // namespace

TArj32::TArj32() : TLha32(TNoLoad{}) {
    LoadDLL();
}

void TArj32::LoadDLL() {
    g_dll.LoadDLL([] { return std::make_unique<TArchiverDll>("ARJ 形式書庫", "Unarj", kLibrary); });
}

void TArj32::FreeDLL() {
    g_dll.FreeDLL();
}

TCustomArchiverDll& TArj32::Dll() {
    return g_dll.Dll();
}

// Any failure, loading included, counts as not an ARJ file.
bool IsArjFile(const std::string& path) {
    try {
        TArj32::LoadDLL();
        return OpensAsArchive(g_dll.Dll(), ExpandFileName(path), true);
    } catch (...) {
        return false;
    }
}
