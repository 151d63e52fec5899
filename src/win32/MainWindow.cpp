// SPDX-License-Identifier: Apache-2.0
#include "win32/MainWindow.h"

#include "device/UsbBackend.h"
#include "dialog/AddressSizeForm.h"
#include "dialog/DialogTexts.h"
#include "win32/AboutDialog.h"
#include "win32/AddressSizeDialog.h"
#include "win32/AppIcon.h"
#include "win32/FileDialogs.h"
#include "win32/NoWheelComboBox.h"
#include "win32/OptionBytesWindow.h"
#include "win32/ResourceIds.h"
#include "win32/WideText.h"
#include "win32/WindowDpi.h"

#include <commctrl.h>
#include <dbt.h>

#include <array>
#include <string_view>
#include <utility>

namespace velm::win32 {
namespace texts = dialog::texts;
namespace {

constexpr UINT_PTR kLogSubclassId = 1;

// The controls that start or configure a job.
constexpr std::array<int, 12> kJobControls{IDC_DEVICE_LIST, IDC_OPEN,         IDC_ERASE_FULL_CHIP, IDC_ERASE_SECTORS,
                                           IDC_DO_NOT_ERASE, IDC_PROGRAM,     IDC_VERIFY,          IDC_OPTION_BYTES,
                                           IDC_RUN_APP_CHECK, IDC_RUN_APP_BUTTON, IDC_UPLOAD,      IDC_DOWNLOAD};

// The text of each labelled control of template 102, by id.
constexpr std::array<std::pair<int, std::string_view>, 15> kControlTexts{{
    {IDC_DEVICE_LABEL, texts::kDeviceLabel},
    {IDC_RUN_APP_BUTTON, texts::kRunAppButton},
    {IDC_APP_FILE_FRAME, texts::kAppFileFrame},
    {IDC_OPEN, texts::kOpenButton},
    {IDC_DOWNLOAD, texts::kDownloadButton},
    {IDC_UPLOAD, texts::kUploadButton},
    {IDC_RUN_APP_CHECK, texts::kRunAppBox},
    {IDC_VERIFY, texts::kVerifyBox},
    {IDC_PROGRAM, texts::kProgramBox},
    {IDC_OPTION_BYTES, texts::kOptionBytesBox},
    {IDC_DOWNLOAD_FRAME, texts::kDownloadFrame},
    {IDC_DO_NOT_ERASE, texts::kDoNotEraseRadio},
    {IDC_ERASE_FULL_CHIP, texts::kFullChipRadio},
    {IDC_ERASE_SECTORS, texts::kSectorsRadio},
    {IDC_APP_FUNCTION_FRAME, texts::kAppFunctionFrame},
}};

bool IsPushButton(HWND control)
{
    wchar_t className[16] = {};
    ::GetClassNameW(control, className, 16);
    if (::lstrcmpiW(className, L"Button") != 0)
        return false;
    const auto type = ::GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK;
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

// The edit control's line ends.
std::wstring WithCrLf(const std::string& text)
{
    const std::wstring wide = Wide(text);
    std::wstring out;
    out.reserve(wide.size() + wide.size() / 16);
    for (wchar_t c : wide) {
        if (c == L'\n')
            out += L'\r';
        out += c;
    }
    return out;
}

} // namespace

MainWindow::MainWindow(UsbBackend& backend, std::string commandLine, std::wstring settingsApplication)
    : backend_(backend)
    , settings_(std::move(settingsApplication))
    , dialog_(*this, gui_, backend, std::move(commandLine))
{
}

MainWindow::~MainWindow()
{
    // The window closes only between jobs, but should it go another way,
    // the worker's last calls still get their answers (as from a closed
    // window) before the context it works on goes.
    while (dialog_.Runner().Running())
        gui_.RunWaitingCalls(std::chrono::milliseconds(20));
    if (logFont_ != nullptr)
        ::DeleteObject(logFont_);
}

INT_PTR MainWindow::Run(HWND owner)
{
    return ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN), owner, &MainWindow::DialogProc,
                             reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK MainWindow::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrW(window, DWLP_USER, lParam);
        auto* self = reinterpret_cast<MainWindow*>(lParam);
        self->window_ = window;
        self->OnInitDialog();
        return TRUE;
    }
    auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, DWLP_USER));
    if (self == nullptr || self->window_ != window)
        return FALSE;
    return self->OnMessage(message, wParam, lParam);
}

