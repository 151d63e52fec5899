// SPDX-License-Identifier: Apache-2.0
// The real main window under Wine's null display driver, driven through its
// controls from the test's thread against virtual chips. The rules' full
// tables run against the dialog layer (tests/dialog); here one case of each
// proves the window carries them.
#include "WindowDriver.h"

#include "OptionBytesEditorDriver.h"

#include "chip/ModelTable.h"
#include "dialog/DialogTexts.h"
#include "dialog/OptionBytesEditor.h"
#include "dialog/ProgressLook.h"
#include "jobs/JobRunner.h"
#include "win32/OptionBytesGrid.h"
#include "win32/ResourceIds.h"
#include "win32/WideText.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
// windows.h names its LoadImageW so; the dialog's LoadImage is meant here.
#undef LoadImage

#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

namespace velm::win32::test {
namespace {

namespace texts = dialog::texts;

const std::string kBlinky = VELM_EXAMPLES_DIR "/blinky-velma100.hex";

std::wstring ComboEntry(HWND combo, int index)
{
    const auto length = ::SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

int Selection(HWND combo)
{
    return static_cast<int>(::SendMessageW(combo, CB_GETCURSEL, 0, 0));
}

bool Contains(const std::wstring& text, std::string_view part)
{
    return text.find(Wide(part)) != std::wstring::npos;
}

void SetUsbPort(int value)
{
    RegistrySettings settings(kTestApplication);
    settings.WriteInt(std::string(texts::kUsbPortSetting), value);
}

// The bar as it paints itself, read back pixel by pixel.
struct BarPicture {
    explicit BarPicture(HWND bar)
    {
        RECT client{};
        ::GetClientRect(bar, &client);
        width = client.right;
        height = client.bottom;
        screen = ::GetDC(nullptr);
        memory = ::CreateCompatibleDC(screen);
        bitmap = ::CreateCompatibleBitmap(screen, width, height);
        old = ::SelectObject(memory, bitmap);
        ::SendMessageW(bar, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
    }
    ~BarPicture()
    {
        ::SelectObject(memory, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(memory);
        ::ReleaseDC(nullptr, screen);
    }
    BarPicture(const BarPicture&) = delete;
    BarPicture& operator=(const BarPicture&) = delete;

    COLORREF At(int x, int y) const { return ::GetPixel(memory, x, y); }
    // Inside the frame: white pixels left of `split`, black ones left and right of it.
    std::tuple<int, int, int> CaptionPixels(int split) const
    {
        int white = 0, blackLeft = 0, blackRight = 0;
        for (int y = 2; y < height - 2; ++y) {
            for (int x = 2; x < width - 2; ++x) {
                const COLORREF pixel = At(x, y);
                if (x < split && pixel == RGB(255, 255, 255))
                    ++white;
                if (pixel == RGB(0, 0, 0))
                    ++(x < split ? blackLeft : blackRight);
            }
        }
        return {white, blackLeft, blackRight};
    }

    int width = 0;
    int height = 0;
    HDC screen = nullptr;
    HDC memory = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { WindowDriver::ClearSettings(); }
    void TearDown() override { WindowDriver::ClearSettings(); }
};

TEST_F(MainWindowTest, ShowsTheTemplateWithTheDialogLayersTexts)
{
    WindowDriver window("VelmA100");
    wchar_t caption[64] = {};
    ::GetWindowTextW(window.Window(), caption, 64);
    EXPECT_EQ(std::wstring(caption), Wide(texts::WindowTitle()));
    const std::pair<int, std::string_view> labels[] = {
        {IDC_RUN_APP_BUTTON, texts::kRunAppButton}, {IDC_OPEN, texts::kOpenButton},
        {IDC_DOWNLOAD, texts::kDownloadButton},     {IDC_UPLOAD, texts::kUploadButton},
        {IDC_RUN_APP_CHECK, texts::kRunAppBox},     {IDC_VERIFY, texts::kVerifyBox},
        {IDC_PROGRAM, texts::kProgramBox},          {IDC_OPTION_BYTES, texts::kOptionBytesBox},
        {IDC_DO_NOT_ERASE, texts::kDoNotEraseRadio}, {IDC_ERASE_FULL_CHIP, texts::kFullChipRadio},
        {IDC_ERASE_SECTORS, texts::kSectorsRadio},  {IDC_DEVICE_LABEL, texts::kDeviceLabel},
        {IDC_APP_FILE_FRAME, texts::kAppFileFrame}, {IDC_DOWNLOAD_FRAME, texts::kDownloadFrame},
        {IDC_APP_FUNCTION_FRAME, texts::kAppFunctionFrame},
    };
    for (const auto& [id, text] : labels)
        EXPECT_EQ(window.Text(id), Wide(text)) << id;

    // The start-up choices: erase sectors, Program and Verify.
    EXPECT_EQ(::IsDlgButtonChecked(window.Window(), IDC_ERASE_SECTORS), BST_CHECKED);
    EXPECT_EQ(::IsDlgButtonChecked(window.Window(), IDC_PROGRAM), BST_CHECKED);
    EXPECT_EQ(::IsDlgButtonChecked(window.Window(), IDC_VERIFY), BST_CHECKED);
    EXPECT_EQ(::IsDlgButtonChecked(window.Window(), IDC_OPTION_BYTES), BST_UNCHECKED);
    EXPECT_EQ(::IsDlgButtonChecked(window.Window(), IDC_RUN_APP_CHECK), BST_UNCHECKED);

    // The system menu ends with a separator and the About item.
    window.OnGui([&] {
        HMENU menu = ::GetSystemMenu(window.Window(), FALSE);
        const int count = ::GetMenuItemCount(menu);
        ASSERT_GE(count, 2);
        EXPECT_EQ(::GetMenuItemID(menu, count - 1), static_cast<UINT>(IDM_ABOUTBOX));
        wchar_t item[64] = {};
        ::GetMenuStringW(menu, static_cast<UINT>(count - 1), item, 64, MF_BYPOSITION);
        EXPECT_EQ(std::wstring(item), Wide(texts::kAboutMenuItem));
        MENUITEMINFOW separator{};
        separator.cbSize = sizeof separator;
        separator.fMask = MIIM_FTYPE;
        ::GetMenuItemInfoW(menu, static_cast<UINT>(count - 2), TRUE, &separator);
        EXPECT_TRUE(separator.fType & MFT_SEPARATOR);
    });
    // The log takes more than the edit control's 32K default.
    EXPECT_GT(::SendMessageW(window.Item(IDC_LOG), EM_GETLIMITTEXT, 0, 0), 1 << 20);
}

TEST_F(MainWindowTest, TheSystemMenusAboutItemOpensTheAboutBox)
{
    WindowDriver window("VelmA100");
    ::PostMessageW(window.Window(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    HWND about = window.WaitForDialog([](const std::wstring& caption) { return caption == Wide(texts::kAboutTitle); });
    ASSERT_NE(about, nullptr);
    wchar_t line[128] = {};
    ::GetDlgItemTextW(about, IDC_ABOUT_NAME, line, 128);
    EXPECT_EQ(std::wstring(line), Wide(texts::AboutNameLine()));
    ::GetDlgItemTextW(about, IDC_ABOUT_PURPOSE, line, 128);
    EXPECT_EQ(std::wstring(line), Wide(texts::kAboutPurpose));
    EXPECT_NE(::SendDlgItemMessageW(about, IDC_ABOUT_ICON, STM_GETICON, 0, 0), 0);
    ::PostMessageW(about, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    for (int i = 0; i < 500 && ::IsWindow(about); ++i)
        ::Sleep(10);
    EXPECT_FALSE(::IsWindow(about));
    EXPECT_FALSE(window.Closed());
}

TEST_F(MainWindowTest, ListsTheDevicesModelByModelAndSelectsTheSavedPort)
{
    SetUsbPort(2);
    WindowDriver window("VelmB200,VelmA100,VelmA100");
    HWND list = window.Item(IDC_DEVICE_LIST);
    ASSERT_EQ(::SendMessageW(list, CB_GETCOUNT, 0, 0), 3);
    EXPECT_EQ(ComboEntry(list, 0), L"VelmA100 - ARM Device in DFU Mode(USB0)");
    EXPECT_EQ(ComboEntry(list, 1), L"VelmA100 - ARM Device in DFU Mode(USB1)");
    EXPECT_EQ(ComboEntry(list, 2), L"VelmB200 - ARM Device in DFU Mode(USB0)");
    EXPECT_EQ(Selection(list), 2);
    std::uint16_t chipId = 0;
    window.OnGui([&] { chipId = window.View().Dialog().Context().chipId; });
    EXPECT_EQ(chipId, 0x413);

    // The user's pick goes to the dialog; the mouse wheel over the closed
    // list picks nothing.
    ::SendMessageW(list, CB_SETCURSEL, 0, 0);
    ::SendMessageW(window.Window(), WM_COMMAND, MAKEWPARAM(IDC_DEVICE_LIST, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(list));
    for (const short delta : {-WHEEL_DELTA, -WHEEL_DELTA, WHEEL_DELTA}) {
        RECT box{};
        ::GetWindowRect(list, &box);
        ::SendMessageW(list, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(delta)), MAKELPARAM(box.left + 2, box.top + 2));
        EXPECT_EQ(Selection(list), 0);
    }
    window.OnGui([&] {
        EXPECT_EQ(window.View().Dialog().SelectedIndex(), 0);
        EXPECT_EQ(window.View().Dialog().Context().chipId, kModelTable[0].chipId);
    });

    // A device change of the system selects the saved position again, once
    // its burst is over.
    EXPECT_EQ(::SendMessageW(window.Window(), WM_DEVICECHANGE, 0x0007 /* DBT_DEVNODES_CHANGED */, 0), TRUE);
    EXPECT_TRUE(WaitUntil([&] { return Selection(list) == 2; }));

    // Unplugging every chip empties the list and turns the job controls off.
    for (const auto& chip : window.Bus().Chips())
        window.Bus().Unplug(*chip);
    bool empty = false;
    for (int i = 0; i < 500 && !empty; ++i) {
        empty = ::SendMessageW(list, CB_GETCOUNT, 0, 0) == 0;
        if (!empty)
            ::Sleep(10);
    }
    EXPECT_TRUE(empty);
    EXPECT_FALSE(::IsWindowEnabled(window.Item(IDC_DOWNLOAD)));
    EXPECT_FALSE(::IsWindowEnabled(window.Item(IDC_OPEN)));
}

TEST_F(MainWindowTest, ABurstOfDeviceChangesListsTheBusOnce)
{
    WindowDriver window("VelmA100,VelmB200");
    const int before = window.Bus().DeviceListsAsked();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(::SendMessageW(window.Window(), WM_DEVICECHANGE, 0x0007 /* DBT_DEVNODES_CHANGED */, 0), TRUE);
    ASSERT_TRUE(WaitUntil([&] { return window.Bus().DeviceListsAsked() > before; }))
        << "the burst ended in no refresh";
    // Nothing else comes after twice the time the window gathers a burst in.
    ::Sleep(2 * MainWindow::kDeviceRefreshDelayMs);
    EXPECT_EQ(window.Bus().DeviceListsAsked(), before + 1);
    EXPECT_EQ(::SendMessageW(window.Item(IDC_DEVICE_LIST), CB_GETCOUNT, 0, 0), 2);
}

TEST_F(MainWindowTest, DownloadEndsWithVerifyOkAndPassOnTheBar)
{
    WindowDriver window("VelmA100");
    bool loaded = false;
    window.OnGui([&] { loaded = window.View().Dialog().LoadImage(kBlinky); });
    ASSERT_TRUE(loaded);
    EXPECT_EQ(window.Text(IDC_FILE_PATH), Wide(kBlinky));

    window.Click(IDC_DOWNLOAD);
    EXPECT_EQ(window.WaitForJobEnd(), rc::Ok);
    const std::wstring log = window.LogText();
    EXPECT_TRUE(Contains(log, "Verify OK.\r\n")) << Utf8(log);
    EXPECT_EQ(window.Text(IDC_PROGRESS), L"PASS");
    Rgb background;
    window.OnGui([&] { background = window.View().Progress().Background(); });
    EXPECT_EQ(background, kJobPassColor);
    // The bar is full, in the outcome's green, with "PASS" in black.
    window.OnGui([&] {
        const BarPicture picture(window.Item(IDC_PROGRESS));
        const COLORREF green = RGB(kJobPassColor.red, kJobPassColor.green, kJobPassColor.blue);
        EXPECT_EQ(picture.At(3, 3), green);
        EXPECT_EQ(picture.At(picture.width - 4, picture.height - 4), green);
        const auto [white, black, unused] = picture.CaptionPixels(picture.width);
        EXPECT_EQ(white, 0);
        EXPECT_GT(black, 0);
    });
    EXPECT_TRUE(::IsWindowEnabled(window.Item(IDC_DOWNLOAD)));

    // Every byte landed, and the settings hold the port and the file.
    const auto image = [&] {
        std::ifstream in(VELM_EXAMPLES_DIR "/blinky-velma100.bin", std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(window.Bus().Chip(0)->Peek(0x08000000, image.size()), image);
    RegistrySettings settings(kTestApplication);
    EXPECT_EQ(settings.ReadInt("UsbPort"), 0);
    EXPECT_EQ(settings.ReadString("FileName"), kBlinky);
}

// The whole path of an option-byte edit, as a user takes it: pick the second
// model's chip in the list, tick "Option Bytes", change a field in the grid,
// OK, Download. The chip then holds what the dialog layer's editor encodes
// for that choice, and the other chip on the bus is left alone.
TEST_F(MainWindowTest, AnOptionByteEditReachesTheSelectedChipOnlyThroughADownload)
{
    constexpr std::uint16_t kVelmB200 = 0x413;
    WindowDriver window("VelmA100,VelmB200");
    std::shared_ptr<sim::VirtualChip> a100;
    std::shared_ptr<sim::VirtualChip> b200;
    for (const auto& chip : window.Bus().Chips())
        (chip->ChipId() == kVelmB200 ? b200 : a100) = chip;
    ASSERT_TRUE(a100 && b200);
    const std::vector<std::uint8_t> a100Flash = a100->Peek(0x08000000, 0x4000);
    const std::vector<std::uint8_t> a100Options = a100->OptionBytes();
    const std::vector<std::uint8_t> b200OptionsBefore = b200->OptionBytes();
    ASSERT_FALSE(a100Flash.empty());

    // The VelmB200's entry, picked as a user would.
    HWND list = window.Item(IDC_DEVICE_LIST);
    int entry = -1;
    for (int i = 0; i < ::SendMessageW(list, CB_GETCOUNT, 0, 0); ++i) {
        if (ComboEntry(list, i).starts_with(L"VelmB200 "))
            entry = i;
    }
    ASSERT_GE(entry, 0);
    ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
    ::SendMessageW(window.Window(), WM_COMMAND, MAKEWPARAM(IDC_DEVICE_LIST, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(list));
    OptionByteImage before;
    window.OnGui([&] {
        EXPECT_EQ(window.View().Dialog().Context().chipId, kVelmB200);
        before = window.View().Dialog().Context().optionBytes;
    });
    EXPECT_EQ(before, OptionByteImage::DefaultsFor(kVelmB200));

    // What the editor must show and write: the dialog layer's own rows and
    // encoding for the same choice.
    constexpr char kField[] = "nRST_STDBY";
    OptionByteImage reference = before;
    const dialog::OptionBytesEditor layer(reference, kVelmB200);
    std::vector<std::pair<std::wstring, std::wstring>> rows;
    for (const OptionGroup& group : layer.Groups()) {
        rows.emplace_back(Wide(group.title), L"");
        for (const OptionField& field : group.fields)
            rows.emplace_back(Wide(field.name), Wide(field.text));
    }
    std::string choice;
    for (int field = 0; field < layer.FieldCount(); ++field) {
        if (layer.Field(field).name == kField)
            choice = layer.Field(field).choices.at(0);
    }
    ASSERT_FALSE(choice.empty());
    const OptionByteImage expected = EncodedByEditor(before, kVelmB200, {{kField, choice}});
    ASSERT_NE(expected, before);

    // The click ticks the box and opens the modal editor: posted, so that
    // this thread is free to work the editor.
    ::PostMessageW(window.Item(IDC_OPTION_BYTES), BM_CLICK, 0, 0);
    HWND dialog = window.WaitForDialog([](const std::wstring& caption) { return caption == L"Option Bytes"; },
                                       kOptionGridId);
    ASSERT_NE(dialog, nullptr);
    OptionBytesEditorDriver editor(dialog);
    std::vector<std::pair<std::wstring, std::wstring>> shown;
    for (int row = 0; row < editor.RowCount(); ++row) {
        shown.emplace_back(editor.Cell(row, 0), editor.Cell(row, 1));
        EXPECT_EQ(shown.back().first.find(L"SDK"), std::wstring::npos)
            << "a VelmA100 row: " << Utf8(shown.back().first);
    }
    EXPECT_EQ(shown, rows);

    const int row = editor.RowNamed(kField);
    ASSERT_GE(row, 0);
    const HWND combo = editor.OpenEditor(row);
    ASSERT_EQ(combo, editor.ChoiceEditor()) << "a list field takes choices only";
    ::SendMessageW(combo, CB_SETCURSEL, 0, 0);
    editor.Press(VK_RETURN);
    ASSERT_TRUE(editor.EditorClosed());
    EXPECT_EQ(editor.Cell(row, 1), Wide(choice));
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDOK)));
    ASSERT_TRUE(WaitUntil([&] { return !::IsWindow(dialog); })) << "the editor did not close";
    EXPECT_EQ(::IsDlgButtonChecked(window.Window(), IDC_OPTION_BYTES), BST_CHECKED);
    window.OnGui([&] { EXPECT_EQ(window.View().Dialog().Context().optionBytes, expected); });
    EXPECT_EQ(b200->OptionBytes(), b200OptionsBefore) << "written before the Download";

    // No sample image is made for the VelmB200; its flash takes the
    // VelmA100's at the same address.
    bool loaded = false;
    window.OnGui([&] { loaded = window.View().Dialog().LoadImage(kBlinky); });
    ASSERT_TRUE(loaded);
    window.Click(IDC_DOWNLOAD);
    EXPECT_EQ(window.WaitForJobEnd(), rc::Ok) << Utf8(window.LogText());
    EXPECT_EQ(window.Text(IDC_PROGRESS), L"PASS");
    EXPECT_TRUE(Contains(window.LogText(), "Verify option bytes successfully.")) << Utf8(window.LogText());

    std::size_t size = 0;
    window.OnGui([&] { size = window.View().Dialog().Context().target.optionBytesSize; });
    ASSERT_GT(size, 0u);
    ASSERT_LE(size, OptionByteImage::kSize);
    const std::vector<std::uint8_t> written = b200->OptionBytes();
    ASSERT_GE(written.size(), size);
    const auto prefix = static_cast<std::ptrdiff_t>(size);
    EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.begin() + prefix),
              std::vector<std::uint8_t>(expected.bytes.begin(), expected.bytes.begin() + prefix));
    const auto blinky = [&] {
        std::ifstream in(VELM_EXAMPLES_DIR "/blinky-velma100.bin", std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    ASSERT_FALSE(blinky.empty());
    EXPECT_EQ(b200->Peek(0x08000000, blinky.size()), blinky);

    // The other chip: no write, no erase, no restart, its bytes as they were.
    const sim::ChipCounters untouched = a100->Counters();
    EXPECT_EQ(untouched.writes, 0u);
    EXPECT_EQ(untouched.erases, 0u);
    EXPECT_EQ(untouched.restarts, 0u);
    EXPECT_EQ(untouched.unprotects, 0u);
    EXPECT_EQ(untouched.goes, 0u);
    EXPECT_EQ(a100->Peek(0x08000000, a100Flash.size()), a100Flash);
    EXPECT_EQ(a100->OptionBytes(), a100Options);
}

TEST_F(MainWindowTest, UploadAsksTheRangeAndSavesThroughTheSaveDialog)
{
    WindowDriver window("VelmA100");
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "velm-win32-upload";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);

    window.Click(IDC_UPLOAD);
    HWND range = window.WaitForDialog([](const std::wstring& caption) { return caption == Wide(texts::kAddressSizeTitle); });
    ASSERT_NE(range, nullptr);
    wchar_t proposed[32] = {};
    ::GetDlgItemTextW(range, IDC_ADDRESS, proposed, 32);
    EXPECT_EQ(std::wstring(proposed), L"08000000");
    ::SetDlgItemTextW(range, IDC_SIZE_FIELD, L"100");
    ::PostMessageW(range, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);

    // The explorer-style dialog, once its file-name box (cmb13) is there.
    constexpr int kFileNameBox = 0x47c;
    HWND save = window.WaitForDialog(
        [&](const std::wstring& caption) { return caption != Wide(texts::kAddressSizeTitle); }, kFileNameBox);
    ASSERT_NE(save, nullptr);
    const std::wstring target = (folder / "upload").wstring();
    HWND name = ::GetDlgItem(save, kFileNameBox);
    // Typed in again should the dialog still be filling its fields.
    for (int attempt = 0; attempt < 20; ++attempt) {
        ::SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(target.c_str()));
        ::Sleep(50);
        wchar_t typed[MAX_PATH] = {};
        ::GetWindowTextW(name, typed, MAX_PATH);
        if (target == typed)
            break;
    }
    ::PostMessageW(save, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);

    EXPECT_EQ(window.WaitForJobEnd(), rc::Ok);
    // The first filter (BIN) adds its extension.
    const std::filesystem::path saved = folder / "upload.bin";
    ASSERT_TRUE(std::filesystem::exists(saved)) << Utf8(window.LogText());
    std::ifstream in(saved, std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(bytes, window.Bus().Chip(0)->Peek(0x08000000, 0x100));
    EXPECT_EQ(window.Text(IDC_PROGRESS), L"PASS");
    in.close();
    std::filesystem::remove_all(folder);
}

TEST_F(MainWindowTest, TheJobEndGapRefusesStartsAndSwallowsEscapeAndEnter)
{
    WindowDriver window("VelmA100");
    window.OnGui([&] { window.View().Dialog().LoadImage(kBlinky); });
    // All on the window's thread, which the job's end cannot reach until
    // this returns: the worker finishes, but the job still counts as active.
    window.OnGui([&] {
        auto& dialog = window.View().Dialog();
        ASSERT_TRUE(dialog.StartJob(Operation::TargetDownload));
        while (dialog.Runner().Running())
            ::Sleep(5);
        EXPECT_TRUE(dialog.JobActive());
        EXPECT_FALSE(::IsWindowEnabled(window.Item(IDC_DOWNLOAD)));
        EXPECT_FALSE(dialog.StartJob(Operation::TargetDownload));
        // What the dialog manager sends for Escape and for Enter.
        ::SendMessageW(window.Window(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        ::SendMessageW(window.Window(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    EXPECT_EQ(window.WaitForJobEnd(), rc::Ok);
    EXPECT_FALSE(window.Closed());
    EXPECT_TRUE(::IsWindowEnabled(window.Item(IDC_DOWNLOAD)));
    const std::wstring log = window.LogText();
    EXPECT_EQ(log.find(L"Verify OK."), log.rfind(L"Verify OK.")) << "one job only";
    EXPECT_EQ(window.JobsEnded(), 1);

    // Between jobs Escape closes the window with Cancel's outcome.
    ::PostMessageW(window.Window(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    EXPECT_EQ(window.WaitForClose(), IDCANCEL);
}

TEST_F(MainWindowTest, TheCloseBoxDuringAJobWaitsForItsEnd)
{
    WindowDriver window("VelmA100");
    window.OnGui([&] { window.View().Dialog().LoadImage(kBlinky); });
    window.OnGui([&] {
        ASSERT_TRUE(window.View().Dialog().StartJob(Operation::TargetDownload));
        ::SendMessageW(window.Window(), WM_CLOSE, 0, 0);
        EXPECT_TRUE(::IsWindow(window.Window()));
    });
    EXPECT_EQ(window.WaitForJobEnd(), rc::Ok);
    EXPECT_EQ(window.WaitForClose(), IDCANCEL);
}

TEST_F(MainWindowTest, ACommandLineImageIsDownloadedAndTheWindowClosesOnPass)
{
    WindowDriver window("VelmA100", kBlinky);
    EXPECT_EQ(window.WaitForClose(), IDOK);
    EXPECT_EQ(window.JobsEnded(), 1);
}

TEST_F(MainWindowTest, AFailedCommandLineDownloadKeepsTheWindowOpen)
{
    // No chip: the connect fails, and the window shows why.
    WindowDriver window("", kBlinky);
    EXPECT_NE(window.WaitForJobEnd(), rc::Ok);
    EXPECT_FALSE(window.Closed());
    Rgb background;
    window.OnGui([&] { background = window.View().Progress().Background(); });
    EXPECT_EQ(background, kJobFailColor);
    EXPECT_NE(window.Text(IDC_PROGRESS), L"PASS");
    EXPECT_FALSE(window.Text(IDC_PROGRESS).empty());
}

// The bar's pixels, painted into a memory bitmap as for the screen.
TEST_F(MainWindowTest, TheBarPaintsHalfFilledWithAWhiteAndBlackCaption)
{
    WindowDriver window("VelmA100");
    window.OnGui([&] {
        HWND bar = window.Item(IDC_PROGRESS);
        ::SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
        ::SendMessageW(bar, PBM_SETPOS, 50, 0);
        ::SetWindowTextW(bar, L"Program: 08000000H");
        const BarPicture picture(bar);
        ASSERT_GT(picture.width, 20);

        const COLORREF barColor = RGB(128, 128, 255);
        const COLORREF background = RGB(235, 235, 235);
        const int middle = 2 + (picture.width - 4) / 2;
        EXPECT_EQ(picture.At(3, 3), barColor);
        EXPECT_EQ(picture.At(middle - 1, 3), barColor);
        EXPECT_EQ(picture.At(middle + 1, 3), background);
        EXPECT_EQ(picture.At(picture.width - 4, 3), background);
        // Over the filled half the caption is white, over the rest black;
        // never black on the bar.
        const auto [white, blackOnBar, blackOnBackground] = picture.CaptionPixels(middle);
        EXPECT_GT(white, 0);
        EXPECT_GT(blackOnBackground, 0);
        EXPECT_EQ(blackOnBar, 0);
    });
}

// A caption wider than the bar is cut at its end, with "…", never at both
// ends, and read whole in the bar's tooltip.
TEST_F(MainWindowTest, ALongCaptionIsCutAtItsEndAndWholeInTheTooltip)
{
    WindowDriver window("VelmA100");
    window.OnGui([&] {
        auto& bar = window.View().Progress();
        const std::wstring caption = L"In application programming aborted due to an out of bounds address. And "
                                     L"then some more words, so that no bar is wide enough to hold them all.";
        bar.SetCaption(caption);
        EXPECT_EQ(bar.Caption(), caption);
        EXPECT_EQ(bar.Tooltip(), caption);
        const std::wstring shown = bar.ShownCaption();
        ASSERT_GT(shown.size(), 10u);
        EXPECT_EQ(shown.back(), L'\u2026');
        EXPECT_EQ(shown.substr(0, shown.size() - 1), caption.substr(0, shown.size() - 1));

        bar.SetCaption(L"PASS");
        EXPECT_EQ(bar.ShownCaption(), L"PASS");
        EXPECT_EQ(bar.Tooltip(), L"PASS");
    });
}

TEST_F(MainWindowTest, TheLogAppendsAtTheEndWhateverIsSelected)
{
    WindowDriver window("VelmA100");
    window.OnGui([&] {
        auto& dialog = window.View().Dialog();
        dialog.AppendLog("first");
        ::SendMessageW(window.Item(IDC_LOG), EM_SETSEL, 0, 2);
        dialog.AppendLog("second\r\nthird");
        // Longer than the edit control's default limit.
        dialog.AppendLog(std::string(40000, 'x'));
    });
    const std::wstring log = window.LogText();
    EXPECT_EQ(log.substr(0, 26), L"first\r\nsecond\r\nthird\r\nxxxx");
    EXPECT_EQ(log.size(), 22u + 40000u + 2u);
}

TEST_F(MainWindowTest, TheLogFollowsItsEndOnlyWhileTheUserLeavesItThere)
{
    WindowDriver window("VelmA100");
    HWND log = window.Item(IDC_LOG);
    const auto firstVisible = [&] { return ::SendMessageW(log, EM_GETFIRSTVISIBLELINE, 0, 0); };
    const auto appendLines = [&](int count) {
        window.OnGui([&] {
            for (int i = 0; i < count; ++i)
                window.View().Dialog().AppendLog("line " + std::to_string(i));
        });
    };
    appendLines(200);
    const auto atEnd = firstVisible();
    EXPECT_GT(atEnd, 150);

    // The user scrolls up to read: new lines leave the view where it is.
    ::SendMessageW(log, WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(firstVisible(), 0);
    appendLines(5);
    EXPECT_EQ(firstVisible(), 0);

    // Back at the end, the view follows the newest line again.
    ::SendMessageW(log, WM_VSCROLL, SB_BOTTOM, 0);
    appendLines(5);
    EXPECT_EQ(firstVisible(), atEnd + 10);
}

TEST_F(MainWindowTest, AJobsQuestionGetsThroughWhileAnotherDialogOfTheWindowIsOpen)
{
    WindowDriver window("VelmA100");
    ::PostMessageW(window.Window(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    HWND about = window.WaitForDialog([](const std::wstring& caption) { return caption == Wide(texts::kAboutTitle); });
    ASSERT_NE(about, nullptr);
    // The worker's question waits on the About box's own message loop.
    window.PostClick(IDC_UPLOAD);
    HWND range = window.WaitForDialog([](const std::wstring& caption) { return caption == Wide(texts::kAddressSizeTitle); });
    ASSERT_NE(range, nullptr);
    ::SetDlgItemTextW(range, IDC_SIZE_FIELD, L"40");
    ::PostMessageW(range, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    HWND save = window.WaitForDialog(
        [](const std::wstring& caption) {
            return caption != Wide(texts::kAddressSizeTitle) && caption != Wide(texts::kAboutTitle);
        },
        0x47c);
    ASSERT_NE(save, nullptr);
    ::PostMessageW(save, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    // A cancelled save writes nothing and is no failure of the chip.
    EXPECT_EQ(window.WaitForJobEnd(), rc::Ok);
    EXPECT_TRUE(Contains(window.LogText(), "Read Done."));
    EXPECT_TRUE(::IsWindow(about));
    ::PostMessageW(about, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

} // namespace
} // namespace velm::win32::test
