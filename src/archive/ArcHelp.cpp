/*
 * Catalogues archiver libraries by TAHDllType and checks whether one is usable: SetAHDllType looks
 * up the catalogue row, TAHArc loads its library and tests that every required export, prefix plus
 * suffix, exists, and the library's name and type text are exposed only when all are found. Each
 * TAHArc frees its library when destroyed, so replacing the member in SetAHDllType unloads the
 * previous one.
 */
#include "archive/ArcHelp.h"

#include "archive/ArchiverDll.h"
#include "platform/DynamicLibrary.h"

#include <stdexcept>

namespace {

using T = TAHDllType;

// The export suffixes most rows require; the empty suffix stands for the export named by the
// prefix alone.
const std::vector<const char*> kAllSeven = {
    "", "GetRunning", "GetVersion", "ConfigDialog", "CheckArchive", "OpenArchive", "CloseArchive"};

// Indexed by TAHDllType, so each row must sit at its enum value; AHDllInfo checks this at every
// lookup. Rows with fewer required exports are accepted with fewer exports present.
const TAHDllInfo kMembers[] = {
    {T::None, "", "", "", {}},
    {T::UnAce32, "Unace32.dll", "Unace", "ace", kAllSeven},
    {T::UnLha32, "UnLha32.dll", "Unlha", "Lzh", kAllSeven},
    {T::SevenZip32, "7-Zip32.dll", "SevenZip", "7-Zip", kAllSeven},
    {T::UnZip32, "UnZip32.dll", "UnZip", "UnZip", kAllSeven},
    {T::Cab32, "Cab32.dll", "Cab", "Cab", kAllSeven},
    {T::LmZip32,
     "LmZip32.dll",
     "Unzip",
     "Zip",
     {"", "GetRunning", "GetVersion", "CheckArchive", "OpenArchive", "CloseArchive"}},
    {T::Bga32, "Bga32.dll", "Bga", "Bga", kAllSeven},
    {T::Jack32, "Jack32.dll", "Jack", "Jack", kAllSeven},
    {T::Tar32, "Tar32.dll", "Tar", "Tar", kAllSeven},
    {T::UnArj32, "Unarj32j.dll", "Unarj", "Unarj", kAllSeven},
    {T::UnRar32, "UnRar32.dll", "Unrar", "Rar", kAllSeven},
    {T::Ish32,
     "Ish32.dll",
     "Ish",
     "Ish",
     {"", "GetRunning", "GetVersion", "ConfigDialog", "CheckArchive"}},
    {T::UnGca32, "UnGCA32.dll", "UnGCA", "UnGCA", kAllSeven},
    {T::UnRar, "UnRar.dll", "RAR", "Rar", {"OpenArchive", "CloseArchive"}},
    {T::UnAce, "UnAce.dll", "ACE", "Ace", {"OpenArchive", "CloseArchive"}},
    {T::Yz1, "Yz1.dll", "Yz1", "Yz1", kAllSeven},
    {T::Yyz32, "Yyz32.dll", "Yz1", "Yz1", {"", "ConfigDialog", "OpenArchive", "CloseArchive"}},
    {T::UnImp32, "Unimp32.dll", "Unimp", "Unimp", kAllSeven},
    {T::UnYz1, "UnYz1.dll", "UnYz1", "Yz1", {"", "GetVersion", "CheckArchive"}},
    {T::UnBel32,
     "Unbel32.dll",
     "Unbel",
     "Unbel",
     {"", "GetVersion", "ConfigDialog", "CheckArchive"}},
    {T::Zip32j, "Zip32j.dll", "Zip", "Zip", {"GetRunning", "GetVersion", "ConfigDialog"}},
    {T::Izip32j, "Izip32j.dll", "IZip32J", "IZip32J", {"GetVersion"}},
    {T::Bz2lib, "BZ2LIB.DLL", "BZ2", "BZ2", {"GetRunning", "GetVersion"}},
    {T::Zcrypt32, "ZCrypt32.DLL", "ZCrypt32", "ZCrypt32", {"GetVersion"}},
    {T::Chm32, "Chm32.dll", "Chm", "Chm", kAllSeven},
};
static_assert(std::size(kMembers) == static_cast<size_t>(T::Chm32) + 1);

} // namespace

// Throws logic_error when the row found does not carry the requested type, which catches a table
// out of order.
const TAHDllInfo& AHDllInfo(TAHDllType type) {
    const TAHDllInfo& info = kMembers[static_cast<size_t>(type)];
    if (info.type != type)
        throw std::logic_error("catalogue table out of order");
    return info;
}

TAHArc::TAHArc(const TAHDllInfo& info) : FInfo(info) {
    Clear();
    LoadDll();
}

TAHArc::~TAHArc() {
    FreeDll();
    Clear();
}

// A library that fails to load leaves FUsable false; a loaded one is usable only if every required
// export resolves.
void TAHArc::LoadDll() {
    FDllName = FInfo.dllName;
    FTypeText = FInfo.typeText;
    ForgetMissingLibraries();
    FModule = LoadLibrary(FDllName);
    if (!FModule)
        return;
    FUsable = true;
    for (const char* suffix : FInfo.required)
        if (!GetProcAddress(FModule, std::string(FInfo.prefix) + suffix))
            FUsable = false;
}

void TAHArc::FreeDll() {
    FreeLibrary(FModule);
    FModule = nullptr;
}

void TAHArc::Clear() {
    FDllName.clear();
    FTypeText.clear();
    FUsable = false;
}

// Drops the previous member first, so after each call the fields describe only the new type; None
// and an unusable library both leave FCanUseDll false and the name fields empty.
void TArcHelp::SetAHDllType(TAHDllType type) {
    FAHDllType = type;
    FMember.reset();
    FCanUseDll = false;
    FDLLName.clear();
    FDllTypeStr.clear();
    if (type == TAHDllType::None)
        return;
    FMember = std::make_unique<TAHArc>(AHDllInfo(type));
    if (FMember->Usable()) {
        FCanUseDll = true;
        FDLLName = FMember->DllName();
        FDllTypeStr = FMember->TypeText();
    }
}