void MainWindow::OnInitDialog()
{
    gui_.Attach(window_);
    SetControlTexts();
    progress_.Attach(Item(IDC_PROGRESS));
    NoWheelComboBox::Attach(Item(IDC_DEVICE_LIST));

    if (HMENU menu = ::GetSystemMenu(window_, FALSE)) {
        wchar_t about[128] = {};
        if (::LoadStringW(::GetModuleHandleW(nullptr), IDS_ABOUTBOX, about, 128) > 0) {
            ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, about);
        }
    }
    ::SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(AppIcon(SM_CXICON)));
    ::SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(AppIcon(SM_CXSMICON)));

    HWND log = Item(IDC_LOG);
    MakeLogFont();
    // A long session's log is longer than the edit control's 32K default.
    ::SendMessageW(log, EM_SETLIMITTEXT, 0, 0);
    ::SetWindowSubclass(log, &MainWindow::LogProc, kLogSubclassId, reinterpret_cast<DWORD_PTR>(this));

    dialog_.Start();

    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    deviceNotice_ = ::RegisterDeviceNotificationW(window_, &filter,
                                                  DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    if (backend_.HasChangeNotices()) {
        // The bus's own notices (virtual chips) come on any thread: posted.
        HWND target = window_;
        backendListener_ = backend_.AddChangeListener([target] {
            ::PostMessageW(target, kDevicesChangedMessage, 0, 0);
        });
    }
    dialog_.OnShown();
}

void MainWindow::SetControlTexts()
{
    ::SetWindowTextW(window_, Wide(texts::WindowTitle()).c_str());
    for (const auto& [id, text] : kControlTexts)
        ::SetDlgItemTextW(window_, id, Wide(text).c_str());
}

