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
    // creation handler, then the settings file is read. A settings file that
    // could not be written is reported here, in a box that waits for nothing.
    void AfterConstruction();
    // The first half of destruction: the destruction handler, then the
    // settings file is written. A failure never holds up the end of the
    // program: it goes to standard error unless creation reported it already.
    void BeforeDestruction();

    virtual std::string GetIniFileName() const;

protected:
    virtual void FormCreate() {}
    virtual void FormDestroy() {}
    // "Top", "Left", "Height", "Width", each defaulting to the current value,
    // applied in that order without any check against the screen.
    virtual void LoadSettings(TIniFile& ini);
    virtual void SaveSettings(TIniFile& ini);

private:
    bool FUnwritableReported = false;
};
