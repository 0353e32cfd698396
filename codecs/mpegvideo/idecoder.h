// The decoding engine's COM interface, as its clients (the MPEG video decoder filter) see it.
#pragma once

#include "platform/com/oleauto.h"

// Pixel formats of SetOutputFormat.
constexpr LONG MPV_PIXELFORMAT_RGB24 = 4;
constexpr LONG MPV_PIXELFORMAT_YUY2 = 6;

// Dual interface: the seven IDispatch slots, then these six (dispatch ids 1 to 6).
class IDecoder : public IDispatch {
public:
    STDMETHOD(Init)() PURE;
    STDMETHOD(DeInit)() PURE;
    STDMETHOD(Decode)(LONG lLastFrame, BYTE* pdata, LONG lDataLen, BYTE* pBitmap, LONG lFrameMode,
                      LONG lQuality, LONG* plConsumed, LONG* plResult) PURE;
    STDMETHOD(SetupStride)(LONG lStride) PURE;
    STDMETHOD(SetupHeight)(LONG lHeight) PURE;
    STDMETHOD(SetOutputFormat)(LONG bUseQuarterSize, LONG lPixelFormat) PURE;

protected:
    ~IDecoder() = default;
};

MIVO_GUID(CLSID_Decoder, 0xABDE1B7C, 0xE4C1, 0x4821, 0x9F, 0x47, 0x57, 0x2C, 0xBA, 0x4B, 0x9C, 0xDB);
MIVO_GUID(IID_IDecoder, 0xABDE1B7A, 0xE4C1, 0x4821, 0x9F, 0x47, 0x57, 0x2C, 0xBA, 0x4B, 0x9C, 0xDB);
MIVO_GUID(LIBID_MPVMODLib, 0xABDE1B7B, 0xE4C1, 0x4821, 0x9F, 0x47, 0x57, 0x2C, 0xBA, 0x4B, 0x9C, 0xDB);
MIVO_INTERFACE_ID(IDecoder, IID_IDecoder);
