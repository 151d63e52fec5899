#include "qt/QtPlatform.h"

#include "qt/AddressSizeDialog.h"
#include "qt/MainWindow.h"
#include "qt/OutcomeProgressBar.h"

#include <QMessageBox>
#include <QThread>
#include <QTime>
#include <QTimer>

#include <thread>
#include <type_traits>

namespace velm::qt {
namespace {

// How often the bar follows a running job: about 40 frames a second.
constexpr int kProgressFrameMs = 25;

QString Key(const std::string& name)
{
    return QString::fromLatin1(QtPlatform::kSection) + QLatin1Char('/') + QString::fromStdString(name);
}

} // namespace

QtPlatform::QtPlatform(MainWindow& dialog)
    : chooseOpenFile([&dialog] {
        const auto files = MakeOpenFileDialog(&dialog);
        if (files->exec() != QDialog::Accepted || files->selectedFiles().isEmpty())
            return QString();
        return files->selectedFiles().front();
    })
    , chooseSaveFile([&dialog]() -> std::optional<SaveChoice> {
        const auto files = MakeSaveFileDialog(&dialog);
        if (files->exec() != QDialog::Accepted || files->selectedFiles().isEmpty())
            return std::nullopt;
        return SaveChoiceOf(*files);
    })
    , dialog_(dialog)
{
}

QtPlatform::~QtPlatform() = default;

template <typename Fn>
auto QtPlatform::WaitOnWindowThread(Fn&& fn)
{
    // Whatever the job queued before this call shows first.
    using Result = std::invoke_result_t<Fn>;
    auto inOrder = [this, &fn]() -> Result {
        Flush();
        return fn();
    };
    // A blocking call from the window's own thread would wait for itself.
    if (QThread::currentThread() == dialog_.thread())
        return inOrder();
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(&dialog_, inOrder, Qt::BlockingQueuedConnection);
    } else {
        Result result{};
        QMetaObject::invokeMethod(&dialog_, inOrder, Qt::BlockingQueuedConnection, &result);
        return result;
    }
}

template <typename Kind, typename Merge>
void QtPlatform::Enqueue(Merge&& merge, bool (*mergeable)(const Kind&))
{
    constexpr bool isProgress = std::is_same_v<Kind, ProgressChange>;
    bool postFlush = false;
    bool postFrame = false;
    {
        std::lock_guard lock(queueMutex_);
        if (queue_.empty() || !std::holds_alternative<Kind>(queue_.back())
            || (mergeable && !mergeable(std::get<Kind>(queue_.back()))))
            queue_.emplace_back(Kind{});
        merge(std::get<Kind>(queue_.back()));
        if (!isProgress && !flushPosted_)
            postFlush = flushPosted_ = true;
        else if (isProgress && !flushPosted_ && !framePosted_)
            postFrame = framePosted_ = true;
    }
    if (QThread::currentThread() == dialog_.thread()) {
        Flush();
    } else if (postFlush) {
        QMetaObject::invokeMethod(&dialog_, [this] { Flush(); }, Qt::QueuedConnection);
    } else if (postFrame) {
        QMetaObject::invokeMethod(
            &dialog_, [this] { QTimer::singleShot(kProgressFrameMs, &dialog_, [this] { Flush(); }); },
            Qt::QueuedConnection);
    }
}

void QtPlatform::EnqueueAction(Action action)
{
    bool postFlush = false;
    {
        std::lock_guard lock(queueMutex_);
        queue_.emplace_back(std::move(action));
        postFlush = !flushPosted_;
        flushPosted_ = true;
    }
    if (QThread::currentThread() == dialog_.thread())
        Flush();
    else if (postFlush)
        QMetaObject::invokeMethod(&dialog_, [this] { Flush(); }, Qt::QueuedConnection);
}

void QtPlatform::Flush()
{
    std::vector<Step> steps;
    {
        std::lock_guard lock(queueMutex_);
        steps.swap(queue_);
        flushPosted_ = false;
        framePosted_ = false;
    }
    for (Step& step : steps)
        Carry(step);
}

void QtPlatform::Carry(Step& step)
{
    if (auto* log = std::get_if<LogLines>(&step)) {
        dialog_.AppendLogLines(log->lines);
    } else if (auto* progress = std::get_if<ProgressChange>(&step)) {
        OutcomeProgressBar* bar = dialog_.Progress();
        if (progress->upper)
            bar->setRange(0, *progress->upper);
        if (progress->position)
            bar->SetPos(*progress->position);
        if (progress->caption)
            bar->SetCaption(*progress->caption);
    } else {
        std::get<Action>(step)();
    }
}

void QtPlatform::AppendLog(const std::string& text)
{
    Enqueue<LogLines>([line = QString::fromStdString(text)](LogLines& log) { log.lines << line; });
}

