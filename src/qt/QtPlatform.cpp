// SPDX-License-Identifier: Apache-2.0
#include "qt/QtPlatform.h"

#include "dialog/DialogTexts.h"
#include "qt/QtText.h"

#include <QStringList>
#include <QTimer>

namespace velm::qt {
namespace {

QString Key(const QString& name)
{
    return QtText(dialog::texts::kSettingsSection) + QLatin1Char('/') + name;
}

} // namespace

QtPlatform::QtPlatform(QWidget* dialogParent)
    : chooseOpenFile([dialogParent] {
        const auto files = MakeOpenFileDialog(dialogParent);
        if (files->exec() != QDialog::Accepted || files->selectedFiles().isEmpty())
            return QString();
        return files->selectedFiles().front();
    })
    , chooseSaveFile([dialogParent]() -> std::optional<Platform::SaveChoice> {
        const auto files = MakeSaveFileDialog(dialogParent);
        if (files->exec() != QDialog::Accepted || files->selectedFiles().isEmpty())
            return std::nullopt;
        return SaveChoiceOf(*files);
    })
{
}

QtPlatform::~QtPlatform() = default;

void QtPlatform::RunAndWait(const std::function<void()>& task)
{
    QMetaObject::invokeMethod(this, [&task] { task(); }, Qt::BlockingQueuedConnection);
}

void QtPlatform::Wake(std::function<void()> task, std::chrono::milliseconds delay)
{
    // Queued on this object: dropped with it, never run on a window that
    // is gone. A delayed task starts its timer on the GUI thread.
    if (delay.count() <= 0) {
        QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, task = std::move(task), delay]() mutable {
            QTimer::singleShot(delay, this, std::move(task));
        },
        Qt::QueuedConnection);
}

QSettings* QtPlatform::Store()
{
    // One store for the window's life: Qt writes it back to disk on its own
    // schedule, not inside the job's connect.
    if (!store_) {
        store_ = std::make_unique<QSettings>(QtText(dialog::texts::kSettingsOrganization),
                                             QtText(dialog::texts::kSettingsApplication));
    }
    return store_.get();
}

std::optional<int> QtPlatform::ReadSettingInt(const QString& name)
{
    bool ok = false;
    const int value = Store()->value(Key(name)).toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

void QtPlatform::WriteSetting(const QString& name, const QVariant& value)
{
    // Every job writes "UsbPort", nearly always with the value it holds.
    // QSettings would rewrite and sync its whole file for each write, a
    // disk flush per job; the file only changes when the value does. (A
    // value read back from the file is text, one set in this run may be a
    // number: compared as text.)
    const QString key = Key(name);
    const QVariant stored = Store()->value(key);
    if (stored.isValid() && stored.toString() == value.toString())
        return;
    Store()->setValue(key, value);
}

std::unique_ptr<QFileDialog> QtPlatform::MakeOpenFileDialog(QWidget* parent)
{
    // The label the user sees, then the patterns in a second parenthesis.
    QStringList filters;
    for (const dialog::texts::OpenFilter& filter : dialog::texts::kOpenFilters)
        filters << QtText(filter.label) + QStringLiteral(" (") + QtText(filter.patterns) + QLatin1Char(')');
    auto files = std::make_unique<QFileDialog>(parent);
    files->setFileMode(QFileDialog::ExistingFile);
    files->setAcceptMode(QFileDialog::AcceptOpen);
    files->setOption(QFileDialog::HideNameFilterDetails);
    files->setNameFilters(filters);
    return files;
}

std::unique_ptr<QFileDialog> QtPlatform::MakeSaveFileDialog(QWidget* parent)
{
    QStringList filters;
    for (std::string_view filter : dialog::texts::kSaveFilters)
        filters << QtText(filter);
    auto files = std::make_unique<QFileDialog>(parent);
    files->setAcceptMode(QFileDialog::AcceptSave);
    files->setFileMode(QFileDialog::AnyFile);
    files->setNameFilters(filters);
    return files;
}

Platform::SaveChoice QtPlatform::SaveChoiceOf(const QFileDialog& dialog)
{
    Platform::SaveChoice choice;
    if (!dialog.selectedFiles().isEmpty())
        choice.path = dialog.selectedFiles().front().toStdString();
    choice.filterIndex = static_cast<int>(dialog.nameFilters().indexOf(dialog.selectedNameFilter()));
    return choice;
}

} // namespace velm::qt
