// SPDX-License-Identifier: Apache-2.0
#include "qt/MainWindow.h"

#include "dialog/AddressSizeForm.h"
#include "dialog/DialogTexts.h"
#include "qt/AboutDialog.h"
#include "qt/AddressSizeDialog.h"
#include "qt/AppIcon.h"
#include "qt/ControlId.h"
#include "qt/DeviceWatcher.h"
#include "qt/DialogFont.h"
#include "qt/DialogUnits.h"
#include "qt/NoWheelComboBox.h"
#include "qt/OptionBytesDialog.h"
#include "qt/OutcomeProgressBar.h"
#include "qt/QtText.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTextCursor>

namespace velm::qt {

namespace texts = dialog::texts;

// Draws the main window and passes what the user does to dialog_, which decides and calls back
// into the methods here to show, ask or store something. The controls are built before
// dialog_.Start(), because those methods use them without a null check, and device changes are
// watched only after that. A close request goes from done() to the dialog, and CloseWindow() is
// what really ends the window. On destruction the watcher goes first, then events are processed
// until a running job has ended.
MainWindow::MainWindow(UsbBackend& backend, QString commandLine, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint)
    , gui_(this)
    , dialog_(*this, gui_, backend, commandLine.toStdString())
{
    BuildControls();
    setWindowIcon(AppIcon());
    dialog_.Start();

    watcher_ = new DeviceWatcher(backend, this);
    connect(watcher_, &DeviceWatcher::Changed, this, [this] { dialog_.OnDevicesChanged(); });
}

MainWindow::~MainWindow()
{
    // Device changes forward to the dialog, which goes before the children.
    delete watcher_;
    watcher_ = nullptr;
    // Closing waits for the job, but an application that quits by other
    // means must still let the worker's last calls through before the
    // controls they touch go away.
    while (dialog_.Runner().Running())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    dialog_.Runner().Wait();
}

// Creates the controls, places them, sets the tab order and connects the signals. It runs once,
// from the constructor. No choice is checked here; ShowDownloadChoices() does that later.
void MainWindow::BuildControls()
{
    setWindowTitle(QString::fromStdString(texts::WindowTitle()));
    setFont(MakeDialogFont(9));
    // The font has to be set before this, since every position below derives from its metrics.
    // Divisions drop the fraction: with a base width of 7 pixels, 273 units are 273 * 7 / 4 = 477
    // pixels.
    const DialogUnits du(font());
    setFixedSize(du.X(273), du.Y(276));

    auto group = [&](std::string_view title, QRect rect) {
        auto* box = new QGroupBox(QtText(title), this);
        box->setGeometry(rect);
        return box;
    };
    auto button = [&](int id, std::string_view text, QRect rect) {
        auto* b = new QPushButton(QtText(text), this);
        SetControlId(b, id);
        // A push button in a QDialog is auto-default unless told otherwise and would handle Enter
        // itself while focused. Switched off, Enter reaches keyPressEvent(), where the dialog
        // decides what it does.
        b->setAutoDefault(false);
        b->setGeometry(rect);
        return b;
    };
    auto check = [&](int id, std::string_view text, QRect rect) {
        auto* c = new QCheckBox(QtText(text), this);
        SetControlId(c, id);
        // Never clip the label: a wider font than the template's may need more room.
        rect.setWidth(qMax(rect.width(), c->sizeHint().width()));
        c->setGeometry(rect);
        return c;
    };
    auto radio = [&](int id, std::string_view text, QRect rect) {
        auto* r = new QRadioButton(QtText(text), this);
        SetControlId(r, id);
        rect.setWidth(qMax(rect.width(), r->sizeHint().width()));
        r->setGeometry(rect);
        return r;
    };

    // Template order, which is also the tab order.
    QList<QGroupBox*> frames;
    frames << group({}, du.Rect(7, 3, 259, 266));

    auto* deviceLabel = new QLabel(QtText(texts::kDeviceLabel), this);
    deviceLabel->setGeometry(du.Rect(13, 12, 41, 12));
    deviceLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    deviceList_ = new NoWheelComboBox(this);
    SetControlId(deviceList_, 1000);
    // The height grows to the box's own hint where 12 units would be too low for it.
    deviceList_->setGeometry(du.X(59), du.Y(12), du.X(193), qMax(du.Y(12), deviceList_->sizeHint().height()));
    // The opened list may use what 106 units leave below the closed box, in rows of 10 units. With
    // a base height of 16 pixels and a box 24 pixels high that is (212 - 24) / 20 = 9 rows; the
    // outer limit keeps at least one.
    deviceList_->setMaxVisibleItems(qMax(1, (du.Y(106) - deviceList_->height()) / qMax(1, du.Y(10))));
    deviceList_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    deviceLabel->setBuddy(deviceList_);

    runAppButton_ = button(1001, texts::kRunAppButton, du.Rect(179, 67, 66, 14));
    frames << group(texts::kAppFileFrame, du.Rect(13, 29, 246, 28));

    fileField_ = new QLineEdit(this);
    SetControlId(fileField_, 1004);
    fileField_->setReadOnly(true);
    fileField_->setGeometry(du.Rect(18, 41, 199, 12));

    openButton_ = button(1005, texts::kOpenButton, du.Rect(219, 40, 36, 14));

    progress_ = new OutcomeProgressBar(this);
    SetControlId(progress_, 1011);
    progress_->setGeometry(du.Rect(13, 251, 246, 14));

    log_ = new QPlainTextEdit(this);
    SetControlId(log_, 1013);
    log_->setGeometry(du.Rect(13, 123, 246, 125));
    log_->setReadOnly(true);
    // This must follow setReadOnly(), which sets the interaction flags itself.
    log_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    log_->setLineWrapMode(QPlainTextEdit::NoWrap);
    log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // An undo history would grow with every appended entry.
    log_->setUndoRedoEnabled(false);
    log_->setFont(MakeDialogFont(10));
    // Whether the view follows the newest line is the dialog's to say; the
    // bar tells it where the user is. The range also changes after an append
    // (a scroll bar that appears takes height from the view), so the end is
    // kept on every range change.
    QScrollBar* logBar = log_->verticalScrollBar();
    // A log too short to scroll has value and maximum both 0, which counts as being at the end.
    connect(logBar, &QScrollBar::valueChanged, this,
            [this, logBar](int value) { dialog_.OnLogScrolled(value >= logBar->maximum()); });
    connect(logBar, &QScrollBar::rangeChanged, this, [this, logBar](int, int maximum) {
        if (dialog_.LogFollowsEnd())
            logBar->setValue(maximum);
    });

    downloadButton_ = button(1002, texts::kDownloadButton, du.Rect(179, 101, 66, 14));
    uploadButton_ = button(1003, texts::kUploadButton, du.Rect(179, 84, 66, 14));
    runAppBox_ = check(1012, texts::kRunAppBox, du.Rect(100, 104, 57, 12));
    verifyBox_ = check(1009, texts::kVerifyBox, du.Rect(100, 78, 57, 12));
    programBox_ = check(1010, texts::kProgramBox, du.Rect(100, 65, 57, 12));
    optionBytesBox_ = check(1014, texts::kOptionBytesBox, du.Rect(100, 91, 57, 12));
    frames << group(texts::kDownloadFrame, du.Rect(13, 57, 151, 62));
    doNotEraseRadio_ = radio(1015, texts::kDoNotEraseRadio, du.Rect(18, 100, 74, 10));
    fullChipRadio_ = radio(1016, texts::kFullChipRadio, du.Rect(18, 70, 74, 10));
    sectorsRadio_ = radio(1017, texts::kSectorsRadio, du.Rect(18, 85, 74, 10));
    frames << group(texts::kAppFunctionFrame, du.Rect(167, 57, 92, 62));

    // Frames sit behind the controls they surround, whatever their place in
    // the tab order, so that they never take a click meant for a control.
    for (QGroupBox* frame : frames) {
        frame->setFocusPolicy(Qt::NoFocus);
        frame->lower();
    }

    eraseGroup_ = new QButtonGroup(this);
    // The button ids are the EraseMode values themselves, so EraseChoice(), ShowDownloadChoices()
    // and the idToggled handler can convert between the two with a cast.
    eraseGroup_->addButton(doNotEraseRadio_, static_cast<int>(EraseMode::DoNotErase));
    eraseGroup_->addButton(fullChipRadio_, static_cast<int>(EraseMode::FullChip));
    eraseGroup_->addButton(sectorsRadio_, static_cast<int>(EraseMode::Sectors));

    const QList<QWidget*> tabOrder{deviceList_, runAppButton_, fileField_, openButton_, log_,
                                   downloadButton_, uploadButton_, runAppBox_, verifyBox_, programBox_,
                                   optionBytesBox_, doNotEraseRadio_, fullChipRadio_, sectorsRadio_};
    // Each call links just two widgets, so the pairs have to be chained in list order for the
    // whole sequence to hold.
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    progress_->setFocusPolicy(Qt::NoFocus);

    // This signal comes only from a choice by the user. The selection that ShowDeviceEntries()
    // sets from code is not reported back to the dialog.
    connect(deviceList_, &QComboBox::activated, this, [this] { ApplyDeviceSelection(); });
    connect(openButton_, &QPushButton::clicked, this, [this] { dialog_.OnOpenClicked(); });
    connect(downloadButton_, &QPushButton::clicked, this, [this] { dialog_.StartJob(Operation::TargetDownload); });
    connect(runAppButton_, &QPushButton::clicked, this, [this] { dialog_.StartJob(Operation::TargetRunApp); });
    connect(uploadButton_, &QPushButton::clicked, this, [this] { dialog_.StartJob(Operation::TargetReadData); });
    // The boxes use clicked and not toggled, because toggled also fires on setChecked() and would
    // send the dialog's own choices back to it from ShowDownloadChoices().
    connect(programBox_, &QCheckBox::clicked, this, [this](bool on) { dialog_.OnProgramToggled(on); });
    connect(verifyBox_, &QCheckBox::clicked, this, [this](bool on) { dialog_.OnVerifyToggled(on); });
    connect(runAppBox_, &QCheckBox::clicked, this, [this](bool on) { dialog_.OnRunAppToggled(on); });
    connect(optionBytesBox_, &QCheckBox::clicked, this, [this](bool on) { dialog_.OnOptionBytesToggled(on); });
    // A change of mode gives two signals, one for the button going off and one for the button
    // going on; only the second names the new mode. Unlike clicked, this signal also fires when
    // ShowDownloadChoices() changes the mode from code.
    connect(eraseGroup_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on)
            dialog_.OnEraseChosen(static_cast<EraseMode>(id));
    });

    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, &MainWindow::OnAbout);
}

