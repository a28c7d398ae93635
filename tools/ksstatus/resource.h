// Every resource and control id of ksstatus. Plain #defines: the resource
// compiler reads this file too.
#pragma once

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#define IDD_ABOUT 100
#define IDD_MESSAGE 102
#define IDI_APP 128
#define IDS_ABOUT_MENU 101

// The system-menu item that opens the About dialog.
#define IDM_ABOUT 0x0010

// Message dialog (template 102).
#define IDC_ERROR_TEXT 1000
#define IDC_DONT_SHOW 1001
#define IDC_ADVICE 1002
#define IDC_HEADING 1003

// About dialog (template 100).
#define IDC_ABOUT_VERSION 1004
