#include "ui/MainWindow.h"

#include "optionbytes/OptionFields.h"
#include "target/DeviceListing.h"
#include "target/LoadImageFile.h"
#include "target/ModelTable.h"
#include "ui/AboutDialog.h"
#include "ui/AppIcon.h"
#include "ui/ControlId.h"
#include "ui/DeviceWatcher.h"
#include "ui/DialogFont.h"
#include "ui/DialogUnits.h"
#include "ui/NoWheelComboBox.h"
#include "ui/OptionBytesDialog.h"
#include "ui/OutcomeProgressBar.h"
#include "version/Version.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QShortcut>
#include <QTextCursor>
#include <QThread>

#include <charconv>

namespace velm::ui {
namespace {


const QString kCloseNotice = QStringLiteral("The window closes when the job has finished.");

QString ModelName(std::uint16_t chipId)
{
    for (const auto& model : kModelTable) {
        if (model.chipId == chipId)
            return QString::fromLatin1(model.displayName.data(), static_cast<qsizetype>(model.displayName.size()));
    }
    return QStringLiteral("%1").arg(chipId, 3, 16, QLatin1Char('0'));
}

} // namespace

MainWindow::MainWindow(UsbBackend& backend, QString commandLine, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint)
    , backend_(backend)
    , commandLine_(std::move(commandLine))
    , platform_(*this)
    , runner_(context_, platform_, backend)
{
    context_.usbIndex = 0;
    BuildControls();
    setWindowIcon(AppIcon());

    // The worker tells the window that the job is over; everything that
    // waited for the end runs then, on this thread. The worker does not wait
    // for it.
    runner_.SetFinishedHandler([this](ResultCode result) {
        QMetaObject::invokeMethod(this, [this, result] { OnJobFinished(result); }, Qt::QueuedConnection);
    });

    programBox_->setChecked(context_.programEnabled);
    verifyBox_->setChecked(context_.verifyEnabled);
    optionBytesBox_->setChecked(context_.optionBytesEnabled);
    runAppBox_->setChecked(context_.runAppEnabled);
    RefreshDeviceList();
    eraseGroup_->button(static_cast<int>(context_.eraseMode))->setChecked(true);

    watcher_ = new DeviceWatcher(backend_, this);
    connect(watcher_, &DeviceWatcher::Changed, this, &MainWindow::OnDeviceChange);
}

MainWindow::~MainWindow()
{
    // Closing waits for the job, but an application that quits by other
    // means must still let the worker's last calls through before the
    // controls they touch go away.
    while (runner_.Running())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    runner_.Wait();
}

void MainWindow::BuildControls()
{
    setWindowTitle(QStringLiteral("Velm Dfu Tool V" VELM_VERSION));
    setFont(MakeDialogFont(9));
    const DialogUnits du(font());
    setFixedSize(du.X(273), du.Y(276));

    auto group = [&](const QString& title, QRect rect) {
        auto* box = new QGroupBox(title, this);
        box->setGeometry(rect);
        return box;
    };
    auto button = [&](int id, const QString& text, QRect rect) {
        auto* b = new QPushButton(text, this);
        SetControlId(b, id);
        b->setAutoDefault(false);
        b->setGeometry(rect);
        return b;
    };
    auto check = [&](int id, const QString& text, QRect rect) {
        auto* c = new QCheckBox(text, this);
        SetControlId(c, id);
        // Never clip the label: a wider font than the template's may need more room.
        rect.setWidth(qMax(rect.width(), c->sizeHint().width()));
        c->setGeometry(rect);
        return c;
    };
    auto radio = [&](int id, const QString& text, QRect rect) {
        auto* r = new QRadioButton(text, this);
        SetControlId(r, id);
        rect.setWidth(qMax(rect.width(), r->sizeHint().width()));
        r->setGeometry(rect);
        return r;
    };

    // Template order, which is also the tab order.
    QList<QGroupBox*> frames;
    frames << group(QString(), du.Rect(7, 3, 259, 266));

    auto* deviceLabel = new QLabel(QStringLiteral("DFU Device"), this);
    deviceLabel->setGeometry(du.Rect(13, 12, 41, 12));
    deviceLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    deviceList_ = new NoWheelComboBox(this);
    SetControlId(deviceList_, 1000);
    deviceList_->setGeometry(du.X(59), du.Y(12), du.X(193), qMax(du.Y(12), deviceList_->sizeHint().height()));
    deviceList_->setMaxVisibleItems(qMax(1, (du.Y(106) - deviceList_->height()) / qMax(1, du.Y(10))));
    deviceList_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    deviceLabel->setBuddy(deviceList_);

    runAppButton_ = button(1001, QStringLiteral("Run to App"), du.Rect(179, 67, 66, 14));
    frames << group(QStringLiteral("APP File"), du.Rect(13, 29, 246, 28));

    fileField_ = new QLineEdit(this);
    SetControlId(fileField_, 1004);
    fileField_->setReadOnly(true);
    fileField_->setGeometry(du.Rect(18, 41, 199, 12));

    openButton_ = button(1005, QStringLiteral("open"), du.Rect(219, 40, 36, 14));

    progress_ = new OutcomeProgressBar(this);
    SetControlId(progress_, 1011);
    progress_->setGeometry(du.Rect(13, 251, 246, 14));

    log_ = new QPlainTextEdit(this);
    SetControlId(log_, 1013);
    log_->setGeometry(du.Rect(13, 123, 246, 125));
    log_->setReadOnly(true);
    log_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    log_->setLineWrapMode(QPlainTextEdit::NoWrap);
    log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    log_->setUndoRedoEnabled(false);
    log_->setFont(MakeDialogFont(10));
    // The view follows the newest line unless the user scrolled up to read.
    // The range also changes after an append (a scroll bar that appears takes
    // height from the view), so the end is kept on every range change.
    QScrollBar* logBar = log_->verticalScrollBar();
    connect(logBar, &QScrollBar::valueChanged, this,
            [this, logBar](int value) { logFollowsEnd_ = value >= logBar->maximum(); });
    connect(logBar, &QScrollBar::rangeChanged, this, [this, logBar](int, int maximum) {
        if (logFollowsEnd_)
            logBar->setValue(maximum);
    });

    downloadButton_ = button(1002, QStringLiteral("Download"), du.Rect(179, 101, 66, 14));
    uploadButton_ = button(1003, QStringLiteral("Upload"), du.Rect(179, 84, 66, 14));
    runAppBox_ = check(1012, QStringLiteral("Run to App"), du.Rect(100, 104, 57, 12));
    verifyBox_ = check(1009, QStringLiteral("Verify"), du.Rect(100, 78, 57, 12));
    programBox_ = check(1010, QStringLiteral("Program"), du.Rect(100, 65, 57, 12));
    optionBytesBox_ = check(1014, QStringLiteral("Option Bytes"), du.Rect(100, 91, 57, 12));
    frames << group(QStringLiteral("Download Function"), du.Rect(13, 57, 151, 62));
    doNotEraseRadio_ = radio(1015, QStringLiteral("Do not Erase"), du.Rect(18, 100, 74, 10));
    fullChipRadio_ = radio(1016, QStringLiteral("Erase Full Chip"), du.Rect(18, 70, 74, 10));
    sectorsRadio_ = radio(1017, QStringLiteral("Erase Sectors"), du.Rect(18, 85, 74, 10));
    frames << group(QStringLiteral("App Function"), du.Rect(167, 57, 92, 62));

    // Frames sit behind the controls they surround, whatever their place in
    // the tab order, so that they never take a click meant for a control.
    for (QGroupBox* frame : frames) {
        frame->setFocusPolicy(Qt::NoFocus);
        frame->lower();
    }

    eraseGroup_ = new QButtonGroup(this);
    eraseGroup_->addButton(doNotEraseRadio_, static_cast<int>(EraseMode::DoNotErase));
    eraseGroup_->addButton(fullChipRadio_, static_cast<int>(EraseMode::FullChip));
    eraseGroup_->addButton(sectorsRadio_, static_cast<int>(EraseMode::Sectors));

    const QList<QWidget*> tabOrder{deviceList_, runAppButton_, fileField_, openButton_, log_,
                                   downloadButton_, uploadButton_, runAppBox_, verifyBox_, programBox_,
                                   optionBytesBox_, doNotEraseRadio_, fullChipRadio_, sectorsRadio_};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    progress_->setFocusPolicy(Qt::NoFocus);

    connect(deviceList_, &QComboBox::activated, this, [this] { ApplyDeviceSelection(); });
    connect(openButton_, &QPushButton::clicked, this, &MainWindow::OnOpen);
    connect(downloadButton_, &QPushButton::clicked, this, [this] { StartJob(Operation::TargetDownload); });
    connect(runAppButton_, &QPushButton::clicked, this, [this] { StartJob(Operation::TargetRunApp); });
    connect(uploadButton_, &QPushButton::clicked, this, [this] { StartJob(Operation::TargetReadData); });
    connect(programBox_, &QCheckBox::clicked, this, [this](bool on) { context_.programEnabled = on; });
    connect(verifyBox_, &QCheckBox::clicked, this, [this](bool on) { context_.verifyEnabled = on; });
    connect(runAppBox_, &QCheckBox::clicked, this, [this](bool on) { context_.runAppEnabled = on; });
    connect(optionBytesBox_, &QCheckBox::clicked, this, &MainWindow::OnOptionBytes);

    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, &MainWindow::OnAbout);
}

