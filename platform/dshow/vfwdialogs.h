// The dialogs of a video compressor created from the video compressor category.
#pragma once

#include "platform/dshow/interfaces.h"
#include "platform/ui/user.h"

enum VfwCompressDialogs {
    VfwCompressDialog_Config = 0x01,
    VfwCompressDialog_About = 0x02,
    VfwCompressDialog_QueryConfig = 0x04,  // S_OK when the dialog exists, S_FALSE when not
    VfwCompressDialog_QueryAbout = 0x08,
};

// {D8D715A3-6E5E-11D0-B3F0-00AA003761C5}
MIVO_GUID(IID_IAMVfwCompressDialogs, 0xD8D715A3, 0x6E5E, 0x11D0, 0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);

struct IAMVfwCompressDialogs : public IUnknown {
    STDMETHOD(ShowDialog)(int iDialog, HWND hwnd) PURE;
    STDMETHOD(GetState)(LPVOID pState, int* pcbState) PURE;
    STDMETHOD(SetState)(LPVOID pState, int cbState) PURE;
    STDMETHOD(SendDriverMessage)(int uMsg, LONG dw1, LONG dw2) PURE;
};
MIVO_INTERFACE_ID(IAMVfwCompressDialogs, IID_IAMVfwCompressDialogs);
