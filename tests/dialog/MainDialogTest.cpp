// SPDX-License-Identifier: Apache-2.0
// The main dialog's rules against a recording view, on virtual chips: the
// device list and its selection, jobs and their end, what waits for a job or
// a dialog, the command-line start, the editor's copy and the log.
#include "support/DialogFixture.h"

#include "dialog/DialogTexts.h"
#include "optionbytes/OptionFields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace velm::dialogtest {
namespace {

using dialog::MainDialog;
constexpr Operation kDownload = Operation::TargetDownload;
constexpr Operation kUpload = Operation::TargetReadData;
const std::string kCloseNotice(dialog::texts::kCloseNotice);

std::size_t Count(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

bool StartsWith(const std::string& text, std::string_view prefix)
{
    return text.rfind(prefix, 0) == 0;
}

bool ChipHoldsImage(const sim::VirtualChip& chip, ProgrammingContext& context)
{
    const auto flash = chip.Peek(context.imageBase + context.imageOffset, context.imageSize);
    return std::equal(flash.begin(), flash.end(), context.imageBuffer->begin() + context.imageOffset);
}

// An Upload's address dialog, answered with a short read.
bool ShortRead(dialog::AddressSizeForm& form)
{
    form.sizeText = "100";
    return true;
}

using MainDialogTest = DialogFixture;

// ---- The device list.

struct SavedPositionCase {
    const char* name;
    std::optional<int> usbPort;
    int selected;
    std::uint16_t chipId;
    std::uint32_t usbIndex;
};

class SavedPosition : public DialogFixture, public ::testing::WithParamInterface<SavedPositionCase> {};

TEST_P(SavedPosition, SelectsTheSavedEntryAndItsModel)
{
    const auto& c = GetParam();
    for (std::uint16_t id : {kVelmA100ChipId, kVelmB200ChipId, kVelmA100ChipId})
        bus.Attach(id);
    if (c.usbPort)
        view.settings["UsbPort"] = std::to_string(*c.usbPort);
    Open();
    // Model by model in table order, not bus order.
    EXPECT_EQ(view.entries, (std::vector<std::string>{"VelmA100 - ARM Device in DFU Mode(USB0)",
                                                      "VelmA100 - ARM Device in DFU Mode(USB1)",
                                                      "VelmB200 - ARM Device in DFU Mode(USB0)"}));
    EXPECT_EQ(view.selected, c.selected);
    EXPECT_EQ(dialog->SelectedIndex(), c.selected);
    EXPECT_EQ(dialog->Context().chipId, c.chipId);
    EXPECT_EQ(dialog->Context().usbIndex, c.usbIndex);
    EXPECT_TRUE(view.controlsEnabled);
}

INSTANTIATE_TEST_SUITE_P(
    UsbPort, SavedPosition,
    ::testing::Values(SavedPositionCase{"two", 2, 2, kVelmB200ChipId, 0},
                      SavedPositionCase{"absent", std::nullopt, 0, kVelmA100ChipId, 0},
                      SavedPositionCase{"beyondTheEnd", 7, 2, kVelmB200ChipId, 0},
                      SavedPositionCase{"secondOfAModel", 1, 1, kVelmA100ChipId, 1},
                      // Nothing selected: model and index stay as they were.
                      SavedPositionCase{"negative", -1, -1, kVelmA100ChipId, 0},
                      SavedPositionCase{"farBelow", -9, -1, kVelmA100ChipId, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainDialogTest, StartShowsTheStartUpChoices)
{
    bus.Attach(kVelmA100ChipId);
    Open();
    ASSERT_TRUE(view.choices);
    EXPECT_TRUE(view.choices->program);
    EXPECT_TRUE(view.choices->verify);
    EXPECT_FALSE(view.choices->optionBytes);
    EXPECT_FALSE(view.choices->runApp);
    EXPECT_EQ(view.choices->erase, EraseMode::Sectors);
}

TEST_F(MainDialogTest, TwoDigitIndexesAndAPickApplyAtOnce)
{
    for (int i = 0; i < 12; ++i)
        bus.Attach(kVelmB200ChipId);
    view.settings["UsbPort"] = "11";
    Open();
    EXPECT_EQ(view.entries.at(11), "VelmB200 - ARM Device in DFU Mode(USB11)");
    EXPECT_EQ(dialog->Context().usbIndex, 11u);
    dialog->OnDeviceChosen(10);
    EXPECT_EQ(dialog->Context().usbIndex, 10u);
}

TEST_F(MainDialogTest, DevicesComeAndGo)
{
    auto a = bus.Attach(kVelmA100ChipId);
    auto b = bus.Attach(kVelmB200ChipId);
    Open();
    // The user picks another entry; a device change brings back the saved one.
    dialog->OnDeviceChosen(1);
    EXPECT_EQ(dialog->Context().chipId, kVelmB200ChipId);
    bus.Unplug(*b);
    dialog->OnDevicesChanged();
    EXPECT_EQ(view.entries.size(), 1u);
    EXPECT_EQ(view.selected, 0);
    EXPECT_EQ(dialog->Context().chipId, kVelmA100ChipId);

    view.focusCalls.clear();
    bus.Unplug(*a);
    dialog->OnDevicesChanged();
    EXPECT_TRUE(view.entries.empty());
    EXPECT_EQ(view.selected, -1);
    EXPECT_FALSE(view.controlsEnabled);
    EXPECT_EQ(view.focusCalls, std::vector<std::string>{"remember"}); // before the controls go off
    EXPECT_EQ(dialog->Context().chipId, kVelmA100ChipId);               // the model stays

    bus.Plug(*b);
    dialog->OnDevicesChanged();
    EXPECT_TRUE(view.controlsEnabled);
    EXPECT_EQ(view.focusCalls.back(), "restore");
    EXPECT_EQ(dialog->Context().chipId, kVelmB200ChipId);
}

// The page's "Add a board…" follows the job alone: an empty list is exactly
// when it is needed, and a running job must not have its list changed.
TEST_F(MainDialogTest, BoardRequestIsOnWheneverNoJobRuns)
{
    Open();
    ASSERT_TRUE(view.entries.empty());
    EXPECT_FALSE(view.controlsEnabled);
    EXPECT_EQ(view.boardRequestEnabled, true);

    bus.Attach(kVelmA100ChipId);
    dialog->OnDevicesChanged();
    EXPECT_EQ(view.boardRequestEnabled, true);
    ASSERT_TRUE(dialog->LoadImage(kBlinky));
    ASSERT_TRUE(dialog->StartJob(kDownload));
    EXPECT_EQ(view.boardRequestEnabled, false);
    RunUntilJobsEnded();
    EXPECT_EQ(view.boardRequestEnabled, true);
    EXPECT_TRUE(view.controlsEnabled);
}

// ---- Jobs.

TEST_F(MainDialogTest, DownloadRunsWithTheChoicesOfItsStart)
{
    auto chip = bus.Attach(kVelmA100ChipId);
    Open();
    ASSERT_TRUE(dialog->LoadImage(kBlinky));
    EXPECT_EQ(view.imagePath, kBlinky);
    dialog->OnEraseChosen(EraseMode::FullChip);
    dialog->OnVerifyToggled(false);
    EXPECT_EQ(dialog->Context().eraseMode, EraseMode::Sectors); // taken at the start
    ASSERT_TRUE(dialog->StartJob(kDownload));
    EXPECT_FALSE(view.controlsEnabled);
    EXPECT_EQ(dialog->Context().eraseMode, EraseMode::FullChip);
    RunUntilJobsEnded();
    EXPECT_EQ(view.jobsEnded.front(), rc::Ok);
    EXPECT_EQ(view.caption, "PASS");
    EXPECT_EQ(view.background, (Rgb{0, 155, 0}));
    EXPECT_TRUE(view.controlsEnabled);
    EXPECT_TRUE(ChipHoldsImage(*chip, dialog->Context()));
    const auto lines = view.LogLines();
    EXPECT_TRUE(StartsWith(lines.front(), "Start TargetDownload at "));
    EXPECT_TRUE(StartsWith(lines.back(), "TargetDownload finished at "));
    EXPECT_EQ(Count(lines, "Verify OK."), 0u);
    EXPECT_EQ(view.settings.at("UsbPort"), "0");
    EXPECT_TRUE(view.closes.empty()); // no command line: the window stays
}

// A passed job leaves the bar full; the next one starts on an empty bar, not
// on a full one in the running colour through its connect and erase.
TEST_F(MainDialogTest, SecondJobStartsOnAnEmptyBar)
{
    bus.Attach(kVelmA100ChipId);
    Open();
    ASSERT_TRUE(dialog->LoadImage(kBlinky));
    ASSERT_TRUE(dialog->StartJob(kDownload));
    RunUntilJobsEnded();
    ASSERT_TRUE(view.upper);
    ASSERT_EQ(view.position, *view.upper);
    view.progressShown.clear();
    ASSERT_TRUE(dialog->StartJob(kDownload));
    RunUntilJobsEnded(2);
    // A step shows itself by its range or a caption of its own.
    const auto& shown = view.progressShown;
    const auto step = std::find_if(shown.begin(), shown.end(), [](const dialog::ProgressChange& change) {
        return change.upper || (change.caption && !change.caption->empty());
    });
    const auto firstPosition = std::find_if(shown.begin(), shown.end(),
                                            [](const dialog::ProgressChange& change) { return change.position; });
    ASSERT_NE(firstPosition, shown.end());
    EXPECT_LT(firstPosition - shown.begin(), step - shown.begin());
    EXPECT_EQ(*firstPosition->position, 0);
}

// A job has ended on its worker, but the dialog has not handled its end yet
// (its lines may or may not be shown). A start request then is refused with
// the controls still off, nothing waits for the worker, and the same request
// afterwards runs cleanly, once.
struct GapCase {
    const char* name;
    Operation jobKind;
    bool linesShown;
};

class JobEndGap : public DialogFixture, public ::testing::WithParamInterface<GapCase> {};

TEST_P(JobEndGap, StartRequestsWaitForTheHandledEnd)
{
    const auto& c = GetParam();
    bus.Attach(kVelmA100ChipId);
    Open();
    ASSERT_TRUE(dialog->LoadImage(kBlinky));
    view.onAskAddressAndSize = ShortRead;

    ASSERT_TRUE(dialog->StartJob(kDownload));
    WaitForWorkerOnly();
    if (c.linesShown)
        dialog->Platform().Flush();
    EXPECT_TRUE(view.jobsEnded.empty());
    EXPECT_TRUE(dialog->JobActive());

    EXPECT_FALSE(dialog->StartJob(c.jobKind));
    EXPECT_FALSE(view.controlsEnabled);
    EXPECT_FALSE(dialog->JobControlsEnabled());
    EXPECT_EQ(dialog->Context().jobKind, kDownload);
    EXPECT_FALSE(dialog->Runner().Running());

    RunUntilJobsEnded();
    EXPECT_EQ(view.jobsEnded.front(), rc::Ok);
    EXPECT_FALSE(dialog->JobActive());
    EXPECT_TRUE(view.controlsEnabled);
    EXPECT_TRUE(StartsWith(view.log, "Start TargetDownload at "));

    ASSERT_TRUE(dialog->StartJob(c.jobKind));
    RunUntilJobsEnded(2);
    EXPECT_EQ(view.jobsEnded.at(1), rc::Ok);
    const std::string name = c.jobKind == kUpload ? "TargetReadData" : "TargetDownload";
    EXPECT_TRUE(StartsWith(view.log, "Start " + name + " at ")) << view.log;
    const auto lines = view.LogLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return StartsWith(l, "Start "); }), 1);
    EXPECT_TRUE(view.controlsEnabled);
}

INSTANTIATE_TEST_SUITE_P(Jobs, JobEndGap,
                         ::testing::Values(GapCase{"DownloadLinesNotShown", kDownload, false},
                                           GapCase{"DownloadLinesShown", kDownload, true},
                                           GapCase{"UploadLinesNotShown", kUpload, false},
                                           GapCase{"UploadLinesShown", kUpload, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The job's own request for its controls: off at once, on only at its end.
TEST_F(MainDialogTest, JobCannotTurnItsControlsOnBeforeItsEnd)
{
    bus.Attach(kVelmA100ChipId);
    Open();
    ASSERT_TRUE(dialog->LoadImage(kBlinky));
    ASSERT_TRUE(dialog->StartJob(kDownload));
    dialog->EnableJobControlsForJob(true);
    EXPECT_FALSE(view.controlsEnabled);
    RunUntilJobsEnded();
    EXPECT_TRUE(view.controlsEnabled);
    dialog->EnableJobControlsForJob(false);
    EXPECT_FALSE(view.controlsEnabled);
}

// While a job waits in its address dialog: a device change, a second start
// and a close request all wait for the job's end; then the refresh runs, and
// then the close.
TEST_F(MainDialogTest, RefreshAndCloseWaitForTheJob)
{
    bus.Attach(kVelmA100ChipId);
    Open();
    struct During {
        std::string proposal;
        std::size_t entries = 0;
        std::uint16_t chipId = 0;
        bool controls = true;
        bool secondStart = true;
        std::size_t closes = 1;
        int openDialogs = 0;
    } during;
    view.onAskAddressAndSize = [&](dialog::AddressSizeForm& form) {
        during.proposal = form.addressText;
        bus.Attach(kVelmB200ChipId);
        view.settings["UsbPort"] = "1";
        dialog->OnDevicesChanged();
        during.entries = view.entries.size();
        during.chipId = dialog->Context().chipId;
        during.controls = view.controlsEnabled;
        during.secondStart = dialog->StartJob(kDownload);
        during.openDialogs = dialog->OpenDialogs();
        dialog->OnCloseRequest(false); // the close box, or Escape
        during.closes = view.closes.size();
        return ShortRead(form);
    };
    ASSERT_TRUE(dialog->StartJob(kUpload));
    RunUntilJobsEnded();
    EXPECT_EQ(view.jobsEnded.front(), rc::Ok);

    EXPECT_EQ(during.proposal, "08000000");
    EXPECT_EQ(during.entries, 1u);
    EXPECT_EQ(during.chipId, kVelmA100ChipId);
    EXPECT_FALSE(during.controls);
    EXPECT_FALSE(during.secondStart);
    EXPECT_EQ(during.openDialogs, 1);
    EXPECT_EQ(during.closes, 0u);
    EXPECT_EQ(dialog->Context().jobKind, kUpload);
    EXPECT_EQ(dialog->OpenDialogs(), 0);
    // The refresh ran at the end, then the deferred close.
    EXPECT_EQ(view.entries.size(), 2u);
    EXPECT_EQ(dialog->Context().chipId, kVelmB200ChipId);
    EXPECT_EQ(Count(view.LogLines(), kCloseNotice), 1u);
    EXPECT_EQ(view.closes, std::vector<bool>{false});
}

// Closing during a job: the notice comes after the job's lines already shown
// or still queued, the job's clearing of the log keeps it, and a second
// request adds no second notice.
TEST_F(MainDialogTest, CloseNoticeKeepsItsPlace)
{
    for (bool workerEnded : {false, true}) {
        SCOPED_TRACE(workerEnded ? "after the job's last line, not yet shown" : "right after the start request");
        view = RecordingView();
        bus.Attach(kVelmA100ChipId);
        Open();
        ASSERT_TRUE(dialog->LoadImage(kBlinky));
        ASSERT_TRUE(dialog->StartJob(kDownload));
        if (workerEnded)
            WaitForWorkerOnly();
        dialog->OnCloseRequest(false);
        dialog->OnCloseRequest(false);
        EXPECT_TRUE(view.closes.empty());
        RunUntilJobsEnded();
        const auto lines = view.LogLines();
        EXPECT_EQ(Count(lines, kCloseNotice), 1u);
        if (workerEnded) {
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines.back(), kCloseNotice);
            EXPECT_TRUE(StartsWith(lines[lines.size() - 2], "TargetDownload finished at "));
        }
        EXPECT_EQ(view.closes, std::vector<bool>{false});
        gui.RunPending();
        dialog.reset();
        bus.Unplug(*bus.Chip(0));
    }
}

TEST_F(MainDialogTest, CloseKeys)
{
    using Key = MainDialog::CloseKey;
    using Outcome = MainDialog::KeyOutcome;
    bus.Attach(kVelmA100ChipId);
    Open();
    ASSERT_TRUE(dialog->LoadImage(kBlinky));
    EXPECT_EQ(dialog->OnCloseKey(Key::Escape, false), Outcome::PassOn);
    EXPECT_EQ(dialog->OnCloseKey(Key::Enter, true), Outcome::ClickFocusedButton);
    EXPECT_EQ(dialog->OnCloseKey(Key::Enter, false), Outcome::Accept);
    ASSERT_TRUE(dialog->StartJob(kDownload));
    for (Key key : {Key::Escape, Key::Enter}) {
        for (bool onButton : {false, true})
            EXPECT_EQ(dialog->OnCloseKey(key, onButton), Outcome::Swallow);
    }
    RunUntilJobsEnded();
    EXPECT_EQ(dialog->OnCloseKey(Key::Escape, false), Outcome::PassOn);
    // Idle, a close request closes at once.
    dialog->OnCloseRequest(true);
    EXPECT_EQ(view.closes, std::vector<bool>{true});
}

// ---- Dialogs over the model.

enum class Change { UnplugSelected, PlugInFront, SelectOther };
enum class Over { EditorOk, EditorCancel, UploadAddress };

struct ModelChangeCase {
    const char* name;
    Change change;
    Over over;
};

class ModelChangeUnderADialog : public DialogFixture, public ::testing::WithParamInterface<ModelChangeCase> {};

// A device change that switches the model while a dialog of the window is
// open waits for it to close, so that neither the dialog nor its answer meets
// another model's option bytes. A model switched by any other way makes the
// editor's OK refuse, with one log line.
TEST_P(ModelChangeUnderADialog, TheEditorsCopyGoesOnlyToItsOwnModel)
{
    const auto& c = GetParam();
    std::shared_ptr<sim::VirtualChip> a100, b200;
    std::uint16_t before = kVelmA100ChipId, after = kVelmB200ChipId;
    if (c.change == Change::PlugInFront) {
        b200 = bus.Attach(kVelmB200ChipId);
        std::swap(before, after);
    } else {
        a100 = bus.Attach(kVelmA100ChipId);
        b200 = bus.Attach(kVelmB200ChipId);
    }
    view.settings["UsbPort"] = "0";
    Open();
    ASSERT_EQ(dialog->Context().chipId, before);
    const std::size_t entriesBefore = view.entries.size();

    struct During {
        bool seen = false;
        std::uint16_t chipId = 0;
        std::size_t entries = 0;
        std::uint16_t editedModel = 0;
    } during;
    auto changeModel = [&] {
        switch (c.change) {
        case Change::UnplugSelected:
            bus.Unplug(*a100);
            dialog->OnDevicesChanged();
            break;
        case Change::PlugInFront:
            a100 = bus.Attach(kVelmA100ChipId);
            dialog->OnDevicesChanged();
            break;
        case Change::SelectOther:
            dialog->OnDeviceChosen(1);
            break;
        }
        during.seen = true;
        during.chipId = dialog->Context().chipId;
        during.entries = view.entries.size();
    };
    view.onEditOptionBytes = [&](OptionByteImage& image, std::uint16_t model) {
        during.editedModel = model;
        EncodeOptionFields(image, model, {"", "0: hardware watchdog"});
        changeModel();
        return c.over == Over::EditorOk;
    };
    view.onAskAddressAndSize = [&](dialog::AddressSizeForm& form) {
        changeModel();
        return ShortRead(form);
    };
    if (c.over == Over::UploadAddress) {
        ASSERT_TRUE(dialog->StartJob(kUpload));
        RunUntilJobsEnded();
    } else {
        dialog->OnOptionBytesToggled(true);
        EXPECT_EQ(during.editedModel, before);
        EXPECT_TRUE(dialog->Context().optionBytesEnabled);
    }
    ASSERT_TRUE(during.seen);

    if (c.change == Change::SelectOther) {
        EXPECT_EQ(during.chipId, after);
    } else {
        // Nothing moved while the dialog was open; the refresh ran after.
        EXPECT_EQ(during.chipId, before);
        EXPECT_EQ(during.entries, entriesBefore);
    }
    EXPECT_EQ(dialog->Context().chipId, after);
    EXPECT_TRUE(dialog->Context().optionBytes == OptionByteImage::DefaultsFor(after));
    const std::string refused = std::string("The option bytes of ") + (before == kVelmA100ChipId ? "VelmA100" : "VelmB200")
        + " were not applied: " + (after == kVelmA100ChipId ? "VelmA100" : "VelmB200") + " is selected now.\n";
    if (c.change == Change::SelectOther && c.over == Over::EditorOk)
        EXPECT_EQ(view.log, refused);
    else
        EXPECT_EQ(view.log.find("were not applied"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, ModelChangeUnderADialog,
    ::testing::Values(ModelChangeCase{"UnplugSelected_EditorOk", Change::UnplugSelected, Over::EditorOk},
                      ModelChangeCase{"UnplugSelected_EditorCancel", Change::UnplugSelected, Over::EditorCancel},
                      ModelChangeCase{"UnplugSelected_UploadAddress", Change::UnplugSelected, Over::UploadAddress},
                      ModelChangeCase{"PlugInFront_EditorOk", Change::PlugInFront, Over::EditorOk},
                      ModelChangeCase{"PlugInFront_EditorCancel", Change::PlugInFront, Over::EditorCancel},
                      ModelChangeCase{"PlugInFront_UploadAddress", Change::PlugInFront, Over::UploadAddress},
                      // The list cannot be picked from during a job: no Upload case.
                      ModelChangeCase{"SelectOther_EditorOk", Change::SelectOther, Over::EditorOk},
                      ModelChangeCase{"SelectOther_EditorCancel", Change::SelectOther, Over::EditorCancel}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainDialogTest, EditorOkOnTheSameModelKeepsTheCopy)
{
    bus.Attach(kVelmB200ChipId);
    Open();
    OptionByteImage expected = dialog->Context().optionBytes;
    EncodeOptionFields(expected, kVelmB200ChipId, {"0xAA: level 0, read protection inactive", "0: hardware watchdog"});
    ASSERT_FALSE(expected == dialog->Context().optionBytes);
    bool ok = false;
    view.onEditOptionBytes = [&](OptionByteImage& image, std::uint16_t model) {
        EXPECT_TRUE(image == dialog->Context().optionBytes);
        EXPECT_NE(&image, &dialog->Context().optionBytes); // a copy
        EncodeOptionFields(image, model, {"0xAA: level 0, read protection inactive", "0: hardware watchdog"});
        return ok;
    };
    dialog->OnOptionBytesToggled(true); // Cancel
    EXPECT_FALSE(dialog->Context().optionBytes == expected);
    dialog->OnOptionBytesToggled(false); // unticked: no editor
    EXPECT_FALSE(dialog->Context().optionBytesEnabled);
    EXPECT_EQ(view.modalsShown, 1);
    ok = true;
    dialog->OnOptionBytesToggled(true);
    EXPECT_TRUE(dialog->Context().optionBytes == expected);
    EXPECT_EQ(dialog->OpenDialogs(), 0);
}

TEST_F(MainDialogTest, OpenLoadsTheChosenFileAndCancelLoadsNothing)
{
    bus.Attach(kVelmA100ChipId);
    Open();
    dialog->OnOpenClicked();
    EXPECT_TRUE(view.imagePath.empty());
    view.onChooseOpenFile = [] { return std::optional<std::string>(kBlinky); };
    dialog->OnOpenClicked();
    EXPECT_EQ(view.imagePath, kBlinky);
    EXPECT_GT(dialog->Context().imageSize, 0u);
    EXPECT_EQ(view.modalsShown, 2);
}

TEST_F(MainDialogTest, AboutCountsAsAnOpenDialog)
{
    bus.Attach(kVelmA100ChipId);
    Open();
    view.onShowAbout = [&] {
        EXPECT_EQ(dialog->OpenDialogs(), 1);
        bus.Attach(kVelmB200ChipId);
        dialog->OnDevicesChanged();
        EXPECT_EQ(view.entries.size(), 1u);
    };
    dialog->OnAbout();
    EXPECT_EQ(view.modalsShown, 1);
    EXPECT_EQ(view.entries.size(), 2u); // refreshed once it closed
}

// ---- The command-line start.

TEST_F(MainDialogTest, CommandLineStartDownloadsAndClosesAfterSuccess)
{
    auto chip = bus.Attach(kVelmA100ChipId);
    Open(kBlinky);
    EXPECT_EQ(gui.Pending(), 0u);
    dialog->OnShown();
    dialog->OnShown(); // shown again (restored): no second start
    RunUntilJobsEnded();
    gui.RunPending();
    EXPECT_EQ(view.jobsEnded, std::vector<ResultCode>{rc::Ok});
    EXPECT_TRUE(dialog->Context().commandLineRun);
    EXPECT_EQ(view.imagePath, kBlinky);
    EXPECT_TRUE(ChipHoldsImage(*chip, dialog->Context()));
    EXPECT_EQ(view.closes, std::vector<bool>{true});
}

TEST_F(MainDialogTest, CommandLineStartThatFailsStaysOpen)
{
    bus.Attach(kVelmA100ChipId)->SetCorruptByte(0x08000010);
    Open(kBlinky);
    dialog->OnShown();
    RunUntilJobsEnded();
    gui.RunPending();
    EXPECT_EQ(view.jobsEnded, std::vector<ResultCode>{rc::Mismatch});
    EXPECT_TRUE(view.closes.empty());
}

TEST_F(MainDialogTest, CommandLineImageThatFailsToLoadStartsNothing)
{
    bus.Attach(kVelmA100ChipId);
    const auto bad = std::filesystem::temp_directory_path() / "velm dialog bad image.hex";
    {
        std::ofstream out(bad);
        out << ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF01\n"; // wrong checksum
    }
    Open(bad.string());
    dialog->OnShown();
    gui.RunPending();
    std::filesystem::remove(bad);
    EXPECT_NE(view.log.find("Open " + bad.string() + " fail."), std::string::npos) << view.log;
    EXPECT_EQ(view.log.find("Start "), std::string::npos);
    EXPECT_FALSE(dialog->JobActive());
    EXPECT_FALSE(dialog->Context().commandLineRun);
    EXPECT_TRUE(view.closes.empty());
}

// The shell quotes a path that holds a space. One surrounding pair of quotes
// comes off, unless the text names an existing file as given (a Linux name
// may hold quotes). A text that then names nothing, empty quotes included, is
// ignored as no command line is: nothing loaded, nothing logged.
struct QuoteCase {
    const char* name;
    std::string commandLine; // "<dir>" stands for a folder whose name holds a space
    std::string loaded;      // the path loaded and downloaded, or empty for none
    bool inFolder = false;   // run from within that folder
    std::string log;         // the log when nothing was downloaded
};

class CommandLineQuotes : public DialogFixture, public ::testing::WithParamInterface<QuoteCase> {
protected:
    void SetUp() override
    {
        cwd = std::filesystem::current_path();
        // Each case in a folder of its own: ctest runs the cases side by side,
        // and one case's teardown must not take another's image away.
        folder = std::filesystem::temp_directory_path() / ("velm dialog quotes " + std::string(GetParam().name));
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(kBlinky, folder / "with space.hex",
                                   std::filesystem::copy_options::overwrite_existing);
#ifndef _WIN32
        // A name ending in a quote is no image format; without its quotes
        // it would name a good image.
        std::ofstream(folder / "\"quoted.hex\"") << "not an image\n";
        std::filesystem::copy_file(kBlinky, folder / "quoted.hex", std::filesystem::copy_options::overwrite_existing);
#endif
    }

    void TearDown() override
    {
        DialogFixture::TearDown();
        std::filesystem::current_path(cwd);
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }

    std::string Expand(std::string text) const
    {
        const std::string dir = folder.string();
        if (const auto at = text.find("<dir>"); at != std::string::npos)
            text.replace(at, 5, dir);
        return text;
    }

    std::filesystem::path cwd;
    std::filesystem::path folder;
};

TEST_P(CommandLineQuotes, OnePairComesOffUnlessTheTextNamesAFile)
{
    const auto& c = GetParam();
    auto chip = bus.Attach(kVelmA100ChipId);
    if (c.inFolder)
        std::filesystem::current_path(folder);
    Open(Expand(c.commandLine));
    dialog->OnShown();
    gui.RunPending();
    if (c.loaded.empty()) {
        EXPECT_EQ(view.log, c.log);
        EXPECT_EQ(view.imagePath, "");
        EXPECT_FALSE(dialog->JobActive());
        EXPECT_FALSE(dialog->Context().commandLineRun);
        return;
    }
    RunUntilJobsEnded();
    EXPECT_EQ(view.imagePath, Expand(c.loaded));
    EXPECT_EQ(view.jobsEnded, std::vector<ResultCode>{rc::Ok}) << view.log;
    EXPECT_TRUE(dialog->Context().commandLineRun);
    EXPECT_TRUE(ChipHoldsImage(*chip, dialog->Context()));
}

std::vector<QuoteCase> QuoteCases()
{
    std::vector<QuoteCase> cases{
        {"quotedWithASpace", "\"<dir>/with space.hex\"", "<dir>/with space.hex", false, ""},
        {"quotedWithoutASpace", "\"" + kBlinky + "\"", kBlinky, false, ""},
        {"unquotedWithASpace", "<dir>/with space.hex", "<dir>/with space.hex", false, ""},
        {"loneQuote", "\"", "", false, ""},
        {"openingQuoteOnly", "\"<dir>/with space.hex", "", false, ""},
        {"emptyQuotes", "\"\"", "", false, ""},
        {"quotedNoFile", "\"<dir>/none.hex\"", "", false, ""},
    };
#ifndef _WIN32
    // A Linux name may hold quotes: the file named as given wins.
    cases.push_back({"quotesInTheName", "\"quoted.hex\"", "", true,
                     "Open \"quoted.hex\" fail.\n\"quoted.hex\" holds no data.\n"});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(CommandLine, CommandLineQuotes, ::testing::ValuesIn(QuoteCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The log.

TEST_F(MainDialogTest, LogEntriesEndInALineEndAndCrLfBreaksTheLine)
{
    bus.Attach(kVelmA100ChipId);
    Open();
    dialog->AppendLog("first");
    dialog->AppendLogLines({"two\r\nlines", "cr at the end\r", "last"});
    EXPECT_EQ(view.log, "first\ntwo\nlines\ncr at the end\nlast\n");
    EXPECT_EQ(view.appendsFollowing.size(), 2u); // a batch in one go
}

// The newest line stays in view after every append unless the user has
// scrolled away from the end; a cleared log follows again.
TEST_F(MainDialogTest, LogFollowsItsEndUnlessTheUserScrolledAway)
{
    bus.Attach(kVelmA100ChipId);
    Open();
    EXPECT_TRUE(dialog->LogFollowsEnd());
    dialog->AppendLog("one");
    dialog->OnLogScrolled(false); // the user scrolled up
    // The view's own moves while it appends do not count.
    view.duringAppend = [&] { dialog->OnLogScrolled(true); };
    dialog->AppendLog("two");
    EXPECT_FALSE(dialog->LogFollowsEnd());
    view.duringAppend = [&] { dialog->OnLogScrolled(false); };
    dialog->OnLogScrolled(true); // back at the end
    dialog->AppendLog("three");
    EXPECT_TRUE(dialog->LogFollowsEnd());
    view.duringAppend = nullptr;
    dialog->OnLogScrolled(false);
    dialog->ClearLog();
    EXPECT_TRUE(dialog->LogFollowsEnd());
    dialog->AppendLog("four");
    EXPECT_EQ(view.appendsFollowing, (std::vector<bool>{true, false, true, true}));
    EXPECT_EQ(view.log, "four\n");
}

} // namespace
} // namespace velm::dialogtest
