// SPDX-License-Identifier: Apache-2.0
#pragma once

// Identifiers shared by the resource script and the code. Plain #defines:
// the resource compiler reads this file too.

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MAIN 102
#define IDR_MAINFRAME 128
#define IDD_OPTION_BYTES 135
#define IDD_SET_ADDR_SIZE 137

// System-menu command of the About item.
#define IDM_ABOUTBOX 0x0010

// Controls of the main dialog.
#define IDC_DEVICE_LIST 1000
#define IDC_RUN_APP_BUTTON 1001
#define IDC_DOWNLOAD 1002
#define IDC_UPLOAD 1003
#define IDC_FILE_PATH 1004
#define IDC_OPEN 1005
#define IDC_VERIFY 1009
#define IDC_PROGRAM 1010
#define IDC_PROGRESS 1011
#define IDC_RUN_APP_CHECK 1012
#define IDC_LOG 1013
#define IDC_OPTION_BYTES 1014
#define IDC_DO_NOT_ERASE 1015
#define IDC_ERASE_FULL_CHIP 1016
#define IDC_ERASE_SECTORS 1017
// The main window's labels, given ids of their own so that the window sets
// their texts by id, not by their place in the template.
#define IDC_DEVICE_LABEL 1030
#define IDC_APP_FILE_FRAME 1031
#define IDC_DOWNLOAD_FRAME 1032
#define IDC_APP_FUNCTION_FRAME 1033

// Controls of the address-and-size dialog (windows.h has its own IDC_SIZE, a cursor).
#define IDC_ADDRESS 1013
#define IDC_SIZE_FIELD 1014

// Controls of the About box.
#define IDC_ABOUT_ICON 1020
#define IDC_ABOUT_NAME 1021
#define IDC_ABOUT_PURPOSE 1022

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