bool QtPlatform::AskYesNo(const std::string& question)
{
    return WaitOnWindowThread([&] {
        return dialog_.RunModal([&] {
            return QMessageBox::question(&dialog_, QString::fromLatin1(kApplication), QString::fromStdString(question),
                                         QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
                == QMessageBox::Yes;
        });
    });
}

bool QtPlatform::AskAddressAndSize(std::uint32_t& address, std::uint32_t& size)
{
    return WaitOnWindowThread([&] {
        AddressSizeDialog dialog(&dialog_);
        dialog.address = address;
        dialog.size = size;
        if (dialog_.RunModal([&] { return dialog.exec(); }) != QDialog::Accepted)
            return false;
        address = dialog.address;
        size = dialog.size;
        return true;
    });
}

std::optional<Platform::SaveChoice> QtPlatform::AskSaveFile()
{
    return WaitOnWindowThread([&] { return dialog_.RunModal([&] { return chooseSaveFile(); }); });
}

QSettings* QtPlatform::Store()
{
    // One store for the window's life: Qt writes it back to disk on its own
    // schedule, not inside the job's connect.
    if (!store_)
        store_ = std::make_unique<QSettings>(QString::fromLatin1(kOrganization), QString::fromLatin1(kApplication));
    return store_.get();
}

int QtPlatform::ReadSettingInt(const std::string& name, int fallback)
{
    return WaitOnWindowThread([&] {
        bool ok = false;
        const int value = Store()->value(Key(name)).toInt(&ok);
        return ok ? value : fallback;
    });
}

void QtPlatform::WriteSettingInt(const std::string& name, int value)
{
    EnqueueAction([this, key = Key(name), value] { Store()->setValue(key, value); });
}

void QtPlatform::WriteSettingString(const std::string& name, const std::string& value)
{
    EnqueueAction([this, key = Key(name), text = QString::fromStdString(value)] { Store()->setValue(key, text); });
}

void QtPlatform::Sleep(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

void QtPlatform::ClearLog()
{
    EnqueueAction([this] { dialog_.ClearLog(); });
}

void QtPlatform::SetProgressRange(std::uint16_t upper)
{
    // A position set before the new range is applied before it.
    Enqueue<ProgressChange>([upper](ProgressChange& change) { change.upper = upper; },
                            [](const ProgressChange& last) { return !last.position; });
}

void QtPlatform::SetProgressPos(int position)
{
    Enqueue<ProgressChange>([position](ProgressChange& change) { change.position = position; });
}

void QtPlatform::SetProgressCaption(const std::string& caption)
{
    Enqueue<ProgressChange>(
        [text = QString::fromStdString(caption)](ProgressChange& change) { change.caption = text; });
}

void QtPlatform::SetProgressBackground(Rgb color)
{
    EnqueueAction([this, color] {
        dialog_.Progress()->backgroundColor = QColor(color.red, color.green, color.blue);
        dialog_.Progress()->update();
    });
}

void QtPlatform::EnableJobControls(bool enable)
{
    EnqueueAction([this, enable] { dialog_.EnableJobControlsForJob(enable); });
}

int QtPlatform::DeviceSelectionIndex()
{
    // The list is disabled and its refreshes wait while a job runs, so the
    // selection taken at the start stands; asking would wait for a repaint.
    if (QThread::currentThread() != dialog_.thread()) {
        if (const int atStart = jobSelection_.load(); atStart != kNoJobSelection)
            return atStart;
    }
    return WaitOnWindowThread([&] { return dialog_.DeviceSelectionIndex(); });
}

void QtPlatform::SetJobSelection(std::optional<int> selection)
{
    jobSelection_ = selection.value_or(kNoJobSelection);
}

std::string QtPlatform::LocalTimeText()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
}

void QtPlatform::RequestClose()
{
    // After everything queued before it, and never waiting.
    EnqueueAction([this] {
        QMetaObject::invokeMethod(&dialog_, &MainWindow::OnCloseRequest, Qt::QueuedConnection);
    });
}

std::unique_ptr<QFileDialog> QtPlatform::MakeOpenFileDialog(QWidget* parent)
{
    // The second parenthesis carries the patterns; the first is the label
    // the user sees.
    auto dialog = std::make_unique<QFileDialog>(parent);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setNameFilter(QStringLiteral("Hex/Bin Files(*.hex;*.bin) (*.hex *.bin *.HEX *.BIN)"));
    return dialog;
}

std::unique_ptr<QFileDialog> QtPlatform::MakeSaveFileDialog(QWidget* parent)
{
    auto dialog = std::make_unique<QFileDialog>(parent);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters({QStringLiteral("Bin File(*.bin)"), QStringLiteral("Hex File(*.hex)")});
    return dialog;
}

Platform::SaveChoice QtPlatform::SaveChoiceOf(const QFileDialog& dialog)
{
    SaveChoice choice;
    if (!dialog.selectedFiles().isEmpty())
        choice.path = dialog.selectedFiles().front().toStdString();
    choice.filterIndex = static_cast<int>(dialog.nameFilters().indexOf(dialog.selectedNameFilter()));
    return choice;
}

} // namespace velm::qt
