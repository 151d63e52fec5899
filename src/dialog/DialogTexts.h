// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "version/Version.h"

#include <string>
#include <string_view>

// Every text the window shows and every setting it keeps, in one place, so
// that each view shows the same words. Texts are UTF-8.
namespace velm::dialog::texts {

// The version the window and its About box show.
inline constexpr std::string_view kVersion = VELM_VERSION;
std::string WindowTitle();   // "Velm Dfu Tool V<version>"
std::string AboutNameLine(); // "VelmVovOvav, Version <version>"

// ---- The main window's controls, by template id.
inline constexpr std::string_view kDeviceLabel = "DFU Device";
inline constexpr std::string_view kRunAppButton = "Run to App"; // 1001
inline constexpr std::string_view kAppFileFrame = "APP File";
inline constexpr std::string_view kOpenButton = "open";          // 1005
inline constexpr std::string_view kDownloadButton = "Download";  // 1002
inline constexpr std::string_view kUploadButton = "Upload";      // 1003
inline constexpr std::string_view kRunAppBox = "Run to App";     // 1012
inline constexpr std::string_view kVerifyBox = "Verify";         // 1009
inline constexpr std::string_view kProgramBox = "Program";       // 1010
inline constexpr std::string_view kOptionBytesBox = "Option Bytes"; // 1014
inline constexpr std::string_view kDownloadFrame = "Download Function";
inline constexpr std::string_view kDoNotEraseRadio = "Do not Erase";  // 1015
inline constexpr std::string_view kFullChipRadio = "Erase Full Chip"; // 1016
inline constexpr std::string_view kSectorsRadio = "Erase Sectors";    // 1017
inline constexpr std::string_view kAppFunctionFrame = "App Function";
inline constexpr std::string_view kAboutMenuItem = "&About VelmVovOvav...";

// ---- What the main window writes into its log.
inline constexpr std::string_view kCloseNotice = "The window closes when the job has finished.";
// "The option bytes of <edited model> were not applied: <selected model> is selected now."
std::string OptionBytesNotApplied(std::string_view edited, std::string_view selected);

// ---- The file dialogs. Each open filter: the label the user sees, then its
// patterns (space-separated; upper case too, where names are case-sensitive).
struct OpenFilter
{
    std::string_view label;
    std::string_view patterns;
};
inline constexpr OpenFilter kOpenFilters[] = {
    {"Hex/Bin Files(*.hex;*.bin)", "*.hex *.bin *.HEX *.BIN"},
    {"ELF Files(*.elf;*.axf;*.out)", "*.elf *.axf *.out *.ELF *.AXF *.OUT"},
    {"S-record Files(*.srec;*.s19;*.s28;*.s37;*.mot)", "*.srec *.s19 *.s28 *.s37 *.mot *.SREC *.S19 *.S28 *.S37 *.MOT"},
    {"All Files(*.*)", "*"},
};
// The save dialog's filters, in the order of OutputNaming's filter indexes
// (Platform::SaveChoice::filterIndex).
inline constexpr std::string_view kSaveFilters[] = {"Bin File(*.bin)", "Hex File(*.hex)", "S-record File(*.srec)"};

// ---- The questions.
inline constexpr std::string_view kQuestionTitle = "VelmVovOvav";

// ---- The address-and-size dialog.
inline constexpr std::string_view kAddressSizeTitle = "Set addr and size:";
inline constexpr std::string_view kAddressLabel = "Addr: 0x";
inline constexpr std::string_view kSizeLabel = "Size: 0x";

// ---- The option-byte editor.
inline constexpr std::string_view kOptionBytesTitle = "Option Bytes";
inline constexpr std::string_view kNameColumn = "Name";
inline constexpr std::string_view kFunctionColumn = "Function";

// ---- Buttons of the small dialogs.
inline constexpr std::string_view kOk = "OK";
inline constexpr std::string_view kCancel = "Cancel";

// ---- The About box.
inline constexpr std::string_view kAboutTitle = "About VelmVovOvav";
inline constexpr std::string_view kAboutPurpose = "Boot-ROM flash programmer";

// ---- The per-user settings store, and the section that holds the settings.
inline constexpr std::string_view kSettingsOrganization = "Local AppWizard-Generated Applications";
inline constexpr std::string_view kSettingsApplication = "VelmVovOvav";
inline constexpr std::string_view kSettingsSection = "Settings";
// The device-list position selected at start and after every device change.
inline constexpr std::string_view kUsbPortSetting = "UsbPort";

} // namespace velm::dialog::texts
