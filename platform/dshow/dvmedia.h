// The platform's DV and AVI multiplexer interfaces: the DV video decoder's display resolution, the DV video
// encoder's format and resolution, the AVI multiplexer's master stream and legacy index.
#pragma once

#include "platform/dshow/interfaces.h"

// {B8E8BD60-0BFE-11D0-AF91-00AA00B67A42}
MIVO_GUID(IID_IIPDVDec, 0xB8E8BD60, 0x0BFE, 0x11D0, 0xAF, 0x91, 0x00, 0xAA, 0x00, 0xB6, 0x7A, 0x42);
// {D18E17A0-AACB-11D0-AFB0-00AA00B67A42}
MIVO_GUID(IID_IDVEnc, 0xD18E17A0, 0xAACB, 0x11D0, 0xAF, 0xB0, 0x00, 0xAA, 0x00, 0xB6, 0x7A, 0x42);
// {5ACD6AA0-F482-11CE-8B67-00AA00A3F1A6}
MIVO_GUID(IID_IConfigAviMux, 0x5ACD6AA0, 0xF482, 0x11CE, 0x8B, 0x67, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6);

// Display resolutions of the DV video decoder.
constexpr int DVRESOLUTION_FULL = 1000;
constexpr int DVRESOLUTION_HALF = 1001;
constexpr int DVRESOLUTION_QUARTER = 1002;
constexpr int DVRESOLUTION_DC = 1003;

// Video formats, DV formats and resolutions of the DV video encoder.
constexpr int DVENCODERVIDEOFORMAT_NTSC = 2000;
constexpr int DVENCODERVIDEOFORMAT_PAL = 2001;
constexpr int DVENCODERFORMAT_DVSD = 2007;
constexpr int DVENCODERFORMAT_DVHD = 2008;
constexpr int DVENCODERFORMAT_DVSL = 2009;
constexpr int DVENCODERRESOLUTION_720x480 = 2012;
constexpr int DVENCODERRESOLUTION_360x240 = 2013;
constexpr int DVENCODERRESOLUTION_180x120 = 2014;
constexpr int DVENCODERRESOLUTION_88x60 = 2015;

struct IIPDVDec : public IUnknown {
    STDMETHOD(get_IPDisplay)(int* displayPix) PURE;
    STDMETHOD(put_IPDisplay)(int displayPix) PURE;

protected:
    ~IIPDVDec() = default;
};

struct IDVEnc : public IUnknown {
    STDMETHOD(get_IFormatResolution)(int* VideoFormat, int* DVFormat, int* Resolution, BYTE fDVInfo,
                                     DVINFO* sDVInfo) PURE;
    STDMETHOD(put_IFormatResolution)(int VideoFormat, int DVFormat, int Resolution, BYTE fDVInfo,
                                     DVINFO* sDVInfo) PURE;

protected:
    ~IDVEnc() = default;
};

struct IConfigAviMux : public IUnknown {
    STDMETHOD(SetMasterStream)(LONG iStream) PURE;
    STDMETHOD(GetMasterStream)(LONG* pStream) PURE;
    STDMETHOD(SetOutputCompatibilityIndex)(BOOL fOldIndex) PURE;
    STDMETHOD(GetOutputCompatibilityIndex)(BOOL* pfOldIndex) PURE;

protected:
    ~IConfigAviMux() = default;
};

MIVO_INTERFACE_ID(IIPDVDec, IID_IIPDVDec);
MIVO_INTERFACE_ID(IDVEnc, IID_IDVEnc);
MIVO_INTERFACE_ID(IConfigAviMux, IID_IConfigAviMux);
