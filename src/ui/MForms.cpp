/*
 * Gives each main window a two-step life around its settings file: creation runs the creation
 * handler and then LoadSettings, and destruction runs the destruction handler and then
 * SaveSettings. Each step uses a fresh TIniFile at GetIniFileName. Writability is checked once at
 * creation, and that check decides whether a later save failure is printed.
 */
#include "MForms.h"

#include "QtText.h"
#include "SiaDialogs.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

#include <unistd.h>

#include <cstdio>

namespace {

// As the ini file writes: a new file beside the old one, else in place.
bool CanWriteSettings(const std::string& fileName) {
    // A folder at the path can never be written as a file.
    if (DirectoryExists(fileName))
        return false;
    const std::string folder = ExtractFilePath(fileName);
    // A bare file name has an empty folder, so the current directory is tested.
    return access(folder.empty() ? "." : folder.c_str(), W_OK) == 0 ||
           (FileExists(fileName) && access(fileName.c_str(), W_OK) == 0);
}

} // namespace

TMForm::TMForm(QWidget* parent) : QMainWindow(parent) {}

void TMForm::AfterConstruction() {
    // As with any event handler, an error in the creation handler is shown
    // and the window is still made.
    RunHandler([this] { FormCreate(); });
    TIniFile ini(GetIniFileName());
    LoadSettings(ini);
    if (!CanWriteSettings(ini.FileName())) {
        // Remembered so BeforeDestruction does not report the same problem again on standard
        // error.
        FUnwritableReported = true;
        ShowWarningLater(*this, ini.FileName() + " に書き込めません");
    }
}

void TMForm::BeforeDestruction() {
    RunHandler([this] { FormDestroy(); });
    try {
        TIniFile ini(GetIniFileName());
        SaveSettings(ini);
    } catch (const EIniFileException& e) {
        if (!FUnwritableReported)
            std::fprintf(stderr, "%s\n", e.what());
    }
}

std::string TMForm::GetIniFileName() const {
    return ProfileFileName(ProgramPath());
}

void TMForm::LoadSettings(TIniFile& ini) {
    const std::string section = FromQString(objectName());
    // Each key defaults to the current value, so a missing key leaves that coordinate as it is;
    // Top sets y and Left sets x.
    move(x(), ini.ReadInteger(section, "Top", y()));
    move(ini.ReadInteger(section, "Left", x()), y());
    resize(width(), ini.ReadInteger(section, "Height", height()));
    resize(ini.ReadInteger(section, "Width", width()), height());
}

void TMForm::SaveSettings(TIniFile& ini) {
    const std::string section = FromQString(objectName());
    ini.WriteInteger(section, "Top", y());
    ini.WriteInteger(section, "Left", x());
    ini.WriteInteger(section, "Height", height());
    ini.WriteInteger(section, "Width", width());
}
