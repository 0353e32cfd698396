// The audio resampler filter "SampleRater": 16-bit stereo PCM from the input rate to the output rate.
#pragma once

#include "filters/transform/resampler/engine.h"
#include "filters/transform/resampler/resampler_settings.h"
#include "platform/dshow/cprop.h"
#include "platform/dshow/transfrm.h"

class CResamplerFilter : public CTransformFilter, public IResamplerSettings, public ISpecifyPropertyPages {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CResamplerFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IResamplerSettings
    STDMETHODIMP SetValue(LONG id, intptr_t value) override;
    STDMETHODIMP GetValue(LONG id, LONG* value) override;
    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pPages) override;

    // CTransformFilter
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProp) override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP Stop() override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT AlterQuality(Quality) override { return S_OK; }

    // 16-bit stereo PCM with a WAVEFORMATEX block of its full size and a rate above 0.
    static bool IsStereo16Pcm(const CMediaType* pmt);

    // Reads and writes "DstFrquency" in every filter-category entry named "SampleRater".
    void LoadDstFrequency();
    void SaveDstFrequency();

    // For tests: the engine's state and the drift state.
    const resampler::SampleRateEngine& Engine() const { return m_engine; }
    const resampler::DriftState& Drift() const { return m_drift; }

private:
    CResamplerFilter(LPUNKNOWN pUnk, HRESULT* phr);
    void SetupResampler();
    // Resamples `frames` input frames (of `pIn`, or silence at the end with pIn null) and delivers at most
    // `limit` output frames, from `pOut` (released here) on in as many delivery buffers as they need.
    HRESULT ProduceAndDeliver(IMediaSample* pIn, IMediaSample* pOut, const int16_t* in, size_t frames, double step,
                              size_t limit);
    void StampOutputSample(IMediaSample* pIn, IMediaSample* pOut, LONGLONG position, LONGLONG frames,
                           double blockPosition, bool firstPiece);
    void WalkCategoryEntries(bool save);
    void WalkCategoryEntriesOrThrow(bool save);

    CCritSec m_csResampler;
    REFERENCE_TIME m_baseTime = -1;
    double m_basePosition = 0;  // output position of the base time's instant (between frames in general)
    double m_step = 0;          // the last block's phase step
    BOOL m_lastSyncPoint = TRUE;
    volatile double m_inputRate = 48000;
    volatile double m_outputRate = 44100;
    BOOL m_firstBlock = TRUE;
    LONGLONG m_outputBytes = 0;
    double m_rateCorrection = 0;
    resampler::DriftState m_drift;
    BOOL m_flushing = FALSE;
    LONG m_bufferMode = 0;
    resampler::SampleRateEngine m_engine;
};

struct DialogTemplate;

// The page: lists the seven output rates and applies a choice at once.
class CResamplerPropertyPage : public CBasePropertyPage {
public:
    static constexpr int kDialogId = 102;
    static constexpr int kTitleId = 1;
    static constexpr const char* kTitle = "SampleRater";  // string 1
    static constexpr int kRateCombo = 1012;
    static constexpr LONG kRates[7] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};

    // Dialog 102 of this module.
    static const DialogTemplate* Template();

    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    HRESULT OnConnect(IUnknown* pUnknown) override;
    HRESULT OnDisconnect() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

    // The entry to select for the filter's current output rate (-1: none equals it).
    int CurrentSelection();
    // A selection of entry `index`: the filter's output rate changes at once.
    HRESULT ApplySelection(int index);

private:
    explicit CResamplerPropertyPage(LPUNKNOWN pUnk);
    IResamplerSettings* m_pSettings = nullptr;
};
