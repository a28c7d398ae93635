// Every resource and control id of ksconfig. Plain #defines: the resource
// compiler reads this file too.
#pragma once

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#define IDD_ABOUT 100
#define IDD_MAIN 102
#define IDD_NONSTANDARD 132
#define IDD_SPEED_RESULT 136
#define IDI_APP 128
#define IDS_ABOUT_MENU 101

// The system-menu item that opens the About dialog.
#define IDM_ABOUT 0x0010

// Main dialog (template 102).
#define IDC_EPP_DETECTION_OFF 1001
#define IDC_PORT_AUTO 1011
#define IDC_PORT_378 1012
#define IDC_PORT_278 1013
#define IDC_PORT_3BC 1014
#define IDC_RESTORE_STANDARDS 1016
#define IDC_STATUS_LINE_3 1019
#define IDC_MODE_GROUP 1020
#define IDC_STATUS_LINE_1 1021
#define IDC_STATUS_LINE_2 1022
#define IDC_STATUS_MESSAGES 1023
#define IDC_PORT_GROUP 1024
#define IDC_FAST_OPTION 1030
#define IDC_MODE_AUTO 1031
#define IDC_MODE_SPP 1032
#define IDC_MODE_BIDI 1033
#define IDC_MODE_IBM 1034
#define IDC_MODE_EPP 1035
#define IDC_MODE_EPPF 1036
#define IDC_NONSTANDARD 1037
#define IDC_SEARCH_SLAVE 1038
#define IDC_TEST_SPEED 1039

// About dialog (template 100).
#define IDC_ABOUT_VERSION 1029

// Non-standard mode dialog (template 132).
#define IDC_NS_FARPOINT 1009
#define IDC_NS_COMPAQ 1010
#define IDC_NS_CHIPSET 1011
#define IDC_NS_SLOW 1012
#define IDC_NS_HEADING 1025
#define IDC_NS_ADVICE_1 1026
#define IDC_NS_ADVICE_2 1027

// Speed result dialog (template 136).
#define IDC_SPEED_LINE_1 1000
#define IDC_SPEED_LINE_2 1040
