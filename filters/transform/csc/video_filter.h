// The base of the colour space converter and the image scaler: the two picture descriptions and the flags
// they keep, the input pin "In" with the source side's settings, the change of the output type while
// connected (with allocator growth), the shared buffer sizing and the per-sample preparation.
#pragma once

#include <cstdint>

#include "filters/transform/csc/video_types.h"
#include "filters/transform/shared/video_filter_settings.h"
#include "platform/dshow/picture_desc.h"
#include "platform/dshow/transfrm.h"

namespace oxelcsc {

class CVideoConvertFilter;

// The creation guard of the filters of this library: no object (E_OUTOFMEMORY) unless `loaded`, that is
// every entry point the filter calls is there, so that no call goes through a null pointer.
template <class Make>
CUnknown* CreateWhenLoaded(bool loaded, HRESULT* phr, Make make) {
    if (!loaded) {
        if (phr) *phr = E_OUTOFMEMORY;
        return nullptr;
    }
    CUnknown* filter = make();
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

// Asks the pin connected to `output` to take mt (dynamically where it can, else by QueryAccept) and has it
// receive the connection again with mt, which `output` then keeps. A refusal, or a failed
// ReceiveConnection, is the answer in *hr and changes nothing; true when the type was taken (*hr is then
// what SetMediaType answered).
bool OfferOutputType(CBasePin* output, const CMediaType& mt, HRESULT* hr);
// After an output type change, the next sample carries the output's type once (`changed` is cleared then).
void AttachChangedType(IMediaSample* sample, CBasePin* output, BYTE* changed);
// The stride a sample's own media type gives (|biSizeImage / biHeight|), when it carries one that parses.
bool SampleTypeStride(IMediaSample* sample, int32_t* stride);

// "In": a transform input pin that also carries the settings of the filter's source description (ids 101
// FOURCC, 102 bit count, 103 format, 104 layout, 105 width, 106 height, 107 stride, and 112 field order where
// the filter allows it). No lock and no state check: these calls describe what the client will send.
class CVideoConvertInputPin : public CTransformInputPin, public VideoFilterSettingsImpl {
public:
    CVideoConvertInputPin(CVideoConvertFilter* filter, HRESULT* phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP SetValue(LONG id, LONG value) override;
    STDMETHODIMP GetValue(LONG id, LONG* value) override;

private:
    CVideoConvertFilter* m_filter;
};

class CVideoConvertFilter : public CTransformFilter {
    friend class CVideoConvertInputPin;

public:
    CVideoConvertFilter(LPCTSTR name, LPUNKNOWN unk, REFCLSID clsid);

    // Creates "In" and then "Out" at the first call; without both no pin exists.
    CBasePin* GetPin(int n) override;
    // At least 4 buffers of the output type's sample size, alignment at least 1.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;

    // Makes mt the output type while connected: asked of the downstream pin (dynamically where it can, else
    // by QueryAccept; a refusal, or a failed ReceiveConnection, is the answer and changes nothing), and the
    // allocator grown when the new samples do not fit its buffers. The next output sample carries the new type.
    HRESULT ChangeOutputType(const CMediaType& mt);
    // After a settings change or a new input type: nothing while the output is unconnected; a reconnection by
    // the graph while not streaming; else ChangeOutputType with the filter's proposal.
    HRESULT ProposeOutputType();

    // Which = 0: the filter's own settings (the output side); otherwise the input pin's (the source side).
    HRESULT GetSettings(DWORD which, IVideoFilterSettings** out);

    // What the tests look at.
    const PictureDesc& Source() const { return m_source; }
    const PictureDesc& Destination() const { return m_destination; }
    bool DescriptionsChanged() const { return m_changed != 0; }
    bool Streaming() const { return m_streaming != 0; }
    bool OutputTypeChanged() const { return m_outputTypeChanged != 0; }
    bool SourceStrideFixed() const { return m_sourceStrideFixed != 0; }

    // Ids 101 and 102 on a description: the FOURCC or the bit count replaced through the FOURCC mapping. A
    // description's YV12 plane order (`crFirst`) follows the FOURCC set, and is answered as "YV12".
    static HRESULT SetFourccValue(PictureDesc* d, LONG id, LONG value, BYTE* crFirst);
    static HRESULT GetFourccValue(const PictureDesc& d, bool crFirst, LONG id, LONG* value);

protected:
    // The type ProposeOutputType hands to ChangeOutputType.
    virtual HRESULT BuildProposedType(CMediaType* mt) = 0;
    // The filter's own settings interface (reference added).
    virtual IVideoFilterSettings* OwnSettings() = 0;
    // Whether the input pin's settings take id 112 (field order).
    virtual bool SourceFieldOrderSetting() const { return false; }

    // The settings rule of the filters' own interfaces: no change while paused in a stream.
    bool SettingsRefused() const { return m_streaming && m_State == State_Paused; }

    // Direct mode on the client's own buffers. OpenDirect takes both descriptions with their strides fixed
    // and enters the mode when CheckPictures accepts them; ProcessDirect points them at the buffers and
    // does the picture work. A filter without a direct mode keeps the defaults, which refuse.
    HRESULT OpenDirect(const PictureDesc& source, const PictureDesc& destination);
    HRESULT ProcessDirect(BYTE* src, BYTE* dst);
    HRESULT CloseDirect() {
        m_direct = 0;
        return S_OK;
    }
    virtual HRESULT CheckPictures() { return E_NOTIMPL; }
    virtual HRESULT PictureWork() { return E_NOTIMPL; }

    // Steps shared by every Transform before the filter's own picture work: sample properties (the scaler's
    // form when `scalerTimes`), planes, pointers, strides from the samples, the new output type, the length.
    HRESULT PrepareSample(IMediaSample* in, IMediaSample* out, bool scalerTimes);

    PictureDesc m_source{};
    PictureDesc m_destination{};
    BYTE m_streaming = 0;
    BYTE m_changed = 1;
    BYTE m_direct = 0;
    BYTE m_sourceStrideFixed = 0;
    BYTE m_destinationStrideFixed = 0;
    BYTE m_outputTypeChanged = 0;
    // A YV12 picture on that side: its Cr plane comes before its Cb plane, which the codes cannot say.
    BYTE m_sourceCrFirst = 0;
    BYTE m_destinationCrFirst = 0;

private:
    void StrideFromSample(IMediaSample* sample, PictureDesc* d);
};

}  // namespace oxelcsc
