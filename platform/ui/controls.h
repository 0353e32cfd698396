// Internal: the state of the standard controls and their painting.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/user.h"

namespace ui::detail {

struct ButtonState {
    UINT check = BST_UNCHECKED;
    bool pushed = false, tracking = false;
    HANDLE image = nullptr;
};
struct StaticState {
    HANDLE image = nullptr;
};
struct EditState {
    size_t caret = 0;
    size_t limit = 0;  // 0: no limit
};
struct ListItem {
    std::string text;
    LPARAM data = 0;
    bool selected = false;
};
struct ListState {
    std::vector<ListItem> items;
    int cur = -1, top = 0;
    int itemHeight = 16;
    bool dropped = false;
};

ButtonState& ButtonOf(HWND h);
ListState& ListOf(HWND h);
EditState& EditOf(HWND h);
StaticState& StaticOf(HWND h);
int FieldHeight(HWND combo);

void PaintButton(HWND h);
void PaintStatic(HWND h);
void PaintEdit(HWND h);
void PaintList(HWND h, bool combo);

}  // namespace ui::detail