bool MainWindow::RefreshDeviceList()
{
    dialog_.RefreshDeviceList();
    return true;
}

// Reads the index from the list, so it can also be called after code has set the selection, which
// sends no activated signal. The index is -1 when nothing is selected.
void MainWindow::ApplyDeviceSelection()
{
    dialog_.OnDeviceChosen(deviceList_->currentIndex());
}

// Goes through the dialog and not straight to the log control, since the dialog decides whether
// the view follows the end. AppendLogText() is the part that draws.
void MainWindow::AppendLog(const QString& text)
{
    dialog_.AppendLog(text.toStdString());
}

void MainWindow::ClearLog()
{
    dialog_.ClearLog();
}

QString MainWindow::LogText() const
{
    return log_->toPlainText();
}

int MainWindow::DeviceSelectionIndex() const
{
    return deviceList_->currentIndex();
}

// Gives an EraseMode value as a number, or -1 while no radio button is checked.
int MainWindow::EraseChoice() const
{
    return eraseGroup_->checkedId();
}

bool MainWindow::LoadImage(const QString& path)
{
    return dialog_.LoadImage(path.toStdString());
}

// ---- Drawing what the dialog decided.

void MainWindow::ShowDeviceEntries(const std::vector<std::string>& entries, int selected)
{
    // Qt selects the first entry by itself when it is added to an empty list, so the wanted
    // selection is set after the loop. With no entries the index stays at -1.
    deviceList_->clear();
    for (const std::string& entry : entries)
        deviceList_->addItem(QString::fromStdString(entry));
    if (!entries.empty())
        deviceList_->setCurrentIndex(selected);
}