void MainWindow::MakeLogFont()
{
    const UINT dpi = WindowDpi(window_);
    HFONT font = ::CreateFontW(-::MulDiv(10, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE,
                               FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                               FIXED_PITCH | FF_MODERN, L"Consolas");
    ::SendMessageW(Item(IDC_LOG), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    if (logFont_ != nullptr)
        ::DeleteObject(logFont_);
    logFont_ = font;
}

void MainWindow::DevicesChanged()
{
    // A plug-in comes as a burst of notices; each would list the bus on
    // this thread and put the selection back. The timer starts again with
    // every notice, so the burst ends in one refresh.
    ::SetTimer(window_, kDeviceRefreshTimer, kDeviceRefreshDelayMs, nullptr);
}

void MainWindow::OnDestroy()
{
    ::KillTimer(window_, kDeviceRefreshTimer);
    closed_ = true;
    gui_.Detach();
    if (backendListener_ >= 0) {
        backend_.RemoveChangeListener(backendListener_);
        backendListener_ = -1;
    }
    if (deviceNotice_ != nullptr) {
        ::UnregisterDeviceNotification(deviceNotice_);
        deviceNotice_ = nullptr;
    }
    ::RemoveWindowSubclass(Item(IDC_LOG), &MainWindow::LogProc, kLogSubclassId);
    progress_.Detach();
    focusToRestore_ = nullptr;
    window_ = nullptr;
}

INT_PTR MainWindow::OnMessage(UINT message, WPARAM wParam, LPARAM)
{
    if (gui_.HandleMessage(message, wParam))
        return TRUE;
    switch (message) {
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    case WM_CLOSE:
        dialog_.OnCloseRequest(false);
        return TRUE;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
            dialog_.OnAbout();
            return TRUE;
        }
        return FALSE;
    case WM_DEVICECHANGE:
        DevicesChanged();
        ::SetWindowLongPtrW(window_, DWLP_MSGRESULT, TRUE);
        return TRUE;
    case kDevicesChangedMessage:
        DevicesChanged();
        return TRUE;
    case WM_TIMER:
        if (wParam != kDeviceRefreshTimer)
            return FALSE;
        ::KillTimer(window_, kDeviceRefreshTimer);
        dialog_.OnDevicesChanged();
        return TRUE;
    case WM_PAINT:
        if (::IsIconic(window_)) {
            PAINTSTRUCT paint{};
            HDC dc = ::BeginPaint(window_, &paint);
            ::SendMessageW(window_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
            RECT client{};
            ::GetClientRect(window_, &client);
            const int width = ::GetSystemMetrics(SM_CXICON);
            const int height = ::GetSystemMetrics(SM_CYICON);
            ::DrawIcon(dc, (client.right - width + 1) / 2, (client.bottom - height + 1) / 2, AppIcon(SM_CXICON));
            ::EndPaint(window_, &paint);
            return TRUE;
        }
        return FALSE;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(AppIcon(SM_CXICON));
    case WM_DPICHANGED:
        // Left to the dialog manager, which scales the dialog, its controls
        // and its font to the new monitor; answering it here would stop
        // that. The log's own font follows once the dialog has its new size.
        ::PostMessageW(window_, kDpiChangedMessage, 0, 0);
        return FALSE;
    case kDpiChangedMessage:
        MakeLogFont();
        return TRUE;
    case WM_DESTROY:
        OnDestroy();
        return FALSE;
    default:
        return FALSE;
    }
}

void MainWindow::OnCommand(int id, int code)
{
    using Key = dialog::MainDialog::CloseKey;
    using Outcome = dialog::MainDialog::KeyOutcome;
    switch (id) {
    case IDOK:
    case IDCANCEL: {
        // The dialog manager's Escape (IDCANCEL) and Enter (IDOK; Enter on a
        // focused push button clicks that button instead).
        HWND focused = ::GetFocus();
        const bool onButton = focused != nullptr && ::IsChild(window_, focused) && IsPushButton(focused);
        const Key key = id == IDOK ? Key::Enter : Key::Escape;
        switch (dialog_.OnCloseKey(key, onButton)) {
        case Outcome::Swallow:
            return;
        case Outcome::ClickFocusedButton:
            ::SendMessageW(focused, BM_CLICK, 0, 0);
            return;
        case Outcome::Accept:
            dialog_.OnCloseRequest(true);
            return;
        case Outcome::PassOn:
            dialog_.OnCloseRequest(id == IDOK);
            return;
        }
        return;
    }
    case IDC_DEVICE_LIST:
        if (code == CBN_SELCHANGE)
            dialog_.OnDeviceChosen(static_cast<int>(::SendMessageW(Item(IDC_DEVICE_LIST), CB_GETCURSEL, 0, 0)));
        return;
    default:
        break;
    }
    if (code != BN_CLICKED)
        return;
    const bool ticked = ::IsDlgButtonChecked(window_, id) == BST_CHECKED;
    switch (id) {
    case IDC_OPEN:
        dialog_.OnOpenClicked();
        break;
    case IDC_DOWNLOAD:
        dialog_.StartJob(Operation::TargetDownload);
        break;
    case IDC_RUN_APP_BUTTON:
        dialog_.StartJob(Operation::TargetRunApp);
        break;
    case IDC_UPLOAD:
        dialog_.StartJob(Operation::TargetReadData);
        break;
    case IDC_PROGRAM:
        dialog_.OnProgramToggled(ticked);
        break;
    case IDC_VERIFY:
        dialog_.OnVerifyToggled(ticked);
        break;
    case IDC_RUN_APP_CHECK:
        dialog_.OnRunAppToggled(ticked);
        break;
    case IDC_OPTION_BYTES:
        dialog_.OnOptionBytesToggled(ticked);
        break;
    case IDC_DO_NOT_ERASE:
    case IDC_ERASE_FULL_CHIP:
    case IDC_ERASE_SECTORS:
        if (ticked)
            dialog_.OnEraseChosen(static_cast<EraseMode>(id - IDC_DO_NOT_ERASE));
        break;
    default:
        break;
    }
}

LRESULT CALLBACK MainWindow::LogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                     DWORD_PTR self)
{
    const LRESULT result = ::DefSubclassProc(window, message, wParam, lParam);
    switch (message) {
    case WM_VSCROLL:
    case WM_MOUSEWHEEL:
    case WM_KEYDOWN:
    case WM_LBUTTONUP:
        // Where the user has taken the view: the dialog decides whether new
        // lines pull it to the end.
        reinterpret_cast<MainWindow*>(self)->ReportLogScroll();
        break;
    default:
        break;
    }
    return result;
}

void MainWindow::ReportLogScroll()
{
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    if (!::GetScrollInfo(Item(IDC_LOG), SB_VERT, &info)) {
        dialog_.OnLogScrolled(true);
        return;
    }
    const bool atEnd = info.nPage == 0 || info.nPos + static_cast<int>(info.nPage) > info.nMax;
    dialog_.OnLogScrolled(atEnd);
}

// ---- Drawing what the dialog decided.

void MainWindow::ShowDeviceEntries(const std::vector<std::string>& entries, int selected)
{
    HWND list = Item(IDC_DEVICE_LIST);
    ::SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (std::size_t i = 0; i < entries.size(); ++i)
        ::SendMessageW(list, CB_INSERTSTRING, i, reinterpret_cast<LPARAM>(Wide(entries[i]).c_str()));
    if (!entries.empty())
        ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

void MainWindow::ShowDownloadChoices(const dialog::DownloadChoices& choices)
{
    ::CheckDlgButton(window_, IDC_PROGRAM, choices.program ? BST_CHECKED : BST_UNCHECKED);
    ::CheckDlgButton(window_, IDC_VERIFY, choices.verify ? BST_CHECKED : BST_UNCHECKED);
    ::CheckDlgButton(window_, IDC_OPTION_BYTES, choices.optionBytes ? BST_CHECKED : BST_UNCHECKED);
    ::CheckDlgButton(window_, IDC_RUN_APP_CHECK, choices.runApp ? BST_CHECKED : BST_UNCHECKED);
    ::CheckRadioButton(window_, IDC_DO_NOT_ERASE, IDC_ERASE_SECTORS, IDC_DO_NOT_ERASE + static_cast<int>(choices.erase));
}

void MainWindow::EnableJobControls(bool enable)
{
    if (!enable)
        DisableFocusedControl();
    // One repaint for all twelve: each control repainting itself on its own
    // cost a job several milliseconds at its start and at its end. (Not
    // before the window is shown: redraw on would make it visible early.)
    const bool shown = ::IsWindowVisible(window_) != FALSE;
    if (shown)
        ::SendMessageW(window_, WM_SETREDRAW, FALSE, 0);
    for (int id : kJobControls)
        ::EnableWindow(Item(id), enable ? TRUE : FALSE);
    if (!shown)
        return;
    // Redraw back on paints nothing by itself, and what was erased while it
    // was off is not only the twelve: the whole window is repainted.
    ::SendMessageW(window_, WM_SETREDRAW, TRUE, 0);
    ::RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

void MainWindow::DisableFocusedControl()
{
    // A disabled control keeps the focus and with it the keyboard: the
    // focus moves to the log, which stays enabled.
    HWND focused = ::GetFocus();
    for (int id : kJobControls) {
        HWND control = Item(id);
        if (focused != nullptr && (focused == control || ::IsChild(control, focused))) {
            ::SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(IDC_LOG)), TRUE);
            return;
        }
    }
}

void MainWindow::ShowImagePath(const std::string& path)
{
    ::SetDlgItemTextW(window_, IDC_FILE_PATH, Wide(path).c_str());
    // Focus that passed through the field selected its text; a path shown
    // is not a path selected.
    ::SendDlgItemMessageW(window_, IDC_FILE_PATH, EM_SETSEL, 0, 0);
}

void MainWindow::AppendLogText(const std::string& text, bool followEnd)
{
    HWND log = Item(IDC_LOG);
    if (log == nullptr)
        return;
    const int firstLine = static_cast<int>(::SendMessageW(log, EM_GETFIRSTVISIBLELINE, 0, 0));
    const int left = ::GetScrollPos(log, SB_HORZ);
    // At the end, whatever the user selected.
    const int length = ::GetWindowTextLengthW(log);
    ::SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(length), -1);
    if (followEnd)
        ::SendMessageW(log, EM_SCROLLCARET, 0, 0);
    ::SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(WithCrLf(text).c_str()));
    if (followEnd) {
        ::SendMessageW(log, EM_SCROLLCARET, 0, 0);
        return;
    }
    // The caret went to the end and took the view with it: back to where
    // the user was reading.
    const int nowFirst = static_cast<int>(::SendMessageW(log, EM_GETFIRSTVISIBLELINE, 0, 0));
    ::SendMessageW(log, EM_LINESCROLL, 0, firstLine - nowFirst);
    if (::GetScrollPos(log, SB_HORZ) != left)
        ::SendMessageW(log, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, left), 0);
}

