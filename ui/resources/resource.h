#pragma once

// Resource ids, shared by the dialog templates, the string table and the code.
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_KALVEX_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_EDIT_R 1000
#define IDC_EDIT_N 1001
#define IDC_BUTTON_FIND 1002
#define IDC_CHECK_AUTO_THREADS 1003
#define IDC_EDIT_THREADS 1004
#define IDC_STATIC_THREADS 1005
#define IDC_EDIT_TIMES 1006
#define IDC_STATIC_TIMES 1007
#define IDM_ABOUTBOX 0x0010
#define IDC_STATIC (-1)
