#include "filters/transform/resampler/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/objbase.h"
#include "platform/com/oleauto.h"
#include "platform/com/ptr.h"
#include "platform/dshow/fmapper.h"
#include "platform/ui/user.h"
#include "platform/win32/guard.h"
#include "platform/win32/strings.h"

namespace {

constexpr LONG kModeZeroBufferBytes = 192000;  // one second of 48 kHz stereo
// Input rates taken at connection. The output grows by the ratio of the rates: a header claiming 1 Hz would
// turn a few kilobytes into gigabytes.
constexpr DWORD kLowestInputRate = 1000;
constexpr DWORD kHighestInputRate = 768000;
const char kCategoryName[] = "SampleRater";

const WAVEFORMATEX* WaveFormat(const CMediaType* pmt) {
    if (!pmt || *pmt->FormatType() != FORMAT_WaveFormatEx || !pmt->Format() ||
        pmt->FormatLength() < sizeof(WAVEFORMATEX))
        return nullptr;
    return reinterpret_cast<const WAVEFORMATEX*>(pmt->Format());
}

}  // namespace

CUnknown* CResamplerFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* filter = new (win32::noted) CResamplerFilter(pUnk, phr);
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

CResamplerFilter::CResamplerFilter(LPUNKNOWN pUnk, HRESULT*)
    : CTransformFilter(nullptr, pUnk, CLSID_SampleRater) {
    LoadDstFrequency();
}

CResamplerFilter::~CResamplerFilter() {
    SaveDstFrequency();
}

STDMETHODIMP CResamplerFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IResamplerSettings) return GetInterface(static_cast<IResamplerSettings*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CResamplerFilter::SetValue(LONG id, intptr_t value) {
    switch (id) {
    case ResamplerOutputRate:
    case ResamplerInputRate: {
        // A rate that is not above 0 would stall the stream or divide by zero in the time stamps.
        const LONG rate = static_cast<LONG>(value);
        if (rate <= 0) return E_INVALIDARG;
        (id == ResamplerOutputRate ? m_outputRate : m_inputRate) = rate;
        return S_OK;
    }
    case ResamplerReferenceSample: {
        auto* sample = reinterpret_cast<IMediaSample*>(value);
        REFERENCE_TIME start = 0, stop = 0;
        const bool haveTime = sample && SUCCEEDED(sample->GetTime(&start, &stop));
        m_drift.AddReference(haveTime, start);
        return S_OK;
    }
    case ResamplerReferenceDuration:
        m_drift.referenceDuration = static_cast<LONG>(value);
        return S_OK;
    case ResamplerBufferMode:
        if (value != 0 && value != 1) return E_INVALIDARG;
        m_bufferMode = static_cast<LONG>(value);
        return S_OK;
    default:
        return E_FAIL;
    }
}

STDMETHODIMP CResamplerFilter::GetValue(LONG id, LONG* value) {
    if (id != ResamplerOutputRate && id != ResamplerInputRate) return E_FAIL;
    if (!value) return E_POINTER;
    *value = static_cast<LONG>(id == ResamplerOutputRate ? m_outputRate : m_inputRate);
    return S_OK;
}

STDMETHODIMP CResamplerFilter::GetPages(CAUUID* pPages) { return OnePropertyPage(pPages, CLSID_SampleRaterPropertyPage); }

bool CResamplerFilter::IsStereo16Pcm(const CMediaType* pmt) {
    if (!pmt || *pmt->Type() != MEDIATYPE_Audio || *pmt->Subtype() != MEDIASUBTYPE_PCM) return false;
    const WAVEFORMATEX* wfx = WaveFormat(pmt);
    return wfx && wfx->nChannels == 2 && wfx->wBitsPerSample == 16 && wfx->nSamplesPerSec > 0;
}

HRESULT CResamplerFilter::CheckInputType(const CMediaType* mtIn) {
    if (!IsStereo16Pcm(mtIn)) return E_FAIL;
    const DWORD rate = WaveFormat(mtIn)->nSamplesPerSec;
    if (rate < kLowestInputRate || rate > kHighestInputRate) {
        const std::string line = "SampleRater: input rate of " + std::to_string(rate) +
                                 " Hz refused (outside 1000 to 768000 Hz)\n";
        OutputDebugStringA(line.c_str());
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CResamplerFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    return IsStereo16Pcm(mtIn) && IsStereo16Pcm(mtOut) ? S_OK : E_FAIL;
}

HRESULT CResamplerFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) {
    if (!IsStereo16Pcm(pmt)) return E_UNEXPECTED;
    if (direction == PINDIR_INPUT) m_inputRate = WaveFormat(pmt)->nSamplesPerSec;
    return S_OK;
}

HRESULT CResamplerFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    if (!pMediaType) return E_POINTER;
    WAVEFORMATEX wfx = {};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = static_cast<DWORD>(static_cast<LONG>(m_outputRate));
    wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * 4;
    wfx.nBlockAlign = 4;
    wfx.wBitsPerSample = 16;
    wfx.cbSize = 0;
    pMediaType->InitMediaType();
    pMediaType->SetType(&MEDIATYPE_Audio);
    pMediaType->SetSubtype(&MEDIASUBTYPE_PCM);
    pMediaType->SetFormatType(&FORMAT_WaveFormatEx);
    pMediaType->SetTemporalCompression(FALSE);
    if (!pMediaType->SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof wfx)) return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT CResamplerFilter::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProp) {
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    if (!pAllocator || !pProp) return E_POINTER;
    if (m_bufferMode == 0) {
        pProp->cBuffers = 1;
        pProp->cbBuffer = kModeZeroBufferBytes;
    } else {
        IMemAllocator* inAlloc = nullptr;
        HRESULT hr = m_pInput->GetAllocator(&inAlloc);
        if (FAILED(hr)) return hr;
        ALLOCATOR_PROPERTIES in = {};
        hr = inAlloc->GetProperties(&in);
        inAlloc->Release();
        if (FAILED(hr)) return hr;
        const double rate = m_inputRate > 0 ? m_inputRate : 48000.0;
        pProp->cbBuffer = static_cast<LONG>((double(in.cbBuffer) * 48000.0 + rate - 1) / rate);
        pProp->cBuffers = pProp->cbBuffer >= 48000 ? in.cBuffers : 41;
    }
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = pAllocator->SetProperties(pProp, &actual);
    if (FAILED(hr)) return hr;
    if (actual.cBuffers < pProp->cBuffers || actual.cbBuffer < pProp->cbBuffer) return E_FAIL;
    return S_OK;
}