void MainWindow::ClearLogText()
{
    HWND log = Item(IDC_LOG);
    ::SendMessageW(log, WM_SETREDRAW, FALSE, 0);
    ::SetWindowTextW(log, L"");
    ::SendMessageW(log, WM_SETREDRAW, TRUE, 0);
    ::RedrawWindow(log, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
}

void MainWindow::ShowProgress(const dialog::ProgressChange& change)
{
    if (window_ == nullptr)
        return;
    if (change.upper)
        progress_.SetRange(*change.upper);
    if (change.position)
        progress_.SetPos(*change.position);
    if (change.caption)
        progress_.SetCaption(Wide(*change.caption));
}

void MainWindow::ShowProgressBackground(Rgb color)
{
    if (window_ == nullptr)
        return;
    progress_.SetBackground(color);
}

void MainWindow::RememberFocus()
{
    HWND focused = ::GetFocus();
    if (focusToRestore_ == nullptr && focused != nullptr && window_ != nullptr && ::IsChild(window_, focused)
        && ::IsWindowEnabled(focused))
        focusToRestore_ = focused;
}

void MainWindow::RestoreFocus()
{
    if (focusToRestore_ == nullptr || !::IsWindowEnabled(focusToRestore_))
        return;
    ::SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(focusToRestore_), TRUE);
    focusToRestore_ = nullptr;
    // The dialog manager selects an edit's text as it takes the focus.
    ::SendDlgItemMessageW(window_, IDC_FILE_PATH, EM_SETSEL, 0, 0);
}