bool MainWindow::RefreshDeviceList()
{
    // A job works on the selected device and the current profile, and an open
    // dialog may too: the list is rebuilt once they are over.
    if (jobActive_ || modalDepth_ > 0) {
        refreshPending_ = true;
        return true;
    }
    refreshPending_ = false;

    const int saved = platform_.ReadSettingInt("UsbPort", 0);
    deviceList_->clear();
    const auto entries = ListDeviceEntries(backend_);
    for (const auto& entry : entries)
        deviceList_->addItem(QString::fromStdString(entry.text));
    const int total = static_cast<int>(entries.size());
    if (total > 0) {
        deviceList_->setCurrentIndex(qMin(total - 1, saved));
        ApplyDeviceSelection();
    }
    if (total == 0)
        RememberFocus();
    EnableJobControls(total > 0);
    if (total > 0)
        RestoreFocus();
    return true;
}

void MainWindow::ApplyDeviceSelection()
{
    const std::string text = deviceList_->currentIndex() < 0 ? std::string() : deviceList_->currentText().toStdString();
    for (const auto& model : kModelTable) {
        if (text.find(model.displayName) != std::string::npos) {
            context_.SelectTargetProfile(model.chipId);
            break;
        }
    }
    static const QRegularExpression usbSuffix(QStringLiteral("\\(USB([0-9]+)\\)$"));
    const auto match = usbSuffix.match(QString::fromStdString(text));
    if (match.hasMatch()) {
        const std::string digits = match.captured(1).toStdString();
        std::uint32_t index = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
        if (error == std::errc() && end == digits.data() + digits.size())
            context_.usbIndex = index;
    }
}

