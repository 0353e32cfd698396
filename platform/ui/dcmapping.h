// Device-context coordinate calls: graphics mode, world transform, origins, mapping mode and the
// conversion between device and logical units. The layer's device contexts map one logical unit to
// one pixel with their origins at 0,0; these calls keep that mapping and refuse any other.
#pragma once

#include "platform/ui/gdi.h"

struct XFORM {
    float eM11, eM12, eM21, eM22, eDx, eDy;
};

constexpr int GM_COMPATIBLE = 1, GM_ADVANCED = 2;
constexpr int MM_TEXT = 1;

// The previous mode (GM_COMPATIBLE for a new DC); 0 for an unknown DC or mode.
int SetGraphicsMode(HDC dc, int mode);
int GetGraphicsMode(HDC dc);
// Only the identity transform is accepted.
BOOL SetWorldTransform(HDC dc, const XFORM* xform);
BOOL GetWorldTransform(HDC dc, XFORM* xform);
// Only MM_TEXT is accepted; the result is the previous mode.
int SetMapMode(HDC dc, int mode);
int GetMapMode(HDC dc);
// Only the origin 0,0 is accepted; `old` receives 0,0.
BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT old);
BOOL SetWindowOrgEx(HDC dc, int x, int y, LPPOINT old);
// Identity conversions; FALSE for an unknown DC.
BOOL DPtoLP(HDC dc, LPPOINT points, int count);
BOOL LPtoDP(HDC dc, LPPOINT points, int count);
