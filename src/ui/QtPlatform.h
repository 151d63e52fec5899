#pragma once

#include "platform/Platform.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace velm::ui {

class CVelmVovOvavDlg;

// The window's side of the platform. A call from the job's worker thread is
// carried out on the window's thread and returns when it is done there, so
// log lines and progress steps show in the order the job made them; a call
// made on the window's thread runs directly.
class QtPlatform : public Platform {
public:
    explicit QtPlatform(CVelmVovOvavDlg& dialog);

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

    static QString OpenFileDialog(QWidget* parent);
    static std::optional<SaveChoice> SaveFileDialog(QWidget* parent);

private:
    template <typename Fn>
    auto OnWindowThread(Fn&& fn);

    CVelmVovOvavDlg& dialog_;
};

} // namespace velm::ui
