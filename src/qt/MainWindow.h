// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/ResultCode.h"
#include "dialog/MainDialog.h"
#include "dialog/MainDialogView.h"
#include "jobs/JobRunner.h"
#include "qt/QtPlatform.h"
#include "context/ProgrammingContext.h"

#include <QDialog>
#include <QPointer>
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

// The main window in Qt: the template's controls, their events forwarded to
// the dialog layer's MainDialog, and what it decides drawn. It owns the
// MainDialog (which owns the programming context, the platform and the job
// runner) and the Qt side of the platform.
class MainWindow : public QDialog, private dialog::MainDialogView {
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
    // One log entry, appended at the end whatever the user selected.
    void AppendLog(const QString& text);
    void ClearLog();
    int DeviceSelectionIndex() const;

    // A start request: refused (false) while a job is active.
    bool StartJob(Operation jobKind) { return dialog_.StartJob(jobKind); }
    // From a start request until the window has handled the job's end.
    bool JobActive() const { return dialog_.JobActive(); }
    // Loads an image as the "open" button does.
    bool LoadImage(const QString& path);

    dialog::MainDialog& Dialog() { return dialog_; }
    ProgrammingContext& Context() { return dialog_.Context(); }
    JobRunner& Runner() { return dialog_.Runner(); }
    dialog::DialogPlatform& Platform() { return dialog_.Platform(); }
    QtPlatform& Gui() { return gui_; }
    OutcomeProgressBar* Progress() const { return progress_; }
    NoWheelComboBox* DeviceList() const { return deviceList_; }
    QPlainTextEdit* LogPane() const { return log_; }
    QString LogText() const;
    int EraseChoice() const;
    // The result of the last finished job.
    ResultCode LastResult() const { return dialog_.LastResult(); }

signals:
    // Emitted on the window's thread once a job has ended and every deferred
    // refresh or close has been carried out.
    void JobFinished(velm::ResultCode result);

public slots:
    void OnAbout() { dialog_.OnAbout(); }

protected:
    void done(int result) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();

    // dialog::MainDialogView.
    void ShowDeviceEntries(const std::vector<std::string>& entries, int selected) override;
    void ShowDownloadChoices(const dialog::DownloadChoices& choices) override;
    void EnableJobControls(bool enable) override;
    void ShowImagePath(const std::string& path) override;
    void AppendLogText(const std::string& text, bool followEnd) override;
    void ClearLogText() override;
    void ShowProgress(const dialog::ProgressChange& change) override;
    void ShowProgressBackground(Rgb color) override;
    void RememberFocus() override;
    void RestoreFocus() override;
    void ForgetFocus() override;
    std::optional<std::string> ChooseOpenFile() override;
    std::optional<velm::Platform::SaveChoice> ChooseSaveFile() override;
    bool AskYesNo(const std::string& question) override;
    bool AskAddressAndSize(dialog::AddressSizeForm& form) override;
    bool EditOptionBytes(OptionByteImage& image, std::uint16_t chipId) override;
    void ShowAbout() override;
    std::optional<int> ReadSettingInt(const std::string& name) override;
    void WriteSettingInt(const std::string& name, int value) override;
    void WriteSettingString(const std::string& name, const std::string& value) override;
    void CloseWindow(bool accepted) override;
    void JobEnded(ResultCode result) override;

    QtPlatform gui_;
    dialog::MainDialog dialog_;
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
};

} // namespace velm::qt
