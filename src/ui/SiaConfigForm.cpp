/*
 * Builds the settings dialog in code and moves TMainConfig's fields in and out of its controls:
 * LoadFromConfig runs before exec and SaveToConfig after OK. The port field is a custom spin box
 * whose text is parsed and clamped by this file's helpers rather than held as a number. An event
 * filter on the browser field and the homepage label handles file drops and link clicks. The drop
 * runs through RunHandler so that errors are shown.
 */
#include "SiaConfigForm.h"

#include "QtText.h"
#include "SiaDialogs.h"
#include "SiaProgramIcon.h"
#include "SiaShortcut.h"
#include "app/SiaConfig.h"
#include "app/SiaTitle.h"
#include "platform/Paths.h"
#include "site/SiaUtils.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <charconv>

#ifndef VOLNIX_HOMEPAGE
// Empty by default, which hides the homepage label.
#define VOLNIX_HOMEPAGE ""
#endif

namespace {

// MinPort and MaxPort bound every port through Clamp; DefaultPort is used when the field holds no
// integer.
constexpr int MinPort = 0;
constexpr int MaxPort = 65535;
constexpr int DefaultPort = 80;

// The whole text as a decimal integer, if it is one.
bool ParseInteger(const QString& text, long long& value) {
    // The digits are ASCII, so the UTF-8 bytes are parsed as they are.
    const std::string digits = text.toStdString();
    const char* first = digits.data();
    const char* last = first + digits.size();
    // std::from_chars takes a leading minus but no plus, so one plus is skipped: "+80" is 80,
    // while "++80" fails.
    if (first != last && *first == '+')
        ++first;
    const auto [end, error] = std::from_chars(first, last, value);
    // The whole text must be consumed: "80" succeeds, while "80.5", "80x", empty text and a number
    // that overflows long long all fail.
    return error == std::errc() && end == last && first != last;
}

int Clamp(long long value) {
    // Values outside the range go to the nearer bound: 70000 gives 65535 and -3 gives 0.
    return int(std::min<long long>(std::max<long long>(value, MinPort), MaxPort));
}

QCheckBox* CheckBox(const char* name, const char* caption, QWidget* parent) {
    auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
    box->setObjectName(name);
    return box;
}

QLabel* Label(const char* name, const QString& caption, QWidget* parent) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    return label;
}

} // namespace

TPortSpinEdit::TPortSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
    connect(this, &QAbstractSpinBox::editingFinished, this, &TPortSpinEdit::ClampToRange);
}

QValidator::State TPortSpinEdit::validate(QString& input, int&) const {
    // Only the characters are checked, never their order, so "8-0" is accepted; the state is never
    // Intermediate.
    const QString allowed = QString("0123456789+-") + QLocale().decimalPoint();
    for (const QChar c : input)
        if (!allowed.contains(c))
            return QValidator::Invalid;
    return QValidator::Acceptable;
}

void TPortSpinEdit::stepBy(int steps) {
    long long value = 0;
    // The result is not checked: value starts at 0 and keeps whatever from_chars stored, so empty
    // text steps from 0 and "12x" steps from 12.
    ParseInteger(text(), value);
    // The stepped value is clamped, so stepping up from 65535 stays at 65535.
    lineEdit()->setText(QString::number(Clamp(value + steps)));
}

void TPortSpinEdit::SetText(const QString& text) {
    lineEdit()->setText(text);
}

QAbstractSpinBox::StepEnabled TPortSpinEdit::stepEnabled() const {
    // Both arrows always work; the range is kept by Clamp instead.
    return StepUpEnabled | StepDownEnabled;
}

void TPortSpinEdit::ClampToRange() {
    long long value;
    // Only a parsed number out of range is rewritten; other text is left for SaveToConfig to turn
    // into the default.
    if (ParseInteger(text(), value) && Clamp(value) != value)
        lineEdit()->setText(QString::number(Clamp(value)));
}