void MainWindow::EnableJobControls(bool enable)
{
    for (QWidget* control : std::initializer_list<QWidget*>{
             deviceList_, openButton_, fullChipRadio_, sectorsRadio_, doNotEraseRadio_, programBox_, verifyBox_,
             optionBytesBox_, runAppBox_, runAppButton_, uploadButton_, downloadButton_})
        control->setEnabled(enable);
}

void MainWindow::EnableJobControlsForJob(bool enable)
{
    // Controls on while the job still counts as active would take clicks
    // that are then refused; they come on in OnJobFinished.
    if (enable && jobActive_)
        return;
    EnableJobControls(enable);
}

void MainWindow::RememberFocus()
{
    // Disabling the controls moves the focus away; it goes back where the
    // user left it.
    QWidget* focused = focusWidget();
    if (!focusToRestore_ && focused && focused->isEnabled())
        focusToRestore_ = focused;
}

void MainWindow::RestoreFocus()
{
    if (!focusToRestore_ || !focusToRestore_->isEnabled())
        return;
    focusToRestore_->setFocus(Qt::OtherFocusReason);
    focusToRestore_.clear();
    fileField_->deselect(); // it held the focus in between, which selected its text
}

void MainWindow::AppendLog(const QString& text)
{
    AppendLogLines(QStringList{text});
}

void MainWindow::AppendLogLines(const QStringList& lines)
{
    // Each entry ends with a line end; CR LF inside an entry breaks the line.
    QString text;
    for (const QString& line : lines) {
        text += line;
        text += QLatin1Char('\n');
    }
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The caret goes to the end, which scrolls there; a user who had
    // scrolled up gets the view back where it was.
    QScrollBar* vertical = log_->verticalScrollBar();
    QScrollBar* horizontal = log_->horizontalScrollBar();
    const bool follow = logFollowsEnd_;
    const int top = vertical->value();
    const int left = horizontal->value();
    QTextCursor cursor = log_->textCursor();
    cursor.movePosition(QTextCursor::End);
    log_->setTextCursor(cursor);
    log_->insertPlainText(text);
    if (follow) {
        vertical->setValue(vertical->maximum());
    } else {
        vertical->setValue(top);
        horizontal->setValue(left);
    }
    logFollowsEnd_ = follow;
}

void MainWindow::ClearLog()
{
    log_->clear();
    logFollowsEnd_ = true;
    // A close asked for before the job cleared its log is still coming.
    if (jobActive_ && closeNoticeShown_)
        AppendLog(kCloseNotice);
}

QString MainWindow::LogText() const
{
    return log_->toPlainText();
}

int MainWindow::DeviceSelectionIndex() const
{
    return deviceList_->currentIndex();
}

int MainWindow::EraseChoice() const
{
    return eraseGroup_->checkedId();
}

