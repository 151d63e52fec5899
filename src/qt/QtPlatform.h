#pragma once

#include "platform/Platform.h"

#include <QFileDialog>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace velm::qt {

class MainWindow;

// The window's side of the platform. Every call from the job's worker thread
// is carried out on the window's thread, in the order the job made it; a call
// made on the window's thread runs directly.
//
// - Calls that answer (questions, dialogs, settings read, selection) wait
//   until the window has answered, after everything the job sent before.
// - Calls that only show something (log, bar, controls, settings write) join
//   an ordered queue that the window carries out in batches. The worker does
//   not wait for them: a round trip and a repaint per log line or per
//   256-byte page would make the window's Download far slower than the
//   console's, and nobody can read 40 updates a second anyway.
// - Consecutive progress changes in the queue merge into one, and a queue
//   that holds only progress is shown at the next frame (25 ms); anything
//   else is shown as soon as the window's thread is free.
class QtPlatform : public Platform {
public:
    explicit QtPlatform(MainWindow& dialog);
    ~QtPlatform() override;

    // The per-user settings store and section.
    static constexpr const char* kOrganization = "Local AppWizard-Generated Applications";
    static constexpr const char* kApplication = "VelmVovOvav";
    static constexpr const char* kSection = "Settings";

    // The dialogs that choose files. Tests replace them; by default they are
    // the toolkit's file dialogs. An empty path means Cancel.
    std::function<QString()> chooseOpenFile;
    std::function<std::optional<SaveChoice>()> chooseSaveFile;

    void AppendLog(const std::string& text) override;
    bool AskYesNo(const std::string& question) override;
    bool AskAddressAndSize(std::uint32_t& address, std::uint32_t& size) override;
    std::optional<SaveChoice> AskSaveFile() override;
    int ReadSettingInt(const std::string& name, int fallback) override;
    void WriteSettingInt(const std::string& name, int value) override;
    void WriteSettingString(const std::string& name, const std::string& value) override;
    void Sleep(std::chrono::milliseconds duration) override;
    void ClearLog() override;
    void SetProgressRange(std::uint16_t upper) override;
    void SetProgressPos(int position) override;
    void SetProgressCaption(const std::string& caption) override;
    void SetProgressBackground(Rgb color) override;
    void EnableJobControls(bool enable) override;
    int DeviceSelectionIndex() override;
    std::string LocalTimeText() override;
    void RequestClose() override;

    // The device-list selection of the job being started (nullopt once it is
    // over): the list cannot change while a job runs.
    void SetJobSelection(std::optional<int> selection);

    // Carries out what the queue holds; window thread only.
    void Flush();

    // The file dialogs, set up but not shown, and what the save dialog's
    // answer means.
    static std::unique_ptr<QFileDialog> MakeOpenFileDialog(QWidget* parent);
    static std::unique_ptr<QFileDialog> MakeSaveFileDialog(QWidget* parent);
    static SaveChoice SaveChoiceOf(const QFileDialog& dialog);

private:
    struct LogLines {
        QStringList lines;
    };
    struct ProgressChange {
        std::optional<std::uint16_t> upper;
        std::optional<int> position;
        std::optional<QString> caption;
    };
    using Action = std::function<void()>;
    using Step = std::variant<LogLines, ProgressChange, Action>;

    template <typename Fn>
    auto WaitOnWindowThread(Fn&& fn);
    // Adds to the queue: `merge` folds the change into the last step when
    // that is of the same kind and `mergeable` says it may, else into a new one.
    template <typename Kind, typename Merge>
    void Enqueue(Merge&& merge, bool (*mergeable)(const Kind&) = nullptr);
    void EnqueueAction(Action action);
    void Carry(Step& step);
    QSettings* Store();

    MainWindow& dialog_;
    std::unique_ptr<QSettings> store_;
    static constexpr int kNoJobSelection = -2;
    std::atomic<int> jobSelection_{kNoJobSelection};

    std::mutex queueMutex_;
    std::vector<Step> queue_;
    bool flushPosted_ = false;
    bool framePosted_ = false;
};

} // namespace velm::qt
