/*
 * Serves the job's requests for log lines, prompts, progress and stored settings through the main
 * window. A typical method wraps its body in a lambda and passes it to OnWindowThread(), which
 * runs it in place or posts it to the window's thread and waits. Sleep() and LocalTimeText() use
 * no widget and stay on the calling thread, while RequestClose() posts without waiting. Settings
 * are reached through a QSettings built for each access, so the object holds just the dialog
 * reference and the two file choosers.
 */
#include "ui/QtPlatform.h"

#include "ui/SetAddrSizeDlg.h"
#include "ui/VelmVovOvavDlg.h"
#include "ui/XProgressCtrl.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>
#include <QThread>
#include <QTime>

#include <thread>
#include <type_traits>

namespace velm::ui {
namespace {

// The slash makes QSettings treat the section as a group: "Port" becomes "Settings/Port".
QString Key(const std::string& name)
{
    return QString::fromLatin1(QtPlatform::kSection) + QLatin1Char('/') + QString::fromStdString(name);
}

QSettings Store()
{
    return QSettings(QString::fromLatin1(QtPlatform::kOrganization), QString::fromLatin1(QtPlatform::kApplication));
}

} // namespace

// The default choosers keep a reference to the dialog, as dialog_ does, so the dialog must outlive
// this object.
QtPlatform::QtPlatform(CVelmVovOvavDlg& dialog)
    : chooseOpenFile([&dialog] { return OpenFileDialog(&dialog); })
    , chooseSaveFile([&dialog] { return SaveFileDialog(&dialog); })
    , dialog_(dialog)
{
}

// The caller stays blocked until fn has returned, which is why the lambdas below can capture
// arguments and locals by reference. The window's thread must be running its event loop: if it
// were waiting for the worker meanwhile, neither would go on.
template <typename Fn>
auto QtPlatform::OnWindowThread(Fn&& fn)
{
    // A blocking call from the window's own thread would wait for itself.
    using Result = std::invoke_result_t<Fn>;
    if (QThread::currentThread() == dialog_.thread())
        return fn();
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(&dialog_, std::forward<Fn>(fn), Qt::BlockingQueuedConnection);
    } else {
        // Needs a default-constructible Result, which the posted call then overwrites.
        Result result{};
        QMetaObject::invokeMethod(&dialog_, std::forward<Fn>(fn), Qt::BlockingQueuedConnection, &result);
        return result;
    }
}

void QtPlatform::AppendLog(const std::string& text)
{
    OnWindowThread([&] { dialog_.AppendLog(QString::fromStdString(text)); });
}

bool QtPlatform::AskYesNo(const std::string& question)
{
    return OnWindowThread([&] {
        return QMessageBox::question(&dialog_, QString::fromLatin1(kApplication), QString::fromStdString(question),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
            == QMessageBox::Yes;
    });
}

// The arguments are both the dialog's starting values and its output; on Cancel they keep what the
// caller passed in.
bool QtPlatform::AskAddressAndSize(std::uint32_t& address, std::uint32_t& size)
{
    return OnWindowThread([&] {
        CSetAddrSizeDlg dialog(&dialog_);
        dialog.address = address;
        dialog.size = size;
        if (dialog.exec() != QDialog::Accepted)
            return false;
        address = dialog.address;
        size = dialog.size;
        return true;
    });
}

std::optional<Platform::SaveChoice> QtPlatform::AskSaveFile()
{
    // Looked up at call time, so a replaced chooser also runs on the window's thread.
    return OnWindowThread([&] { return chooseSaveFile(); });
}

int QtPlatform::ReadSettingInt(const std::string& name, int fallback)
{
    return OnWindowThread([&] {
        bool ok = false;
        // A missing key gives an invalid QVariant, whose toInt() clears ok just as text that is no
        // number does; both end in the fallback. A stored 0 is returned as 0.
        const int value = Store().value(Key(name)).toInt(&ok);
        return ok ? value : fallback;
    });
}

void QtPlatform::WriteSettingInt(const std::string& name, int value)
{
    OnWindowThread([&] { Store().setValue(Key(name), value); });
}

void QtPlatform::WriteSettingString(const std::string& name, const std::string& value)
{
    OnWindowThread([&] { Store().setValue(Key(name), QString::fromStdString(value)); });
}

void QtPlatform::Sleep(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

void QtPlatform::ClearLog()
{
    OnWindowThread([&] { dialog_.ClearLog(); });
}

void QtPlatform::SetProgressRange(std::uint16_t upper)
{
    OnWindowThread([&] { dialog_.Progress()->setRange(0, upper); });
}

void QtPlatform::SetProgressPos(int position)
{
    OnWindowThread([&] { dialog_.Progress()->SetPos(position); });
}

void QtPlatform::SetProgressCaption(const std::string& caption)
{
    OnWindowThread([&] { dialog_.Progress()->SetCaption(QString::fromStdString(caption)); });
}

void QtPlatform::SetProgressBackground(Rgb color)
{
    OnWindowThread([&] {
        dialog_.Progress()->backgroundColor = QColor(color.red, color.green, color.blue);
        dialog_.Progress()->update();
    });
}

void QtPlatform::EnableJobControls(bool enable)
{
    OnWindowThread([&] { dialog_.EnableJobControls(enable); });
}

int QtPlatform::DeviceSelectionIndex()
{
    return OnWindowThread([&] { return dialog_.DeviceSelectionIndex(); });
}

std::string QtPlatform::LocalTimeText()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
}

void QtPlatform::RequestClose()
{
    // Queued even when called on the window's thread, so OnCloseRequest() runs later from the
    // event loop, after this call has returned.
    QMetaObject::invokeMethod(&dialog_, &CVelmVovOvavDlg::OnCloseRequest, Qt::QueuedConnection);
}

QString QtPlatform::OpenFileDialog(QWidget* parent)
{
    // The second parenthesis carries the patterns; the first is the label
    // the user sees.
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    // Both letter cases are listed because pattern matching can be case-sensitive, depending on
    // the platform.
    dialog.setNameFilter(QStringLiteral("Hex/Bin Files(*.hex;*.bin) (*.hex *.bin *.HEX *.BIN)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}

std::optional<Platform::SaveChoice> QtPlatform::SaveFileDialog(QWidget* parent)
{
    // The order matters: filterIndex is the position in this list, 0 for Bin and 1 for Hex.
    const QStringList filters{QStringLiteral("Bin File(*.bin)"), QStringLiteral("Hex File(*.hex)")};
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    SaveChoice choice;
    choice.path = dialog.selectedFiles().front().toStdString();
    choice.filterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter()));
    return choice;
}

} // namespace velm::ui