TConfigForm::TConfigForm(QWidget* parent) : QDialog(parent) {
    setObjectName("ConfigForm");
    setWindowTitle(QString::fromUtf8("設定"));
    setWindowIcon(ProgramIcon());
    // A fixed-size dialog has nothing to maximise or minimise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // Read once, for the heading of the about box.
    const std::string title = ApplicationTitle(ProgramPath());

    SpePortNo = new TPortSpinEdit(this);
    SpePortNo->setObjectName("SpePortNo");
    // Room for the longest port and the up and down buttons.
    SpePortNo->setMinimumWidth(SpePortNo->fontMetrics().horizontalAdvance("0000000") + 24);
    LblPortNo = Label("LblPortNo", QString::fromUtf8("ポート番号(&P):"), this);
    // The buddy passes the label's mnemonic to the field.
    LblPortNo->setBuddy(SpePortNo);

    LbeBrowserPath = new QLineEdit(this);
    LbeBrowserPath->setObjectName("LbeBrowserPath");
    LbeBrowserPath->installEventFilter(this); // DftBrowserPath
    LblBrowserPath = Label("LblBrowserPath", QString::fromUtf8("ブラウザ(&B):"), this);
    LblBrowserPath->setBuddy(LbeBrowserPath);
    LblBrowserPathDnD =
        Label("LblBrowserPathDnD",
              QString::fromUtf8("※ ドラッグアンドドロップ可。空白時は関連付けに従う"), this);

    ChkFullPathUrl = CheckBox("ChkFullPathUrl", "URLをフルパスで記述する", this);
    ChkFullPathUrl->setToolTip(QString::fromUtf8(
        "オンにするとURLは長くなりますが、ブックマークから呼び出せるようになります。"));

    GrbForm = new QGroupBox(QString::fromUtf8("フォーム"), this);
    GrbForm->setObjectName("GrbForm");
    ChkShowFormAtStart = CheckBox("ChkShowFormAtStart", "起動時にフォームを表示する", GrbForm);
    ChkShowFormHasParam =
        CheckBox("ChkShowFormHasParam", "パラメータ付き起動時にフォームを表示する", GrbForm);
    ChkExitAtFormClose =
        CheckBox("ChkExitAtFormClose", "フォームを閉じた時にアプリケーションを終了する", GrbForm);
    ChkInformIndexNotFound =
        CheckBox("ChkInformIndexNotFound",
                 "\"Index.html\" ファイルが見つからない場合メッセージを表示する", GrbForm);
    ChkTraceArchiveTree =
        CheckBox("ChkTraceArchiveTree", "ブラウザで表示しているファイルを追跡する", GrbForm);
    ChkTraceArchiveTree->setToolTip(QString::fromUtf8("非常にパフォーマンスが下がります。"));
    auto* formBoxes = new QVBoxLayout(GrbForm);
    // The check boxes stack inside the group in this order.
    for (QCheckBox* box : {ChkShowFormAtStart, ChkShowFormHasParam, ChkExitAtFormClose,
                           ChkInformIndexNotFound, ChkTraceArchiveTree})
        formBoxes->addWidget(box);

    // The group's title is the version followed by the application title.
    GrbApp = new QGroupBox(QString::fromUtf8("ver " VOLNIX_VERSION " ") + ToQString(title), this);
    GrbApp->setObjectName("GrbApp");
    LblCopy =
        Label("LblCopy", QString::fromUtf8("Copyright (C) 2026 The Volnix developers"), GrbApp);
    LblHp = Label("LblHp", QString::fromUtf8(VOLNIX_HOMEPAGE), GrbApp);
    LblHp->setStyleSheet("color: blue");
    LblHp->setCursor(Qt::PointingHandCursor);
    // Clicks on the label are handled in eventFilter.
    LblHp->installEventFilter(this);
    // A build that names no homepage shows no link rather than an invented one.
    LblHp->setVisible(!LblHp->text().isEmpty());
    auto* appLines = new QVBoxLayout(GrbApp);
    appLines->addWidget(LblCopy);
    appLines->addWidget(LblHp);
    ImgIcon = Label("ImgIcon", QString(), this);
    // The icon is drawn at 48 by 48 and the label is fixed to that size.
    ImgIcon->setPixmap(ProgramIcon().pixmap(48, 48));
    ImgIcon->setFixedSize(48, 48);

    auto* ok = new QPushButton("OK", this);
    auto* cancel = new QPushButton(QString::fromUtf8("キャンセル"), this);
    // Enter is OK and Escape is Cancel, unless the focused control takes the key.
    ok->setObjectName("BtnOk");
    cancel->setObjectName("BtnCancel");
    ok->setDefault(true);
    // OK and Cancel end exec with Accepted or Rejected, which the caller checks before saving.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* port = new QHBoxLayout;
    port->addWidget(LblPortNo);
    port->addWidget(SpePortNo);
    port->addStretch();
    auto* browser = new QHBoxLayout;
    browser->addWidget(LblBrowserPath);
    browser->addWidget(LbeBrowserPath, 1);
    auto* about = new QHBoxLayout;
    about->addStretch();
    about->addWidget(ImgIcon, 0, Qt::AlignVCenter);
    about->addWidget(GrbApp);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    // Rows from top to bottom: port, browser, drop hint, URL option, form options, the about box,
    // then the buttons at the bottom.
    auto* page = new QVBoxLayout(this);
    page->addLayout(port);
    page->addLayout(browser);
    page->addWidget(LblBrowserPathDnD);
    page->addWidget(ChkFullPathUrl);
    page->addWidget(GrbForm);
    page->addLayout(about);
    page->addStretch();
    page->addLayout(buttons);
    // A fixed frame; a larger font may need more than the designed size.
    setFixedSize(sizeHint().expandedTo(QSize(391, 337)));
}

