// What the skin manager's own sources share: a bitmap resource's size and a new control's record.
#pragma once

#include "app/skin/skin.h"

namespace skin {

// The size of bitmap resource `resource`; false (sizes untouched) when it cannot be loaded.
bool BitmapSize(HINSTANCE instance, DWORD resource, LONG* width, LONG* height);

// The record of a control of `manager`: its class, windows, style, place, size, background, id and
// kind; the range -1 .. -1 and every other field zero.
SkinControl ControlRecord(SkinManager* manager, const char* className, HWND window, HWND host, HWND owner, DWORD style,
                          LONG x, LONG y, LONG width, LONG height, DWORD background, DWORD id, DWORD kind);

}  // namespace skin
