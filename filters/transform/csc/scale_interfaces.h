// Class identifiers of the image scaler and the deinterlacer and their pages, and the direct-processing
// interface both filters answer.
#pragma once

#include "filters/transform/shared/video_filter_settings.h"
#include "platform/com/unknwn.h"
#include "platform/win32/types.h"

MIVO_GUID(CLSID_ImageScaler, 0x3E43D293, 0xF36C, 0x47DF, 0xB0, 0x46, 0xE6, 0xAB, 0x3E, 0xBC, 0x29, 0x27);
MIVO_GUID(CLSID_ISclPropertyPage, 0x4DD90C7B, 0x923D, 0x403B, 0xB6, 0x3B, 0xF5, 0xDB, 0xA1, 0x29, 0xA4, 0x8E);
MIVO_GUID(CLSID_VideoDeinterlacer, 0x96A6F294, 0x84B5, 0x4779, 0xAA, 0x94, 0x9C, 0x9A, 0xD3, 0x3A, 0xBE, 0xC6);
MIVO_GUID(CLSID_DeIntPropertyPage, 0xD8A8DB77, 0x1487, 0x4497, 0x8D, 0xB5, 0xDC, 0x04, 0x86, 0x20, 0x11, 0x60);
MIVO_GUID(IID_IVideoScaleDirect, 0x5D5B800A, 0xA212, 0x43D8, 0x8B, 0x17, 0xDD, 0x1E, 0x91, 0x4E, 0x3F, 0xA0);

// The scaler (and the deinterlacer, which takes one geometry and ignores the rest) on the client's own
// buffers, outside a graph.
struct IVideoScaleDirect : public IUnknown {
    STDMETHOD(Init)(LONG srcWidth, LONG srcHeight, LONG srcStride, LONG format, LONG layout, LONG dstWidth,
                    LONG dstHeight, LONG dstStride) PURE;
    // The library's verdict on the stored descriptions; `cost` (may be null) gets its estimate.
    STDMETHOD(Check)(LONG* cost) PURE;
    STDMETHOD(Process)(BYTE* src, BYTE* dst) PURE;
    STDMETHOD(Close)() PURE;
    STDMETHOD(GetSettings)(LONG which, IVideoFilterSettings** out) PURE;

protected:
    ~IVideoScaleDirect() = default;
};
MIVO_INTERFACE_ID(IVideoScaleDirect, IID_IVideoScaleDirect);
