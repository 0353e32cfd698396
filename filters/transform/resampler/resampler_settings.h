// The resampler filter's identifiers and settings interface, for the hosts that drive it.
#pragma once

#include <cstdint>

#include "platform/com/unknwn.h"
#include "platform/win32/types.h"

MIVO_GUID(CLSID_SampleRater, 0xAC2AD0F4, 0x2211, 0x49F2, 0x99, 0x85, 0x43, 0x74, 0x2D, 0x5F, 0x07, 0xD0);
MIVO_GUID(CLSID_SampleRaterPropertyPage, 0x1549B05E, 0x8C89, 0x4BDB, 0x86, 0x92, 0x73, 0x82, 0xCF, 0x45, 0xEB, 0x83);
MIVO_GUID(IID_IResamplerSettings, 0x8C1B48A1, 0xEF8E, 0x4A60, 0x8A, 0xF3, 0x92, 0x35, 0xFA, 0xCD, 0x9B, 0x11);

enum ResamplerParameter : LONG {
    ResamplerOutputRate = 1,         // Hz
    ResamplerInputRate = 2,          // Hz
    ResamplerReferenceSample = 3,    // SetValue only: an IMediaSample* of the reference stream
    ResamplerReferenceDuration = 4,  // SetValue only: 100 ns; 0 turns drift correction off
    ResamplerBufferMode = 5,         // SetValue only: 0 one 192000-byte buffer, 1 sized from the input allocator
};

struct IResamplerSettings : public IUnknown {
    // The value is pointer-sized: id 3 passes a media sample through it.
    STDMETHOD(SetValue)(LONG id, intptr_t value) PURE;
    STDMETHOD(GetValue)(LONG id, LONG* value) PURE;

protected:
    ~IResamplerSettings() = default;
};
MIVO_INTERFACE_ID(IResamplerSettings, IID_IResamplerSettings);