void MainWindow::ShowDownloadChoices(const dialog::DownloadChoices& choices)
{
    programBox_->setChecked(choices.program);
    verifyBox_->setChecked(choices.verify);
    optionBytesBox_->setChecked(choices.optionBytes);
    runAppBox_->setChecked(choices.runApp);
    // Checking one button clears the other two through the exclusive group. The mode must be one
    // of the three registered in BuildControls(), as button() returns null for an unknown id.
    eraseGroup_->button(static_cast<int>(choices.erase))->setChecked(true);
}

void MainWindow::EnableJobControls(bool enable)
{
    // The log and the path field are not in the list, so their text can still be selected and
    // copied during a job. Disabling the focused control moves the focus away, so RememberFocus()
    // has to run before that.
    for (QWidget* control : std::initializer_list<QWidget*>{
             deviceList_, openButton_, fullChipRadio_, sectorsRadio_, doNotEraseRadio_, programBox_, verifyBox_,
             optionBytesBox_, runAppBox_, runAppButton_, uploadButton_, downloadButton_})
        control->setEnabled(enable);
}

void MainWindow::ShowImagePath(const std::string& path)
{
    fileField_->setText(QString::fromStdString(path));
}

// The text is inserted as it is, so it must bring its own line end. followEnd is passed in as a
// value because moving the caret can itself scroll to the end and report that to the dialog;
// setting the old position again then reports the user's real place.
void MainWindow::AppendLogText(const std::string& text, bool followEnd)
{
    // The caret goes to the end, which scrolls there; a user who had
    // scrolled up gets the view back where it was.
    QScrollBar* vertical = log_->verticalScrollBar();
    QScrollBar* horizontal = log_->horizontalScrollBar();
    // Read before the caret moves, since setTextCursor() already scrolls.
    const int top = vertical->value();
    const int left = horizontal->value();
    QTextCursor cursor = log_->textCursor();
    // Moving without keeping the anchor also drops the user's selection, which the insertion would
    // otherwise replace.
    cursor.movePosition(QTextCursor::End);
    log_->setTextCursor(cursor);
    log_->insertPlainText(QString::fromStdString(text));
    if (followEnd) {
        vertical->setValue(vertical->maximum());
    } else {
        vertical->setValue(top);
        horizontal->setValue(left);
    }
}

