// The user's settings for the whole process and their place in the settings
// file.
#pragma once

#include <cstdint>
#include <string>

class TIniFile;

// Zero, empty and off until the main window loads the settings file.
struct TMainConfig {
    int32_t PortNo = 0;
    std::string BrowserPath;
    bool FullPathUrl = false;
    bool ShowFormAtStart = false;
    bool ShowFormHasParam = false;
    bool InformIndexNotFound = false;
    bool ExitAtFormClose = false;
    bool TraceArchiveTree = false;
    // Unpack entries that look like decompression bombs all the same.
    bool AllowHighRatio = false;

    bool operator==(const TMainConfig&) const = default;
};

// The process's settings; set by the program entry for the whole run.
extern TMainConfig* MainConfig;

// The "MainConfig" section, key by key in the declared order; a missing file,
// key or number gives the key's default.
void LoadMainConfig(const TIniFile& ini, TMainConfig& config);
// Writes every key in the same order; stops with EIniFileException at the
// first key that cannot be written.
void SaveMainConfig(TIniFile& ini, const TMainConfig& config);
