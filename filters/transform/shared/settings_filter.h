// The face the video filters of these libraries share over their filter base: one property page, the
// studio-RGB switch, the settings interface on the filter itself, and persistence. The filter that
// derives from it declares its IUnknown (DECLARE_IUNKNOWN) and asks here for the interfaces it does not
// hand out itself.
#pragma once

#include <utility>

#include "filters/transform/shared/video_filter_settings.h"
#include "platform/dshow/cprop.h"
#include "platform/dshow/dv_interfaces.h"
#include "platform/dshow/pstream.h"

template <class Base>
class CVideoSettingsFilter : public Base,
                             public ISpecifyPropertyPages,
                             public IDVRGB219,
                             public VideoFilterSettingsImpl,
                             public CPersistStream {
public:
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
        if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
        if (riid == IID_IDVRGB219) return GetInterface(static_cast<IDVRGB219*>(this), ppv);
        if (riid == IID_IVideoFilterSettings) return GetInterface(static_cast<IVideoFilterSettings*>(this), ppv);
        return Base::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetClassID(CLSID* clsid) override { return Base::GetClassID(clsid); }

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pages) override { return OnePropertyPage(pages, m_page); }

    // What the tests look at.
    bool Dirty() const { return m_fDirty != FALSE; }

protected:
    template <class... BaseArgs>
    CVideoSettingsFilter(REFCLSID page, LPUNKNOWN unk, HRESULT* phr, BaseArgs&&... baseArgs)
        : Base(std::forward<BaseArgs>(baseArgs)...), CPersistStream(unk, phr), m_page(page) {}

    // The settings interface with a reference added, for a caller that hands it out.
    IVideoFilterSettings* AddRefSettings() {
        IVideoFilterSettings* s = this;
        s->AddRef();
        return s;
    }

private:
    const CLSID m_page;
};