void MainWindow::ClearLogText()
{
    log_->clear();
}

void MainWindow::ShowProgress(const dialog::ProgressChange& change)
{
    // Only the values that are present are applied. The range comes before the position that
    // belongs to it: with 0 to 100 still set, a position of 150 meant for a range up to 200 would
    // lie outside.
    if (change.upper)
        progress_->setRange(0, *change.upper);
    if (change.position)
        progress_->SetPos(*change.position);
    if (change.caption)
        progress_->SetCaption(QString::fromStdString(*change.caption));
}

void MainWindow::ShowProgressBackground(Rgb color)
{
    progress_->backgroundColor = OutcomeProgressBar::Color(color);
    progress_->update();
}

// The first call wins: until the focus is restored or forgotten, later calls keep the widget
// already remembered. A disabled widget is not remembered, as it could not take the focus back.
void MainWindow::RememberFocus()
{
    QWidget* focused = focusWidget();
    if (!focusToRestore_ && focused && focused->isEnabled())
        focusToRestore_ = focused;
}

void MainWindow::RestoreFocus()
{
    // A widget that is still disabled stays remembered, so a later call can restore it once the
    // controls are enabled.
    if (!focusToRestore_ || !focusToRestore_->isEnabled())
        return;
    focusToRestore_->setFocus(Qt::OtherFocusReason);
    focusToRestore_.clear();
    fileField_->deselect(); // it held the focus in between, which selected its text
}

// Drops the remembered widget without focusing it, so the next RestoreFocus() does nothing and the
// next RememberFocus() starts afresh.
void MainWindow::ForgetFocus()
{
    focusToRestore_.clear();
}

