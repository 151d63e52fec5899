// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "dialog/GuiThread.h"
#include "platform/Platform.h"

#include <QFileDialog>
#include <QObject>
#include <QSettings>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velm::qt {

// Qt's side of the dialog's platform: the GUI thread (the thread that built
// this object) for the display queue, the per-user settings store and the
// file dialogs. The queue, the order of calls and what waits for what live
// in the dialog layer (dialog::DialogPlatform).
class QtPlatform : public QObject, public dialog::GuiThread {
    Q_OBJECT
public:
    // `dialogParent`: the window the file dialogs belong to.
    explicit QtPlatform(QWidget* dialogParent);
    ~QtPlatform() override;

    // GuiThread.
    void RunAndWait(const std::function<void()>& task) override;
    void Wake(std::function<void()> task, std::chrono::milliseconds delay) override;

    // The dialogs that choose files. Tests replace them; by default they are
    // the toolkit's file dialogs. An empty path means Cancel.
    std::function<QString()> chooseOpenFile;
    std::function<std::optional<Platform::SaveChoice>()> chooseSaveFile;

    // The settings store, section "Settings".
    std::optional<int> ReadSettingInt(const QString& name);
    void WriteSetting(const QString& name, const QVariant& value);

    // The file dialogs, set up but not shown, and what the save dialog's
    // answer means.
    static std::unique_ptr<QFileDialog> MakeOpenFileDialog(QWidget* parent);
    static std::unique_ptr<QFileDialog> MakeSaveFileDialog(QWidget* parent);
    static Platform::SaveChoice SaveChoiceOf(const QFileDialog& dialog);

private:
    QSettings* Store();

    std::unique_ptr<QSettings> store_;
};

} // namespace velm::qt