bool MainWindow::StartJob(Operation jobKind)
{
    if (jobActive_)
        return false;
    // The last job's worker handed over its result before the window saw
    // its end; at most its return is left, so this never waits for us.
    runner_.Wait();
    const int choice = EraseChoice();
    if (choice >= 0)
        context_.eraseMode = static_cast<EraseMode>(choice);
    jobActive_ = true;
    // Off before the worker runs, so that nothing clicked in between can
    // change what it reads. The focus is taken once, here, before the
    // controls lose it.
    focusToRestore_.clear();
    RememberFocus();
    EnableJobControls(false);
    platform_.SetJobSelection(DeviceSelectionIndex());
    if (!runner_.Start(jobKind)) {
        jobActive_ = false;
        platform_.SetJobSelection(std::nullopt);
        EnableJobControls(true);
        RestoreFocus();
        return false;
    }
    return true;
}

bool MainWindow::LoadImage(const QString& path)
{
    const bool loaded = LoadImageFile(context_, platform_, std::filesystem::path(path.toStdString()));
    if (loaded)
        fileField_->setText(path);
    return loaded;
}

void MainWindow::OnOpen()
{
    if (jobActive_)
        return;
    const QString path = RunModal([this] { return platform_.chooseOpenFile(); });
    if (!path.isEmpty())
        LoadImage(path);
}

void MainWindow::OnOptionBytes()
{
    context_.optionBytesEnabled = optionBytesBox_->isChecked();
    if (!optionBytesBox_->isChecked() || jobActive_)
        return;
    // The editor works on a copy in the layout of the model it opened with;
    // the copy goes back only while that model is still selected.
    const std::uint16_t model = context_.chipId;
    OptionByteImage edited = context_.optionBytes;
    OptionBytesDialog editor(edited, model, this);
    RunModal([&] {
        if (editor.exec() != QDialog::Accepted)
            return;
        if (context_.chipId != model) {
            platform_.AppendLog(QStringLiteral("The option bytes of %1 were not applied: %2 is selected now.")
                                    .arg(ModelName(model), ModelName(context_.chipId))
                                    .toStdString());
            return;
        }
        context_.optionBytes = edited;
    });
}

void MainWindow::OnDeviceChange()
{
    RefreshDeviceList();
}

void MainWindow::OnJobFinished(ResultCode result)
{
    // The worker has made its last call; its thread is joined by the next
    // start, never here.
    platform_.Flush();
    platform_.SetJobSelection(std::nullopt);
    jobActive_ = false;
    closeNoticeShown_ = false;
    lastResult_ = result;
    EnableJobControls(true);
    RestoreFocus();
    if (refreshPending_)
        RefreshDeviceList();
    if (closePending_) {
        closePending_ = false;
        QDialog::done(pendingCloseResult_);
    }
    emit JobFinished(result);
}

void MainWindow::OnModalClosed()
{
    --modalDepth_;
    if (modalDepth_ == 0 && refreshPending_ && !jobActive_)
        RefreshDeviceList();
}

void MainWindow::OnCloseRequest()
{
    done(QDialog::Accepted);
}

void MainWindow::OnAbout()
{
    AboutDialog about(this);
    RunModal([&] { return about.exec(); });
}

void MainWindow::done(int result)
{
    // The worker uses the context and the controls until it has finished.
    if (jobActive_) {
        if (!closePending_ && result == QDialog::Rejected) {
            // After the job's lines, shown or still queued: on this thread
            // the queue is carried up to and including the notice at once.
            platform_.AppendLog(kCloseNotice.toStdString());
            closeNoticeShown_ = true;
        }
        closePending_ = true;
        pendingCloseResult_ = result;
        return;
    }
    QDialog::done(result);
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool closeKey = key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter;
    // Keypad Enter carries the keypad modifier; to the user it is Return.
    if (closeKey && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // A stray key during a job does not end the window.
        if (jobActive_) {
            event->accept();
            return;
        }
        if (key != Qt::Key_Escape) {
            // Enter clicks the focused button; anywhere else it is OK.
            if (auto* focused = qobject_cast<QPushButton*>(focusWidget())) {
                focused->click();
            } else {
                accept();
            }
            event->accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addAction(QStringLiteral("&About VelmVovOvav..."), this, &MainWindow::OnAbout);
    menu.exec(event->globalPos());
}

void MainWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (started_)
        return;
    started_ = true;
    QMetaObject::invokeMethod(this, &MainWindow::CommandLineStart, Qt::QueuedConnection);
}

void MainWindow::CommandLineStart()
{
    if (commandLine_.isEmpty() || !QFileInfo::exists(commandLine_)) {
        context_.commandLineRun = false;
        return;
    }
    context_.commandLineRun = true;
    // A file that does not load leaves nothing worth downloading; the log
    // keeps the reason and the window stays open.
    if (!LoadImage(commandLine_)) {
        context_.commandLineRun = false;
        return;
    }
    StartJob(Operation::TargetDownload);
}

} // namespace velm::ui
