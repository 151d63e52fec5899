#pragma once

#include "device/ResultCode.h"
#include "jobs/JobRunner.h"
#include "target/ProgrammingContext.h"
#include "qt/QtPlatform.h"

#include <QDialog>
#include <QPointer>
#include <QScopeGuard>
#include <QString>

#include <cstdint>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace velm {
class UsbBackend;
}

namespace velm::qt {

class NoWheelComboBox;
class OutcomeProgressBar;
class DeviceWatcher;

// The main window: device list, image file, Download choices, the three job
// buttons, the log and the progress bar. It owns the programming context and
// the job runner.
//
// A job is active from its start request until the window has handled its
// end, both on the window's thread; the worker's own state is never asked.
// While a job is active, the job controls stay off, device changes and close
// requests wait for its end, and no second job can start. Device changes
// also wait while a dialog of the window is open.
class MainWindow : public QDialog {
    Q_OBJECT
public:
    // `commandLine`: the whole text after the program name. When it names an
    // existing file, the window loads it and downloads it once shown, and
    // closes itself when that job succeeds.
    explicit MainWindow(UsbBackend& backend, QString commandLine = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Rebuilds the device list and selects the saved "UsbPort" position.
    bool RefreshDeviceList();
    // Takes the model and the device index from the selected entry.
    void ApplyDeviceSelection();
    // The controls that start or configure a job, in one go.
    void EnableJobControls(bool enable);
    // The job's own request for its controls: off at once, but on only when
    // the window handles the job's end, so that nothing can be clicked while
    // the job still counts as active.
    void EnableJobControlsForJob(bool enable);
    // One log entry, appended at the end whatever the user selected.
    void AppendLog(const QString& text);
    // Several entries in one go, as if appended one by one.
    void AppendLogLines(const QStringList& lines);
    void ClearLog();
    int DeviceSelectionIndex() const;

    // A start request: the Download choices go into the context and the job
    // starts on its worker. Refused (false) while a job is active.
    bool StartJob(Operation jobKind);
    // From a start request until the window has handled the job's end.
    bool JobActive() const { return jobActive_; }
    // Loads an image as the "open" button does.
    bool LoadImage(const QString& path);

    ProgrammingContext& Context() { return context_; }
    JobRunner& Runner() { return runner_; }
    QtPlatform& Platform() { return platform_; }
    OutcomeProgressBar* Progress() const { return progress_; }
    NoWheelComboBox* DeviceList() const { return deviceList_; }
    QPlainTextEdit* LogPane() const { return log_; }
    QString LogText() const;
    int EraseChoice() const;
    // The result of the last finished job.
    ResultCode LastResult() const { return lastResult_; }

    // Runs `dialog` (a call that shows a modal dialog of the window and
    // returns its outcome). Device changes wait until it has returned: the
    // dialog, or what its answer leads to, may work on the selected model.
    template <typename Dialog>
    auto RunModal(Dialog&& dialog)
    {
        ++modalDepth_;
        const auto closed = qScopeGuard([this] { OnModalClosed(); });
        return dialog();
    }

signals:
    // Emitted on the window's thread once a job has ended and every deferred
    // refresh or close has been carried out.
    void JobFinished(velm::ResultCode result);

public slots:
    // The job's request to close the window after a command-line Download.
    void OnCloseRequest();
    void OnAbout();

protected:
    void done(int result) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void CommandLineStart();
    void OnOpen();
    void OnOptionBytes();
    void OnDeviceChange();
    void OnJobFinished(ResultCode result);
    void OnModalClosed();
    // Where the focus goes back when the controls come on again.
    void RememberFocus();
    void RestoreFocus();

    UsbBackend& backend_;
    QString commandLine_;
    ProgrammingContext context_;
    QtPlatform platform_;
    JobRunner runner_;
    DeviceWatcher* watcher_ = nullptr;

    NoWheelComboBox* deviceList_ = nullptr;
    QLineEdit* fileField_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QPushButton* runAppButton_ = nullptr;
    QPushButton* uploadButton_ = nullptr;
    QPushButton* downloadButton_ = nullptr;
    QCheckBox* programBox_ = nullptr;
    QCheckBox* verifyBox_ = nullptr;
    QCheckBox* optionBytesBox_ = nullptr;
    QCheckBox* runAppBox_ = nullptr;
    QRadioButton* doNotEraseRadio_ = nullptr;
    QRadioButton* fullChipRadio_ = nullptr;
    QRadioButton* sectorsRadio_ = nullptr;
    QButtonGroup* eraseGroup_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    OutcomeProgressBar* progress_ = nullptr;
    QPointer<QWidget> focusToRestore_;
    bool logFollowsEnd_ = true;

    bool started_ = false;
    bool jobActive_ = false;
    int modalDepth_ = 0;
    bool refreshPending_ = false;
    bool closePending_ = false;
    bool closeNoticeShown_ = false;
    int pendingCloseResult_ = QDialog::Rejected;
    ResultCode lastResult_ = rc::Ok;
};

} // namespace velm::qt
