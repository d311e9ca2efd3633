// The window base that keeps its geometry in the settings file, in the
// section named after the window's component (object) name.
#pragma once

#include <QMainWindow>

#include <string>

class TIniFile;

class TMForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMForm(QWidget* parent = nullptr);

    // The second half of creation, once the derived window is complete: its
    // creation handler, then the settings file is read.
    void AfterConstruction();
    // The first half of destruction: the destruction handler, then the
    // settings file is written (EIniFileException when it cannot be).
    void BeforeDestruction();

    virtual std::string GetIniFileName() const;

protected:
    virtual void FormCreate() {}
    virtual void FormDestroy() {}
    // "Top", "Left", "Height", "Width", each defaulting to the current value,
    // applied in that order without any check against the screen.
    virtual void LoadSettings(TIniFile& ini);
    virtual void SaveSettings(TIniFile& ini);
};
