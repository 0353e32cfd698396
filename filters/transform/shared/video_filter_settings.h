// IVideoFilterSettings: the settings interface of the DV, colour space converter, image scaler and
// deinterlacer filters. After IUnknown: SetValue and GetValue by numeric id (each filter lists the
// ids it answers), then four further methods that every implementation answers with S_FALSE and
// no effect (VideoFilterSettingsImpl supplies them).
#pragma once

#include "platform/com/unknwn.h"
#include "platform/win32/types.h"

MIVO_GUID(IID_IVideoFilterSettings, 0x023C5FE8, 0x3CD8, 0x40F3, 0xBF, 0x30, 0xE0, 0xAE, 0x12, 0x5B, 0x0A, 0x68);

struct IVideoFilterSettings : public IUnknown {
    STDMETHOD(SetValue)(LONG id, LONG value) PURE;
    STDMETHOD(GetValue)(LONG id, LONG* value) PURE;
    STDMETHOD(Reserved1)(LONG a, LONG b, LONG c) PURE;
    STDMETHOD(Reserved2)(LONG a, LONG b) PURE;
    STDMETHOD(Reserved3)(LONG a, LONG b) PURE;
    STDMETHOD(Reserved4)(LONG a, LONG b, LONG c) PURE;

protected:
    ~IVideoFilterSettings() = default;
};
MIVO_INTERFACE_ID(IVideoFilterSettings, IID_IVideoFilterSettings);

// The four trailing methods, answered as every filter answers them.
struct VideoFilterSettingsImpl : public IVideoFilterSettings {
    STDMETHODIMP Reserved1(LONG, LONG, LONG) override { return S_FALSE; }
    STDMETHODIMP Reserved2(LONG, LONG) override { return S_FALSE; }
    STDMETHODIMP Reserved3(LONG, LONG) override { return S_FALSE; }
    STDMETHODIMP Reserved4(LONG, LONG, LONG) override { return S_FALSE; }

protected:
    ~VideoFilterSettingsImpl() = default;
};
