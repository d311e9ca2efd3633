#include "MForms.h"

#include "QtText.h"
#include "SiaDialogs.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

TMForm::TMForm(QWidget* parent) : QMainWindow(parent) {}

void TMForm::AfterConstruction() {
    // As with any event handler, an error in the creation handler is shown
    // and the window is still made.
    RunHandler([this] { FormCreate(); });
    TIniFile ini(GetIniFileName());
    LoadSettings(ini);
}

void TMForm::BeforeDestruction() {
    FormDestroy();
    TIniFile ini(GetIniFileName());
    SaveSettings(ini);
}

std::string TMForm::GetIniFileName() const {
    return ProfileFileName(ProgramPath());
}

void TMForm::LoadSettings(TIniFile& ini) {
    const std::string section = FromQString(objectName());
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