// ---- Questions.

std::optional<std::string> MainWindow::ChooseOpenFile()
{
    const QString path = gui_.chooseOpenFile();
    // An empty path means that no file was chosen.
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

std::optional<velm::Platform::SaveChoice> MainWindow::ChooseSaveFile()
{
    return gui_.chooseSaveFile();
}

bool MainWindow::AskYesNo(const std::string& question)
{
    // Only Yes gives true; closing the box in another way counts as No. Yes is also the default
    // button, so Enter confirms.
    return QMessageBox::question(this, QtText(texts::kQuestionTitle), QString::fromStdString(question),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
        == QMessageBox::Yes;
}

bool MainWindow::AskAddressAndSize(dialog::AddressSizeForm& form)
{
    AddressSizeDialog ask(form, this);
    // The form is written only in the dialog's accept(), so after false it still holds the
    // proposed texts.
    return ask.exec() == QDialog::Accepted;
}

bool MainWindow::EditOptionBytes(OptionByteImage& image, std::uint16_t chipId)
{
    OptionBytesDialog editor(image, chipId, this);
    return editor.exec() == QDialog::Accepted;
}

void MainWindow::ShowAbout()
{
    AboutDialog about(this);
    about.exec();
}

std::optional<int> MainWindow::ReadSettingInt(const std::string& name)
{
    return gui_.ReadSettingInt(QString::fromStdString(name));
}

void MainWindow::WriteSettingInt(const std::string& name, int value)
{
    gui_.WriteSetting(QString::fromStdString(name), value);
}

void MainWindow::WriteSettingString(const std::string& name, const std::string& value)
{
    gui_.WriteSetting(QString::fromStdString(name), QString::fromStdString(value));
}

// ---- The window.

void MainWindow::CloseWindow(bool accepted)
{
    // Names the base class version on purpose: a plain done() would run the override below, which
    // would ask the dialog again and not close.
    QDialog::done(accepted ? QDialog::Accepted : QDialog::Rejected);
}

void MainWindow::JobEnded(ResultCode result)
{
    emit JobFinished(result);
}

// Does not call the base class, so the window stays open until the dialog calls CloseWindow().
void MainWindow::done(int result)
{
    // Every way to close (the close box, Escape, OK, the job's request) asks
    // the dialog, which may put it off until the job's end.
    dialog_.OnCloseRequest(result == QDialog::Accepted);
}

// Takes Escape and Enter away from QDialog, which would reject or click a default button. With
// another modifier, such as Shift, the key goes to QDialog as usual.
void MainWindow::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool closeKey = key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter;
    // Keypad Enter carries the keypad modifier; to the user it is Return.
    if (closeKey && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // Null when the focus is on something else, such as a check box. The ClickFocusedButton
        // case uses the pointer unchecked, so the dialog may give that outcome only when told that
        // a button has the focus.
        auto* focusedButton = qobject_cast<QPushButton*>(focusWidget());
        using Key = dialog::MainDialog::CloseKey;
        using Outcome = dialog::MainDialog::KeyOutcome;
        switch (dialog_.OnCloseKey(key == Qt::Key_Escape ? Key::Escape : Key::Enter, focusedButton != nullptr)) {
        case Outcome::Swallow:
            event->accept();
            return;
        case Outcome::ClickFocusedButton:
            focusedButton->click();
            event->accept();
            return;
        case Outcome::Accept:
            // Still only a request: accept() ends in done(), where the dialog may put the closing
            // off.
            accept();
            event->accept();
            return;
        case Outcome::PassOn:
            break;
        }
    }
    QDialog::keyPressEvent(event);
}

// The log and the path field have context menus of their own, so this one does not appear over
// them.
void MainWindow::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addAction(QtText(texts::kAboutMenuItem), this, &MainWindow::OnAbout);
    menu.exec(event->globalPos());
}

void MainWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Qt also sends a show event when a minimised window is restored, so OnShown() can be called
    // more than once.
    dialog_.OnShown();
}

} // namespace velm::qt
