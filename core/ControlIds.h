#pragma once

namespace quorvel {

// Control ids of the main window.
enum MainControl : int {
    IDC_LIST_MESSAGES = 1001,
    IDC_OPEN = 1002,
    IDC_PORT_LIST = 1003,
    IDC_CLOSE = 1004,
    IDC_ENABLE1 = 1005,
    IDC_GET1 = 1006,
    IDC_SET1 = 1007,
    IDC_SET_VALUE1 = 1008,
    IDC_ENABLE2 = 1009,
    IDC_GET2 = 1010,
    IDC_SET2 = 1011,
    IDC_SET_VALUE2 = 1012,
    IDC_CHECK_DEVICE = 1022,
    IDC_POWER1 = 1024,
    IDC_POWER2 = 1025,
    IDC_SCHEDULE = 1030,
    IDC_CYCLE_SECONDS1 = 1042,
    IDC_CYCLE_SECONDS2 = 1043,
    IDC_COUNTDOWN1 = 1044,
    IDC_COUNTDOWN2 = 1045,
    IDC_TIMER = 1046,
    IDC_TIME_DISPLAY = 1047,
    IDC_DATE_DISPLAY = 1048,
    IDC_INPUT1 = 1051,
    IDC_INPUT2 = 1052,
    IDC_MAC_TEXT = 1078,
    IDC_USER_NAME = 1079,
    IDC_PASSWORD = 1080,
    IDC_SYSLOG_ON = 1081,
    IDC_SYSLOG_ADDRESS = 1082,
    IDC_SYSLOG_PORT = 1083,
};

// Entries of the port list: "COM1" ... "COM15", then the empty end marker.
inline constexpr int kPortItems = 16;
inline constexpr int kPortEndMarker = 15;
inline constexpr int kPortAfterFailedScan = 2;  // "COM3"

// Pictures of the power buttons.
enum ButtonPicture : int { kPictureUnknown = 133, kPictureOff = 134, kPictureOn = 135 };

} // namespace quorvel