void MainWindow::ForgetFocus()
{
    focusToRestore_ = nullptr;
}

// ---- Questions. Once the window is gone, each is answered as cancelled.

std::optional<std::string> MainWindow::ChooseOpenFile()
{
    if (closed_)
        return std::nullopt;
    return win32::ChooseOpenFile(window_);
}

std::optional<Platform::SaveChoice> MainWindow::ChooseSaveFile()
{
    if (closed_)
        return std::nullopt;
    return win32::ChooseSaveFile(window_);
}

bool MainWindow::AskYesNo(const std::string& question)
{
    if (closed_)
        return false;
    return ::MessageBoxW(window_, Wide(question).c_str(), Wide(texts::kQuestionTitle).c_str(),
                         MB_YESNO | MB_ICONQUESTION)
        == IDYES;
}

bool MainWindow::AskAddressAndSize(dialog::AddressSizeForm& form)
{
    if (closed_)
        return false;
    return RunAddressSizeDialog(window_, form);
}

bool MainWindow::EditOptionBytes(OptionByteImage& image, std::uint16_t chipId)
{
    if (closed_)
        return false;
    return RunOptionBytesDialog(window_, image, chipId);
}

void MainWindow::ShowAbout()
{
    if (!closed_)
        ShowAboutDialog(window_);
}

std::optional<int> MainWindow::ReadSettingInt(const std::string& name)
{
    return settings_.ReadInt(name);
}

void MainWindow::WriteSettingInt(const std::string& name, int value)
{
    settings_.WriteInt(name, value);
}

void MainWindow::WriteSettingString(const std::string& name, const std::string& value)
{
    settings_.WriteString(name, value);
}

// ---- The window.

void MainWindow::CloseWindow(bool accepted)
{
    if (window_ != nullptr)
        ::EndDialog(window_, accepted ? IDOK : IDCANCEL);
}

void MainWindow::JobEnded(ResultCode result)
{
    if (jobEnded)
        jobEnded(result);
}

} // namespace velm::win32
