// Resource ids of the program: dialog templates, the icon and the strings.
#pragma once

namespace korvane::utility {

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_KORVANE_UTILITY_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDD_DIALOG_CONFIG1 = 129;
inline constexpr int IDD_DIALOG_CONFIG2 = 130;
inline constexpr int IDD_DIALOG_CONFIG3 = 131;
inline constexpr int IDD_DIALOG_CONFIG4 = 132;
inline constexpr int IDD_DIALOG_CONFIG5 = 133;
inline constexpr int IDD_DIALOG_CONFIG6 = 134;
inline constexpr int IDD_DIALOG_CONFIG7 = 135;

// Command id of the about entry that the main window adds to its menu.
inline constexpr int IDM_ABOUTBOX = 0x0010;

// The text of a string resource, or an empty string for an unknown id.
const char* loadString(int id);

}  // namespace korvane::utility
