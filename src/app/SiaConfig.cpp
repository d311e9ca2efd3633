/*
 * Reads and writes the process settings in the "MainConfig" section of a TIniFile, one key per
 * TMainConfig field under the field's own name, so each key SaveMainConfig writes is the one
 * LoadMainConfig reads back.
 */
#include "SiaConfig.h"

#include "platform/IniFile.h"

TMainConfig* MainConfig = nullptr;

namespace {
const char* const Section = "MainConfig";
}

void LoadMainConfig(const TIniFile& ini, TMainConfig& config) {
    // The defaults here, not the struct's zero values, apply to a key the file lacks: a fresh
    // settings file serves on port 80 with full-path URLs and the window shown at start.
    config.PortNo = ini.ReadInteger(Section, "PortNo", 80);
    config.BrowserPath = ini.ReadString(Section, "BrowserPath", "");
    config.FullPathUrl = ini.ReadBool(Section, "FullPathUrl", true);
    config.ShowFormAtStart = ini.ReadBool(Section, "ShowFormAtStart", true);
    config.ShowFormHasParam = ini.ReadBool(Section, "ShowFormHasParam", false);
    config.InformIndexNotFound = ini.ReadBool(Section, "InformIndexNotFound", true);
    config.ExitAtFormClose = ini.ReadBool(Section, "ExitAtFormClose", false);
    config.TraceArchiveTree = ini.ReadBool(Section, "TraceArchiveTree", true);
    config.AllowHighRatio = ini.ReadBool(Section, "AllowHighRatio", false);
}

void SaveMainConfig(TIniFile& ini, const TMainConfig& config) {
    ini.WriteInteger(Section, "PortNo", config.PortNo);
    ini.WriteString(Section, "BrowserPath", config.BrowserPath);
    ini.WriteBool(Section, "FullPathUrl", config.FullPathUrl);
    ini.WriteBool(Section, "ShowFormAtStart", config.ShowFormAtStart);
    ini.WriteBool(Section, "ShowFormHasParam", config.ShowFormHasParam);
    ini.WriteBool(Section, "InformIndexNotFound", config.InformIndexNotFound);
    ini.WriteBool(Section, "ExitAtFormClose", config.ExitAtFormClose);
    ini.WriteBool(Section, "TraceArchiveTree", config.TraceArchiveTree);
    ini.WriteBool(Section, "AllowHighRatio", config.AllowHighRatio);
}