void CResamplerFilter::SetupResampler() {
    // With drift correction on, equal rates also need interpolation between frames.
    m_engine.Setup(m_inputRate, m_outputRate, m_drift.referenceDuration > 0);
    // The output starts on the input's first instant rather than the filter's delay later, so equal rates
    // pass every frame in place and the stamps name the instants the frames hold.
    m_step = m_outputRate / m_inputRate;
    m_engine.AlignToInput(m_step);
    m_outputBytes = 0;
    m_firstBlock = TRUE;
    m_rateCorrection = 0;
    m_drift.Reset();
    m_baseTime = -1;
    m_basePosition = 0;
    m_lastSyncPoint = TRUE;
}

STDMETHODIMP CResamplerFilter::Pause() {
    if (m_State == State_Stopped) SetupResampler();
    return CTransformFilter::Pause();
}

STDMETHODIMP CResamplerFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(&m_csResampler);
    return CTransformFilter::Run(tStart);
}

STDMETHODIMP CResamplerFilter::Stop() {
    return CTransformFilter::Stop();
}

HRESULT CResamplerFilter::Receive(IMediaSample* pIn) {
    CAutoLock lock(&m_csResampler);
    if (m_flushing) return S_OK;
    if (!pIn) return E_POINTER;

    IMediaSample* pOut = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&pOut, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;

    const LONG length = pIn->GetActualDataLength();
    BYTE* src = nullptr;
    pIn->GetPointer(&src);
    const double inRate = m_inputRate, outRate = m_outputRate;
    if (inRate > 0 && src && length >= 0) {
        if (m_drift.referenceDuration > 0) {
            m_drift.Update(m_firstBlock != FALSE, double(m_outputBytes) * 0.25 / outRate);
            m_rateCorrection = m_drift.Correction(static_cast<uint32_t>(length), inRate);
        } else {
            m_rateCorrection = 0;
        }
        m_step = outRate / inRate - m_rateCorrection;
        m_lastSyncPoint = pIn->IsSyncPoint() == S_OK;
        hr = ProduceAndDeliver(pIn, pOut, reinterpret_cast<const int16_t*>(src), static_cast<size_t>(length) / 4,
                               m_step, SIZE_MAX);
    } else {
        pOut->Release();  // nothing to resample: the buffer goes back undelivered
        hr = S_OK;
    }
    m_firstBlock = FALSE;
    return hr;
}

