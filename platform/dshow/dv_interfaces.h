// The platform's published DV control interfaces: decoder display size (IIPDVDec), encoder video
// format (IDVEnc) and studio-range RGB (IDVRGB219), with their codes.
#pragma once

#include "platform/com/unknwn.h"
#include "platform/dshow/mediatypes.h"

MIVO_GUID(IID_IIPDVDec, 0xB8E8BD60, 0x0BFE, 0x11D0, 0xAF, 0x91, 0x00, 0xAA, 0x00, 0xB6, 0x7A, 0x42);
MIVO_GUID(IID_IDVEnc, 0xD18E17A0, 0xAACB, 0x11D0, 0xAF, 0xB0, 0x00, 0xAA, 0x00, 0xB6, 0x7A, 0x42);
MIVO_GUID(IID_IDVRGB219, 0x58473A19, 0x2BC8, 0x4663, 0x80, 0x12, 0x25, 0xF8, 0x1B, 0xAB, 0xDD, 0xD1);

// Decoder display sizes.
enum _DVDECODERRESOLUTION {
    // Each code names a whole size, so neither its width nor its height can be computed from the
    // number. The smallest is 88 wide, not the 90 that 720 / 8 would give.
    DVDECODERRESOLUTION_720x480 = 1000,  // full
    DVDECODERRESOLUTION_360x240 = 1001,  // half
    DVDECODERRESOLUTION_180x120 = 1002,  // quarter
    DVDECODERRESOLUTION_88x60 = 1003,    // DC only (eighth)
};
// Encoder video standards, compression formats and resolutions.
enum _DVENCODERVIDEOFORMAT { DVENCODERVIDEOFORMAT_NTSC = 2000, DVENCODERVIDEOFORMAT_PAL = 2001 };
// The encoder's three code groups do not overlap (2000 to 2001, 2007 to 2009, 2012 to 2015), so a
// value passed in the wrong argument can be told apart.
enum _DVENCODERFORMAT {
    DVENCODERFORMAT_DVSD = 2007,
    DVENCODERFORMAT_DVHD = 2008,
    DVENCODERFORMAT_DVSL = 2009,
};
// The same sizes have other codes on the decoder side: 720x480 is 2012 here and 1000 there, so the
// two sets cannot be exchanged.
enum _DVENCODERRESOLUTION {
    DVENCODERRESOLUTION_720x480 = 2012,
    DVENCODERRESOLUTION_360x240 = 2013,
    DVENCODERRESOLUTION_180x120 = 2014,
    DVENCODERRESOLUTION_88x60 = 2015,
};

// The int is a _DVDECODERRESOLUTION code, not a pixel count. Callers reach the methods by their
// place in the table, so their order must stay.
struct IIPDVDec : public IUnknown {
    STDMETHOD(get_IPDisplay)(int* displayPix) PURE;
    STDMETHOD(put_IPDisplay)(int displayPix) PURE;

protected:
    // Protected, so that a holder gives the object up through Release and cannot delete it through
    // the interface.
    ~IIPDVDec() = default;
};

struct IDVEnc : public IUnknown {
    STDMETHOD(get_IFormatResolution)(int* videoFormat, int* dvFormat, int* resolution, BYTE fDVInfo,
                                     DVINFO* sDVInfo) PURE;
    STDMETHOD(put_IFormatResolution)(int videoFormat, int dvFormat, int resolution, BYTE fDVInfo,
                                     DVINFO* sDVInfo) PURE;

protected:
    ~IDVEnc() = default;
};

struct IDVRGB219 : public IUnknown {
    STDMETHOD(SetRGB219)(BOOL bState) PURE;

protected:
    ~IDVRGB219() = default;
};

MIVO_INTERFACE_ID(IIPDVDec, IID_IIPDVDec);
MIVO_INTERFACE_ID(IDVEnc, IID_IDVEnc);
MIVO_INTERFACE_ID(IDVRGB219, IID_IDVRGB219);
