// The catalogue of archiver libraries: is the library for a kind of archive
// installed and complete? Each question loads the library under its own
// file name and frees it again when the answer is no longer needed.
#pragma once

#include <memory>
#include <string>
#include <vector>

enum class TAHDllType {
    None,
    UnAce32,
    UnLha32,
    SevenZip32,
    UnZip32,
    Cab32,
    LmZip32,
    Bga32,
    Jack32,
    Tar32,
    UnArj32,
    UnRar32,
    Ish32,
    UnGca32,
    UnRar,
    UnAce,
    Yz1,
    Yyz32,
    UnImp32,
    UnYz1,
    UnBel32,
    Zip32j,
    Izip32j,
    Bz2lib,
    Zcrypt32,
    Chm32,
};

enum class TConfigDlgMode { UNPACK, PACK };
enum class TCheckArchiveMode {
    RAPID,
    RAPID_RECOVERY,
    RAPID_SFX,
    RAPID_ALL,
    BASIC,
    BASIC_RECOVERY,
    BASIC_SFX,
    BASIC_ALL,
    FULLCRC,
    FULLCRC_RECOVERY,
    FULLCRC_SFX,
    FULLCRC_ALL,
};

// What the catalogue knows of one library.
struct TAHDllInfo {
    TAHDllType type;
    const char* dllName;
    const char* prefix;
    const char* typeText;
    // The entry points that must be exported, as suffixes ("" = main function).
    std::vector<const char*> required;
};
const TAHDllInfo& AHDllInfo(TAHDllType type);

// One catalogue member: the library loaded for as long as the member lives.
class TAHArc {
public:
    explicit TAHArc(const TAHDllInfo& info);
    ~TAHArc();
    TAHArc(const TAHArc&) = delete;
    TAHArc& operator=(const TAHArc&) = delete;

    bool Usable() const { return FUsable; }
    const std::string& DllName() const { return FDllName; }
    const std::string& TypeText() const { return FTypeText; }

private:
    void LoadDll();
    void FreeDll();
    void Clear();

    const TAHDllInfo& FInfo;
    void* FModule = nullptr;
    std::string FDllName, FTypeText;
    bool FUsable = false;
};

class TArcHelp {
public:
    TArcHelp() = default;

    TAHDllType AHDllType() const { return FAHDllType; }
    // Frees the current member (and its library), then asks the new one.
    void SetAHDllType(TAHDllType type);
    TConfigDlgMode ConfigDlgMode = TConfigDlgMode::UNPACK;
    TCheckArchiveMode CheckArchiveMode = TCheckArchiveMode::RAPID;

    bool CanUseDll() const { return FCanUseDll; }
    const std::string& DLLName() const { return FDLLName; }
    const std::string& DllTypeStr() const { return FDllTypeStr; }

private:
    TAHDllType FAHDllType = TAHDllType::None;
    std::unique_ptr<TAHArc> FMember;
    bool FCanUseDll = false;
    std::string FDLLName, FDllTypeStr;
};