HRESULT CResamplerFilter::ProduceAndDeliver(IMediaSample* pIn, IMediaSample* pOut, const int16_t* in, size_t frames,
                                            double step, size_t limit) {
    HRESULT hr = S_OK;
    // The output position whose instant is this block's first input frame.
    const double blockPosition = double(m_outputBytes / 4) - m_engine.NextOutputOffset(step) * step;
    size_t done = 0, made = 0;
    bool firstPiece = true;
    for (;;) {
        BYTE* dst = nullptr;
        pOut->GetPointer(&dst);
        const size_t room =
            std::min(dst ? static_cast<size_t>(std::max<LONG>(pOut->GetSize(), 0)) / 4 : 0, limit - made);
        size_t used = 0;
        const size_t piece =
            m_engine.Process(in + 2 * done, frames - done, step, reinterpret_cast<int16_t*>(dst), room, &used);
        done += used;
        made += piece;
        const LONG bytes = static_cast<LONG>(piece * 4);
        const HRESULT hrLength = pOut->SetActualDataLength(bytes);
        const LONGLONG position = m_outputBytes / 4;
        m_outputBytes += bytes;
        if (SUCCEEDED(hrLength)) {
            StampOutputSample(pIn, pOut, position, static_cast<LONGLONG>(piece), blockPosition, firstPiece);
            // Downstream's answer is the upstream's: a failure stops the stream, S_FALSE asks for no more.
            hr = m_pOutput->Deliver(pOut);
            if (hr != S_OK) {
                pOut->Release();
                return hr;
            }
        }
        firstPiece = false;
        const bool more = made < limit && (done < frames || m_engine.OutputPending());
        // A delivery buffer that cannot hold one frame: the rest of this block is lost.
        if (!more || room == 0) break;
        pOut->Release();
        pOut = nullptr;
        hr = m_pOutput->GetDeliveryBuffer(&pOut, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
    }
    pOut->Release();
    return S_OK;
}

HRESULT CResamplerFilter::EndOfStream() {
    {
        // The frames still in the window are owed to the output: silence after the end brings them out, and
        // no more than the input's own length is made.
        CAutoLock lock(&m_csResampler);
        const size_t owed = m_engine.OwedFrames(m_step);
        IMediaSample* pOut = nullptr;
        if (!m_flushing && owed > 0 && m_pOutput && m_pOutput->IsConnected()) {
            // (Made before the buffer is taken: a failed allocation must not keep the buffer, and with it the graph.)
            const std::vector<int16_t> silence(size_t(m_engine.TailFrames()) * 2, 0);
            if (SUCCEEDED(m_pOutput->GetDeliveryBuffer(&pOut, nullptr, nullptr, 0)))
                ProduceAndDeliver(nullptr, pOut, silence.data(), silence.size() / 2, m_step, owed);
        }
    }
    return CTransformFilter::EndOfStream();
}

void CResamplerFilter::StampOutputSample(IMediaSample* pIn, IMediaSample* pOut, LONGLONG position, LONGLONG frames,
                                         double blockPosition, bool firstPiece) {
    REFERENCE_TIME inStart = 0, inStop = 0;
    if (pIn && pIn->GetTime(&inStart, &inStop) == S_OK) {
        m_baseTime = inStart;
        m_basePosition = blockPosition;
    }
    const double rate = m_outputRate;
    REFERENCE_TIME start = static_cast<REFERENCE_TIME>(m_baseTime + (double(position) - m_basePosition) / rate * 1e7);
    REFERENCE_TIME stop =
        static_cast<REFERENCE_TIME>(m_baseTime + (double(position + frames) - m_basePosition) / rate * 1e7);
    pOut->SetTime(&start, &stop);
    LONGLONG mediaStart = position, mediaStop = position + frames;
    pOut->SetMediaTime(&mediaStart, &mediaStop);
    pOut->SetSyncPoint(pIn ? pIn->IsSyncPoint() == S_OK : m_lastSyncPoint != FALSE);
    pOut->SetPreroll(pIn && pIn->IsPreroll() == S_OK);
    // Only the first buffer of a block follows a break in the input.
    pOut->SetDiscontinuity(pIn && firstPiece && pIn->IsDiscontinuity() == S_OK);
}

HRESULT CResamplerFilter::BeginFlush() {
    m_flushing = TRUE;
    return CTransformFilter::BeginFlush();
}

HRESULT CResamplerFilter::EndFlush() {
    HRESULT hr = CTransformFilter::EndFlush();
    if (SUCCEEDED(hr)) {
        m_outputBytes = 0;
        m_baseTime = -1;
        m_firstBlock = FALSE;
    }
    m_flushing = FALSE;
    return hr;
}

void CResamplerFilter::LoadDstFrequency() { WalkCategoryEntries(false); }
void CResamplerFilter::SaveDstFrequency() { WalkCategoryEntries(true); }

void CResamplerFilter::WalkCategoryEntries(bool save) {
    // Called from the destructor too: a rate that cannot be read or saved for want of memory stays as it is.
    win32::Guarded([this, save] {
        WalkCategoryEntriesOrThrow(save);
        return S_OK;
    });
}

void CResamplerFilter::WalkCategoryEntriesOrThrow(bool save) {
    com::Ptr<ICreateDevEnum> devEnum;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                devEnum.PutVoid())))
        return;
    com::Ptr<IEnumMoniker> entries;
    if (devEnum->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, entries.Put(), 0) != S_OK) return;
    com::Ptr<IMoniker> moniker;
    while (entries->Next(1, moniker.Put(), nullptr) == S_OK) {
        com::Ptr<IPropertyBag> bag;
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()))) {
            VARIANT name;
            VariantInit(&name);
            if (SUCCEEDED(bag->Read(u"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR) {
                char ansi[260] = {};
                WideCharToMultiByte(CP_ACP, 0, name.bstrVal, -1, ansi, sizeof ansi - 1, nullptr, nullptr);
                if (std::strcmp(ansi, kCategoryName) == 0) {
                    VARIANT rate;
                    VariantInit(&rate);
                    if (save) {
                        LONG value = 0;
                        GetValue(ResamplerOutputRate, &value);
                        rate.vt = VT_I4;
                        rate.lVal = value;
                        bag->Write(u"DstFrquency", &rate);
                    } else {
                        rate.vt = VT_I4;
                        if (SUCCEEDED(bag->Read(u"DstFrquency", &rate, nullptr)) && rate.vt == VT_I4)
                            SetValue(ResamplerOutputRate, rate.lVal);
                    }
                    VariantClear(&rate);
                }
            }
            VariantClear(&name);
        }
    }
}

