// The settings interfaces of the maker's video-road filters: after IUnknown, SetValue(id, value) and
// GetValue(id, &value) (the video resampler: SetFrameTime), and the fault a test can plant in them.
#pragma once

#include "platform/dshow/interfaces.h"

// {199521C0-275E-11D4-B426-005004429289}
MIVO_GUID(IID_IVideoScalerSettings, 0x199521C0, 0x275E, 0x11D4, 0xB4, 0x26, 0x00, 0x50, 0x04, 0x42, 0x92, 0x89);
// {ED26A3C2-28FC-49EE-9FAC-1401201EBBA7}
MIVO_GUID(IID_IVideoResamplerSettings, 0xED26A3C2, 0x28FC, 0x49EE, 0x9F, 0xAC, 0x14, 0x01, 0x20, 0x1E, 0xBB, 0xA7);
// {F1B7B341-2044-11D4-B426-005004429289}
MIVO_GUID(IID_IMpegEncoderSettings, 0xF1B7B341, 0x2044, 0x11D4, 0xB4, 0x26, 0x00, 0x50, 0x04, 0x42, 0x92, 0x89);
// {FC41CFC2-4927-11D3-AEE3-00600857EED8}
MIVO_GUID(IID_IMpegAudioEncoderSettings, 0xFC41CFC2, 0x4927, 0x11D3, 0xAE, 0xE3, 0x00, 0x60, 0x08, 0x57, 0xEE, 0xD8);

#define MIVO_OUTSIDE_SETTINGS(Name)                     \
    struct Name : public IUnknown {                     \
        STDMETHOD(SetValue)(LONG id, LONG value) PURE;  \
        STDMETHOD(GetValue)(LONG id, LONG* value) PURE; \
        MIVO_INTERFACE_END(Name)                        \
    }
MIVO_OUTSIDE_SETTINGS(IVideoScalerSettings);
MIVO_OUTSIDE_SETTINGS(IMpegEncoderSettings);
MIVO_OUTSIDE_SETTINGS(IMpegAudioEncoderSettings);
#undef MIVO_OUTSIDE_SETTINGS
MIVO_INTERFACE_ID(IVideoScalerSettings, IID_IVideoScalerSettings);
MIVO_INTERFACE_ID(IMpegEncoderSettings, IID_IMpegEncoderSettings);
MIVO_INTERFACE_ID(IMpegAudioEncoderSettings, IID_IMpegAudioEncoderSettings);

struct IVideoResamplerSettings : public IUnknown {
    STDMETHOD(SetFrameTime)(LONGLONG frameTime) PURE;  // 100 ns units
    // TRUE: each picture goes out once, at its first instant, and the instants it holds over until the next one
    // stay empty (for a writer that leaves them as dropped frames, which players hold the picture over).
    STDMETHOD(SetHoldOver)(BOOL holdOver) PURE;
    MIVO_INTERFACE_END(IVideoResamplerSettings)
};
MIVO_INTERFACE_ID(IVideoResamplerSettings, IID_IVideoResamplerSettings);

// A fault planted for tests: the environment variable MIVO_OUTSIDE_FAIL lists "<graph name>:<id>" entries
// separated by commas (id 0 stands for SetFrameTime); a settings call they name fails with E_FAIL.
bool SettingFails(const char* filter, LONG id);
