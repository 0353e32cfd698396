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
    size_t caret = 0;   // byte offset in the UTF-8 text; the selection's moving end
    size_t anchor = 0;  // the selection's fixed end (== caret: nothing selected)
    size_t limit = 0;   // 0: no limit
    bool selecting = false;  // the left button is down and drags the selection
};
// Where the single-line text of an edit control starts (client x) for its width and alignment.
int EditTextLeft(HWND h, HDC dc, const std::string& text);
struct ListItem {
    std::string text;
    LPARAM data = 0;
    bool selected = false;
};
struct ListState {
    std::vector<ListItem> items;
    int cur = -1, top = 0;  // cur: the selection, or the caret of a multiple-selection list
    int itemHeight = 16;
    bool dropped = false;
    // Combo box only: its dropped list's pop-up and the entry highlighted there (the list's top row is `top`).
    HWND popup = nullptr;
    int hot = -1;
    // List box only.
    bool multi = false, extended = false;  // LBS_MULTIPLESEL, LBS_EXTENDEDSEL
    bool ownerDraw = false, noStrings = false;  // LBS_OWNERDRAWFIXED without LBS_HASSTRINGS
    int anchor = -1;  // start of a shift-click range
    int hextent = 0, hpos = 0;  // horizontal extent and first visible pixel column
    int dragBar = -1, dragGrab = 0;  // scroll thumb being dragged (SB_HORZ, SB_VERT) and where it was held
    int wheel = 0;  // the mouse wheel's turn short of a whole notch
};

// Where a list box draws: the item area and its scroll bars (client coordinates).
struct ListLayout {
    RECT items{};
    bool vbar = false, hbar = false;
    RECT vrect{}, hrect{};
    int visible = 1;  // whole items in view
    int maxTop = 0, maxH = 0;
};
ListLayout LayoutList(HWND h, const ListState& s);
// Thumb rectangle of a scroll bar (SB_HORZ or SB_VERT) in client coordinates.
RECT ScrollThumb(const ListLayout& l, const ListState& s, int bar);
constexpr int kScrollSize = 16;  // width of a vertical bar, height of a horizontal one

ButtonState& ButtonOf(HWND h);
ListState& ListOf(HWND h);
EditState& EditOf(HWND h);
StaticState& StaticOf(HWND h);
int FieldHeight(HWND combo);
void RegisterDroppedListClass();

void PaintButton(HWND h);
void PaintStatic(HWND h);
void PaintEdit(HWND h);
void PaintList(HWND h, bool combo);

}  // namespace ui::detail