void TConfigForm::LoadFromConfig(const TMainConfig& config) {
    // The port goes in as text, so SaveToConfig reads it back through ParseInteger.
    SpePortNo->SetText(QString::number(config.PortNo));
    LbeBrowserPath->setText(ToQString(config.BrowserPath));
    ChkFullPathUrl->setChecked(config.FullPathUrl);
    ChkShowFormAtStart->setChecked(config.ShowFormAtStart);
    ChkShowFormHasParam->setChecked(config.ShowFormHasParam);
    ChkInformIndexNotFound->setChecked(config.InformIndexNotFound);
    ChkExitAtFormClose->setChecked(config.ExitAtFormClose);
    ChkTraceArchiveTree->setChecked(config.TraceArchiveTree);
}

void TConfigForm::SaveToConfig(TMainConfig& config) const {
    long long port;
    // Empty or non-integer text gives 80; 99999 gives 65535.
    config.PortNo = ParseInteger(SpePortNo->text(), port) ? Clamp(port) : DefaultPort;
    config.BrowserPath = FromQString(LbeBrowserPath->text());
    config.FullPathUrl = ChkFullPathUrl->isChecked();
    config.ShowFormAtStart = ChkShowFormAtStart->isChecked();
    config.ShowFormHasParam = ChkShowFormHasParam->isChecked();
    config.InformIndexNotFound = ChkInformIndexNotFound->isChecked();
    config.ExitAtFormClose = ChkExitAtFormClose->isChecked();
    config.TraceArchiveTree = ChkTraceArchiveTree->isChecked();
}

void TConfigForm::DftBrowserPathDrop(const std::vector<std::string>& paths) {
    if (paths.empty())
        return;
    const std::string program = ResolveShortcut(paths.front());
    // If no file exists at the resolved path, the field is left unchanged.
    if (FileExists(program))
        LbeBrowserPath->setText(ToQString(program));
}

void TConfigForm::LblHpClick() {
    try {
        // The label's text is opened as it is, with an empty second argument; a file system error
        // is shown in a box rather than passed on.
        ShellOpen(FromQString(LblHp->text()), "");
    } catch (const EFileSysError& e) {
        ShowErrorBox(e.what());
    }
}

bool TConfigForm::eventFilter(QObject* watched, QEvent* event) {
    // A release anywhere on the label counts as a click, and the event is consumed.
    if (watched == LblHp && event->type() == QEvent::MouseButtonRelease) {
        LblHpClick();
        return true;
    }
    // Events of any other watched object go to the base filter.
    if (watched != LbeBrowserPath)
        return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        if (!drag->mimeData()->hasUrls())
            return false; // text is dropped as the line edit does
        // Link and file drags are taken as copies and consumed, so the line edit never inserts
        // their URLs as text.
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!drop->mimeData()->hasUrls())
            return false;
        std::vector<std::string> paths;
        // Only local files are kept; if none are local, the list is empty and the drop does
        // nothing.
        for (const QUrl& url : drop->mimeData()->urls())
            if (url.isLocalFile())
                paths.push_back(FromQString(url.toLocalFile()));
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        // The drop runs through RunHandler, so an error in it is shown like an error in any other
        // handler.
        RunHandler([this, &paths] { DftBrowserPathDrop(paths); });
        return true;
    }
    default:
        return QDialog::eventFilter(watched, event);
    }
}
