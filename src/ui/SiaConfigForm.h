// The settings dialog: every setting of TMainConfig as a control, filled when
// it opens and copied back only when it closes with OK, and a small about
// box with the version.
#pragma once

#include <QAbstractSpinBox>
#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
struct TMainConfig;

// The port field: digits, signs and the decimal separator can be typed; on
// leaving the field a number outside 0 to 65535 becomes the nearer bound,
// and any other text stays as it is.
class TPortSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit TPortSpinEdit(QWidget* parent = nullptr);
    QValidator::State validate(QString& input, int& pos) const override;
    void stepBy(int steps) override;
    void SetText(const QString& text);

protected:
    StepEnabled stepEnabled() const override;

private:
    void ClampToRange();
};

class TConfigForm : public QDialog {
    Q_OBJECT
public:
    explicit TConfigForm(QWidget* parent = nullptr);

    void LoadFromConfig(const TMainConfig& config);
    // The port field's text as a decimal number, 80 when it is none.
    void SaveToConfig(TMainConfig& config) const;
    // The first dropped path, a link or .desktop file resolved to its
    // program, goes into the browser field when a file exists there.
    void DftBrowserPathDrop(const std::vector<std::string>& paths);
    void LblHpClick();

    TPortSpinEdit* SpePortNo;
    QLabel* LblPortNo;
    QLineEdit* LbeBrowserPath;
    QLabel* LblBrowserPath;
    QLabel* LblBrowserPathDnD;
    QCheckBox* ChkFullPathUrl;
    QGroupBox* GrbForm;
    QCheckBox* ChkShowFormAtStart;
    QCheckBox* ChkShowFormHasParam;
    QCheckBox* ChkExitAtFormClose;
    QCheckBox* ChkInformIndexNotFound;
    QCheckBox* ChkTraceArchiveTree;
    QGroupBox* GrbApp;
    QLabel* LblCopy;
    QLabel* LblHp;
    QLabel* ImgIcon;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