// ---- the property page ----

const DialogTemplate* CResamplerPropertyPage::Template() {
    static const DialogTemplate page{
        WS_CHILD | DS_SETFONT, 0, 0, 186, 94, "", nullptr, "MS Sans Serif", 8,
        {{WC_STATICA, "Destination SampleFrequency", -1, SS_CENTER | SS_SUNKEN | WS_VISIBLE, 40, 22, 104, 10},
         {WC_COMBOBOXA, "", kRateCombo, CBS_DROPDOWNLIST | WS_VSCROLL | WS_VISIBLE, 40, 36, 104, 48}}};
    return &page;
}

CUnknown* CResamplerPropertyPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* page = new (win32::noted) CResamplerPropertyPage(pUnk);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

CResamplerPropertyPage::CResamplerPropertyPage(LPUNKNOWN pUnk)
    : CBasePropertyPage(nullptr, pUnk, kDialogId, kTitleId) {}

HRESULT CResamplerPropertyPage::OnConnect(IUnknown* pUnknown) {
    if (!pUnknown) return E_POINTER;
    if (m_pSettings) {
        m_pSettings->Release();
        m_pSettings = nullptr;
    }
    if (FAILED(pUnknown->QueryInterface(IID_IResamplerSettings, reinterpret_cast<void**>(&m_pSettings)))) {
        m_pSettings = nullptr;
        return E_NOINTERFACE;
    }
    return S_OK;
}

HRESULT CResamplerPropertyPage::OnDisconnect() {
    if (!m_pSettings) return E_UNEXPECTED;
    m_pSettings->Release();
    m_pSettings = nullptr;
    return S_OK;
}

INT_PTR CResamplerPropertyPage::OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG: {
        HWND combo = GetDlgItem(hwnd, kRateCombo);
        SendMessageA(combo, CB_RESETCONTENT, 0, 0);
        for (LONG rate : kRates)
            SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::to_string(rate).c_str()));
        // No entry selected when the rate is none of the seven.
        SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(CurrentSelection()), 0);
        return 1;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == kRateCombo) {
            const LRESULT index = SendDlgItemMessageA(hwnd, kRateCombo, CB_GETCURSEL, 0, 0);
            if (index != CB_ERR) ApplySelection(static_cast<int>(index));
        }
        return 1;
    case WM_DESTROY:
        return 1;
    default:
        return 0;
    }
}

int CResamplerPropertyPage::CurrentSelection() {
    LONG rate = 0;
    if (!m_pSettings || FAILED(m_pSettings->GetValue(ResamplerOutputRate, &rate))) return -1;
    for (int i = 0; i < 7; ++i)
        if (kRates[i] == rate) return i;
    return -1;
}

HRESULT CResamplerPropertyPage::ApplySelection(int index) {
    if (!m_pSettings) return E_UNEXPECTED;
    if (index < 0 || index >= 7) return S_FALSE;  // nothing selected
    return m_pSettings->SetValue(ResamplerOutputRate, kRates[index]);
}
