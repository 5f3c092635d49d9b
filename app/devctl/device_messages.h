// Messages between the device control windows and the main window.
#pragma once

#include "platform/qt/window_messages.h"

namespace orva {

constexpr uint32_t WM_ONFRAME_COMPONENT = WM_USER + 6;    // cell, 1 listen / 0 stop
constexpr uint32_t WM_PTZ_ACTION = WM_USER + 7;           // the 8 record bytes, cell from 1
constexpr uint32_t WM_SELECT_CELL = WM_USER + 9;          // cell index
constexpr uint32_t WM_PTZ_SET_CHANNEL = WM_USER + 10;     // cell index
constexpr uint32_t WM_RELAY_COMMAND = WM_USER + 13;       // slot, output 0..3
constexpr uint32_t WM_LIVE_EVENT_COMMAND = WM_USER + 18;  // 0 close, 1 undock, 2 dock

// Mouse messages in WM_BUTTON_NOTIFY's lParam.
constexpr int kMouseLeftDown = 513, kMouseLeftUp = 514, kMouseRightDown = 516, kMouseRightUp = 517;

}  // namespace orva
