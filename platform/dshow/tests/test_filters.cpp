/*
 * Supplies the filters that tests connect into graphs, with data so predictable that a test can
 * work out each byte it should receive. On the push path a worker thread in PushSourcePin fills
 * and delivers samples, the transforms alter their bytes by fixed rules, and SinkPin::Receive
 * copies what arrives and signals the test. On the pull path there is no streaming thread:
 * PullSinkPin reads ReaderPin's whole byte vector while the two pins connect. The test controls
 * are plain fields, so they belong before the run or connection they affect.
 */
#include "platform/dshow/tests/test_filters.h"

#include <algorithm>
#include <cstring>

namespace dstest {

// The sample size is not part of the WAVEFORMATEX; it travels only in lSampleSize, which the pins
// compare and the transform sizes its buffers by. With 2 channels of 16 bits a block is 4 bytes,
// so 48000 Hz gives 192000 bytes per second.
CMediaType PcmType(LONG sampleBytes, DWORD rate) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = rate;
    wfx.wBitsPerSample = 16;
    wfx.nBlockAlign = 4;
    wfx.nAvgBytesPerSec = rate * 4;
    mt.SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof(wfx));
    mt.SetSampleSize(static_cast<ULONG>(sampleBytes));
    return mt;
}

// Ignores rate, channels and lSampleSize; callers that care about the sample size compare it
// themselves. The cbFormat test makes sure the format block is large enough to hold a
// WAVEFORMATEX.
static bool IsPcm(const CMediaType* pmt) {
    return IsEqualGUID(pmt->majortype, MEDIATYPE_Audio) && IsEqualGUID(pmt->subtype, MEDIASUBTYPE_PCM) &&
           IsEqualGUID(pmt->formattype, FORMAT_WaveFormatEx) && pmt->cbFormat >= sizeof(WAVEFORMATEX);
}

// One log for the whole process, created at the first call. It has no lock, so state changes and
// reads must not overlap, and entries stay until a caller removes them.
std::vector<std::string>& StateLog() {
    static std::vector<std::string> log;
    return log;
}

// ======================= PushSource =======================

STDMETHODIMP PushSource::Pause() {
    // Logged before the base class acts, so the log shows the order in which the filters were
    // called, even when the call then fails.
    StateLog().push_back("Source:Pause");
    return CBaseFilter::Pause();
}
STDMETHODIMP PushSource::Run(REFERENCE_TIME t) {
    StateLog().push_back("Source:Run");
    return CBaseFilter::Run(t);
}
STDMETHODIMP PushSource::Stop() {
    StateLog().push_back("Source:Stop");
    return CBaseFilter::Stop();
}

PushSource::PushSource() : CBaseFilter("PushSource", nullptr, &m_lock, CLSID_TestSource) {
    HRESULT hr = S_OK;
    m_pin = new PushSourcePin(this, &m_lock, &hr);
}

PushSource::~PushSource() { delete m_pin; }

PushSourcePin::PushSourcePin(PushSource* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("PushSourcePin", filter, lock, phr, u"Out"), m_source(filter) {}

// Destroying a joinable std::thread ends the process, hence the join. It sends no stop request of
// its own; that is Inactive's part.
PushSourcePin::~PushSourcePin() {
    if (m_thread.joinable()) m_thread.join();
}

STDMETHODIMP PushSourcePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// The size must match exactly: with the default sampleBytes of 64, a type whose lSampleSize is 128
// is refused.
HRESULT PushSourcePin::CheckMediaType(const CMediaType* pmt) {
    return IsPcm(pmt) && pmt->lSampleSize == static_cast<ULONG>(sampleBytes) ? S_OK : S_FALSE;
}

HRESULT PushSourcePin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = PcmType(sampleBytes);
    return S_OK;
}

// Raises the request, never lowers it: 1 buffer of 0 bytes becomes 3 of 64 with the default size.
// The allocator may grant something else, so the granted size is checked; the granted count is
// not.
HRESULT PushSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    ALLOCATOR_PROPERTIES want = *pRequest;
    want.cBuffers = std::max<LONG>(want.cBuffers, 3);
    want.cbBuffer = std::max<LONG>(want.cbBuffer, sampleBytes);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(&want, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer >= sampleBytes ? S_OK : E_FAIL;
}

// The base class goes first because the thread needs a working allocator at once. Flags and
// counters are reset before the thread starts, so each run begins again at sample 0, and a Resume
// made before this point has no effect.
HRESULT PushSourcePin::Active() {
    const HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    {
        std::lock_guard<std::mutex> l(m_holdMutex);
        m_stop = false;
        m_resume = false;
    }
    delivered = 0;
    m_position = 0;
    m_thread = std::thread([this] { ThreadMain(); });
    return S_OK;
}

// The thread may be waiting at the hold or for a buffer. The flag with its notification ends the
// first wait and the base call ends the second; only then can the join return. Joining earlier
// could block for good.
HRESULT PushSourcePin::Inactive() {
    {
        std::lock_guard<std::mutex> l(m_holdMutex);
        m_stop = true;
        m_holdCond.notify_all();
    }
    // Decommit first: a thread waiting for a buffer wakes with an error.
    const HRESULT hr = CBaseOutputPin::Inactive();
    if (m_thread.joinable()) m_thread.join();
    return hr;
}

// The flag stays set until the next Active, so a Resume that comes before the thread reaches the
// hold is not lost: the thread then passes straight through.
void PushSourcePin::Resume() {
    std::lock_guard<std::mutex> l(m_holdMutex);
    m_resume = true;
    m_holdCond.notify_all();
}

void PushSourcePin::ThreadMain() {
    for (int n = 0; n < total; ++n) {
        // With holdAfter at 3, samples 0, 1 and 2 go out and the thread holds before sample 3. The
        // default of -1 matches no index, so nothing is held.
        if (n == holdAfter) {
            holding.Bump();
            std::unique_lock<std::mutex> l(m_holdMutex);
            m_holdCond.wait(l, [&] { return m_stop || m_resume; });
        }
        {
            // Checked for every sample, and also after a hold that Stop ended, so a stopped run
            // leaves here without sending an end of stream.
            std::lock_guard<std::mutex> l(m_holdMutex);
            if (m_stop) return;
        }
        IMediaSample* sample = nullptr;
        // Blocks while all buffers are in use, so a sink that keeps its samples eventually holds
        // up this thread.
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) return;  // decommitted: we are stopping
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        // Byte 3 of sample 2 is 2 * 31 + 3 * 7 = 83. Only sampleBytes bytes are written; the
        // buffer may be larger, so the actual length is set next.
        for (int i = 0; i < sampleBytes; ++i) p[i] = SourceByte(n, i);
        sample->SetActualDataLength(sampleBytes);
        // Sample 2 runs from 2000 to 3000, ending exactly where sample 3 starts.
        REFERENCE_TIME start = n * kSampleDuration, stop = (n + 1) * kSampleDuration;
        sample->SetTime(&start, &stop);
        LONGLONG mstart = n, mstop = n + 1;
        sample->SetMediaTime(&mstart, &mstop);
        // Samples 0, 3, 6 and so on are sync points. Buffers are reused, so each property is
        // written every time, including the false ones, or a value from an earlier sample could
        // remain.
        sample->SetSyncPoint(n % 3 == 0);
        sample->SetDiscontinuity(n == 0);
        sample->SetPreroll(FALSE);
        // Set before Deliver, so a position query made while the sample is on its way downstream
        // already sees its start.
        m_position = start;
        hr = Deliver(sample);
        sample->Release();
        lastDeliverResult = hr;
        // S_FALSE is not a failure here: the sample counts as delivered and the loop goes on.
        if (FAILED(hr)) {
            // A failed delivery ends the stream; report it unless it only means the graph is stopping.
            if (hr != VFW_E_WRONG_STATE && hr != VFW_E_NOT_COMMITTED) m_source->NotifyEvent(EC_ERRORABORT, hr, 0);
            return;
        }
        ++delivered;
    }
    // Reached only when all samples went out, or at once when total is 0; the early returns skip
    // it.
    DeliverEndOfStream();
}

STDMETHODIMP PushSourcePin::GetCapabilities(DWORD* p) {
    *p = AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanSeekForwards;
    return S_OK;
}
STDMETHODIMP PushSourcePin::CheckCapabilities(DWORD* p) {
    DWORD have = 0;
    GetCapabilities(&have);
    // S_FALSE as soon as one requested bit is not offered; an empty request gives S_OK.
    return (*p & ~have) ? S_FALSE : S_OK;
}
STDMETHODIMP PushSourcePin::IsFormatSupported(const GUID* p) {
    return IsEqualGUID(*p, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}
STDMETHODIMP PushSourcePin::QueryPreferredFormat(GUID* p) {
    *p = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}
STDMETHODIMP PushSourcePin::GetTimeFormat(GUID* p) { return QueryPreferredFormat(p); }
STDMETHODIMP PushSourcePin::IsUsingTimeFormat(const GUID* p) { return IsFormatSupported(p); }
STDMETHODIMP PushSourcePin::SetTimeFormat(const GUID* p) {
    return IsEqualGUID(*p, TIME_FORMAT_MEDIA_TIME) ? S_OK : E_INVALIDARG;
}
// Depends on the sample count alone: 8 samples last 8000, whatever their size.
STDMETHODIMP PushSourcePin::GetDuration(LONGLONG* p) {
    *p = total * kSampleDuration;
    return S_OK;
}
STDMETHODIMP PushSourcePin::GetStopPosition(LONGLONG* p) { return GetDuration(p); }
STDMETHODIMP PushSourcePin::GetCurrentPosition(LONGLONG* p) {
    *p = m_position;
    return S_OK;
}

// ======================= XorTransform =======================

XorTransform::XorTransform() : CTransformFilter("XorTransform", nullptr, CLSID_TestTransform) {}

// Samples are numbered by seen, which StartStreaming does not reset, so the indices in skip go on
// counting across a stop and restart.
HRESULT XorTransform::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    const int n = seen++;
    // S_FALSE makes the base class drop the sample. This return comes before the type flag is
    // handled, so a pending type change waits for the next sample that does go out.
    if (std::find(skip.begin(), skip.end(), n) != skip.end()) return S_FALSE;
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    pIn->GetPointer(&src);
    pOut->GetPointer(&dst);
    const LONG len = pIn->GetActualDataLength();
    if (len > pOut->GetSize()) return E_UNEXPECTED;
    // XOR with the same value undoes itself, so two of these in a row restore the source's bytes;
    // a single one turns 0x07 into 0x5D.
    for (LONG i = 0; i < len; ++i) dst[i] = src[i] ^ 0x5A;
    pOut->SetActualDataLength(len);
    if (outputTypeChanged) {
        // The first sample after a type change carries the new type.
        pOut->SetMediaType(&m_pOutput->CurrentMediaType());
        outputTypeChanged = false;
    }
    return S_OK;
}

HRESULT XorTransform::CheckInputType(const CMediaType* mtIn) { return IsPcm(mtIn) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }

// Each type is checked alone and the two are never compared, so the output may have another sample
// size than the input.
HRESULT XorTransform::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    return IsPcm(mtIn) && IsPcm(mtOut) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Takes the size from the output pin's current type, so that type must be set first;
// ChangeOutputType relies on this order when it calls here.
HRESULT XorTransform::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
    ALLOCATOR_PROPERTIES want = *pProp;
    want.cBuffers = std::max<LONG>(want.cBuffers, 2);
    want.cbBuffer = std::max<LONG>(want.cbBuffer, static_cast<LONG>(m_pOutput->CurrentMediaType().GetSampleSize()));
    want.cbAlign = std::max<LONG>(want.cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(&want, &actual);
    if (FAILED(hr)) return hr;
    return actual.cBuffers >= want.cBuffers && actual.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
}

HRESULT XorTransform::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    if (proposed.IsValid()) {
        if (iPosition == 0) {
            *pMediaType = proposed;
            return S_OK;
        }
        // Shifts the list by one: with a valid proposed type, position 0 is that type, 1 the
        // input's type and 2 the end. Without one, position 0 is the input's type.
        --iPosition;
    }
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pMediaType = m_pInput->CurrentMediaType();
    return S_OK;
}

// Asks the downstream pin, switches both ends to the new type, marks the next sample to carry it,
// then enlarges the buffers if they are too small. A refusal returns before anything has changed.
HRESULT XorTransform::ChangeOutputType(const CMediaType& mt) {
    IPin* down = m_pOutput->GetConnected();
    if (!down) return VFW_E_NOT_CONNECTED;
    // Starts as S_FALSE so that a pin without IPinConnection falls through to the plain
    // QueryAccept below.
    HRESULT hr = S_FALSE;
    IPinConnection* pc = nullptr;
    if (SUCCEEDED(down->QueryInterface(IID_IPinConnection, reinterpret_cast<void**>(&pc))) && pc) {
        hr = pc->DynamicQueryAccept(&mt);
        pc->Release();
    }
    if (hr != S_OK) {
        hr = down->QueryAccept(&mt);
        if (hr != S_OK) return hr;
    }
    down->ReceiveConnection(m_pOutput, &mt);
    hr = m_pOutput->SetMediaType(&mt);
    if (FAILED(hr)) return hr;
    IMemInputPin* input = m_pOutput->InputPin();
    if (!input) return S_OK;
    outputTypeChanged = true;
    IMemAllocator* alloc = nullptr;
    if (SUCCEEDED(input->GetAllocator(&alloc)) && alloc) {
        ALLOCATOR_PROPERTIES req{};
        ALLOCATOR_PROPERTIES cur{};
        input->GetAllocatorRequirements(&req);
        alloc->GetProperties(&cur);
        // Going from 64 to 128 bytes rebuilds the buffers, while going from 128 to 64 keeps them.
        // Properties can't be changed on a committed allocator, hence decommit, resize, commit,
        // and then the notice to the input pin.
        if (cur.cbBuffer < static_cast<LONG>(mt.GetSampleSize())) {
            if (req.cbAlign == 0) req.cbAlign = 1;
            hr = alloc->Decommit();
            if (SUCCEEDED(hr)) hr = DecideBufferSize(alloc, &req);
            if (SUCCEEDED(hr)) hr = alloc->Commit();
            if (SUCCEEDED(hr)) hr = input->NotifyAllocator(alloc, FALSE);
        }
        alloc->Release();
    }
    return hr;
}

// ======================= AddOneInPlace =======================

AddOneInPlace::AddOneInPlace(bool modifiesData)
    : CTransInPlaceFilter("AddOneInPlace", nullptr, CLSID_TestInPlace, nullptr, modifiesData) {}

HRESULT AddOneInPlace::Transform(IMediaSample* pSample) {
    BYTE* p = nullptr;
    pSample->GetPointer(&p);
    const LONG len = pSample->GetActualDataLength();
    // Works in the sample's own buffer; 255 wraps round to 0.
    for (LONG i = 0; i < len; ++i) p[i] = static_cast<BYTE>(p[i] + 1);
    ++transformed;
    return S_OK;
}

HRESULT AddOneInPlace::CheckInputType(const CMediaType* mtIn) { return IsPcm(mtIn) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }

// ======================= Sink =======================

STDMETHODIMP Sink::Pause() {
    StateLog().push_back("Sink:Pause");
    return CBaseFilter::Pause();
}
STDMETHODIMP Sink::Run(REFERENCE_TIME t) {
    StateLog().push_back("Sink:Run");
    return CBaseFilter::Run(t);
}
STDMETHODIMP Sink::Stop() {
    StateLog().push_back("Sink:Stop");
    return CBaseFilter::Stop();
}

Sink::Sink() : CBaseFilter("Sink", nullptr, &m_lock, CLSID_TestSink) {
    HRESULT hr = S_OK;
    m_pin = new SinkPin(this, &m_lock, &hr);
}

Sink::~Sink() {
    // Held samples are given back while the pin still exists.
    DropQueue();
    if (m_pPosition) m_pPosition->Release();
    delete m_pin;
}

// The seeking helper is built at the first request and then kept. It is aggregated with this
// filter as its owner and forwards the calls through the input pin to the filter upstream.
STDMETHODIMP Sink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (IsEqualIID(riid, IID_IMediaSeeking) || IsEqualIID(riid, IID_IMediaPosition)) {
        if (!m_pPosition) {
            HRESULT hr = S_OK;
            auto* pass = new CPosPassThru("Sink seeking", GetOwner(), &hr, static_cast<IPin*>(m_pin));
            // The non-delegating interface is kept because a reference on a delegating one would
            // count on the filter itself, which would then keep itself alive.
            m_pPosition = pass->GetNonDelegatingUnknown();
            m_pPosition->AddRef();
        }
        return m_pPosition->QueryInterface(riid, ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Swaps the list out under the lock and releases outside it, since a release can return a buffer
// and wake a thread waiting for one. A second call finds nothing to release.
void Sink::DropQueue() {
    std::vector<IMediaSample*> q;
    {
        std::lock_guard<std::mutex> l(dataMutex);
        q.swap(queue);
    }
    for (IMediaSample* s : q) s->Release();
}

SinkPin::SinkPin(Sink* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("SinkPin", filter, lock, phr, u"In"), m_sink(filter) {}

HRESULT SinkPin::CheckMediaType(const CMediaType* pmt) {
    if (!IsPcm(pmt)) return S_FALSE;
    if (m_sink->requireSampleSize && pmt->lSampleSize != m_sink->requireSampleSize) return S_FALSE;
    // Applies only to an existing connection: with acceptTypeChanges off, nothing but the current
    // type passes.
    if (IsConnected() && !m_sink->acceptTypeChanges && *pmt != m_mt) return S_FALSE;
    return S_OK;
}

STDMETHODIMP SinkPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
    if (m_sink->minAlign == 0) return E_NOTIMPL;
    std::memset(pProps, 0, sizeof(*pProps));
    pProps->cbAlign = m_sink->minAlign;
    // More than the minimum of 3 in the source or 2 in the transform, so when this request reaches
    // their DecideBufferSize, 5 is what they ask for.
    pProps->cBuffers = 5;
    return S_OK;
}

STDMETHODIMP SinkPin::Receive(IMediaSample* pSample) {
    CAutoLock lock(&m_sink->m_receiveLock);
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // Anything but S_OK from the base class goes back to the caller and the sample is not
    // recorded.
    if (hr != S_OK) return hr;
    const int index = static_cast<int>(m_sink->received.size());
    // The index is the number of samples recorded so far, and a failed one is not recorded. With
    // failAt at 2, the third sample fails and so does each one after it, as the count stays at 2.
    if (index == m_sink->failAt) return m_sink->failCode;
    Received r{};
    BYTE* p = nullptr;
    pSample->GetPointer(&p);
    // The bytes are copied because the buffer is reused once the sample is released.
    r.data.assign(p, p + pSample->GetActualDataLength());
    r.timeResult = pSample->GetTime(&r.start, &r.stop);
    r.sync = pSample->IsSyncPoint() == S_OK;
    r.discontinuity = pSample->IsDiscontinuity() == S_OK;
    r.preroll = pSample->IsPreroll() == S_OK;
    r.typeChanged = (m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) != 0;
    r.typeSampleSize = -1;
    if (r.typeChanged && m_SampleProps.pMediaType) {
        r.typeSampleSize = static_cast<LONG>(m_SampleProps.pMediaType->lSampleSize);
        CMediaType mt(*m_SampleProps.pMediaType);
        // Adopts the type the sample carried, so later checks against m_mt compare with the new
        // one.
        SetMediaType(&mt);
    }
    {
        std::lock_guard<std::mutex> l(m_sink->dataMutex);
        m_sink->received.push_back(std::move(r));
        if (m_sink->holdSamples) {
            // This reference keeps the buffer from being reused until DropQueue, or whoever takes
            // it from the queue, releases it.
            pSample->AddRef();
            m_sink->queue.push_back(pSample);
        }
    }
    // Signalled after the record is stored, so a test woken by WaitFor(n) finds its entries in
    // place.
    m_sink->arrivals.Bump();
    return S_OK;
}

// Shares the receive lock with Receive, so it can't overtake a sample still being recorded. While
// the pin is not streaming, the end is neither counted nor reported.
STDMETHODIMP SinkPin::EndOfStream() {
    CAutoLock lock(&m_sink->m_receiveLock);
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    ++m_sink->endOfStreams;
    m_sink->NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

STDMETHODIMP SinkPin::BeginFlush() {
    // The base call comes first so that new samples are refused before the queue is emptied.
    const HRESULT hr = CBaseInputPin::BeginFlush();
    // Queued data is dropped at once.
    m_sink->DropQueue();
    ++m_sink->flushes;
    return hr;
}

STDMETHODIMP SinkPin::EndFlush() { return CBaseInputPin::EndFlush(); }

// ======================= pull mode =======================

ReaderSource::ReaderSource(std::vector<BYTE> data)
    : CBaseFilter("ReaderSource", nullptr, &m_lock, CLSID_TestSource), bytes(std::move(data)) {
    HRESULT hr = S_OK;
    m_pin = new ReaderPin(this, &m_lock, &hr);
}

ReaderSource::~ReaderSource() { delete m_pin; }

ReaderPin::ReaderPin(ReaderSource* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin("ReaderPin", filter, lock, phr, u"Output", PINDIR_OUTPUT), m_source(filter) {}

STDMETHODIMP ReaderPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (IsEqualIID(riid, IID_IAsyncReader)) return GetInterface(static_cast<IAsyncReader*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT ReaderPin::CheckMediaType(const CMediaType* pmt) {
    return IsEqualGUID(pmt->majortype, MEDIATYPE_Stream) ? S_OK : S_FALSE;
}

HRESULT ReaderPin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition != 0) return VFW_S_NO_MORE_ITEMS;
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Stream);
    pmt->SetSubtype(&MEDIASUBTYPE_WAVE);
    return S_OK;
}

// On success the caller owns one reference either way: the one added to its preferred allocator,
// or the one a new allocator is created with. On failure that reference is released and *ppActual
// is left alone.
STDMETHODIMP ReaderPin::RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps, IMemAllocator** ppActual) {
    if (!pProps || !ppActual) return E_POINTER;
    IMemAllocator* alloc = pPreferred;
    if (alloc) {
        alloc->AddRef();
    } else if (FAILED(CreateMemoryAllocator(&alloc))) {
        return E_OUTOFMEMORY;
    }
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = alloc->SetProperties(pProps, &actual);
    if (FAILED(hr)) {
        alloc->Release();
        return hr;
    }
    *ppActual = alloc;
    return S_OK;
}

// Reads are cut at the end of the data: with 100 bytes, 16 from position 96 copy 4 and return
// S_FALSE. A position past the end copies nothing, and the number of bytes copied is not reported.
STDMETHODIMP ReaderPin::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
    if (!pBuffer) return E_POINTER;
    if (llPosition < 0 || lLength < 0) return E_INVALIDARG;
    const LONGLONG size = static_cast<LONGLONG>(m_source->bytes.size());
    LONGLONG n = std::min<LONGLONG>(lLength, std::max<LONGLONG>(0, size - llPosition));
    if (n > 0) std::memcpy(pBuffer, m_source->bytes.data() + llPosition, static_cast<size_t>(n));
    return n == lLength ? S_OK : S_FALSE;
}

STDMETHODIMP ReaderPin::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
    if (!pTotal || !pAvailable) return E_POINTER;
    *pTotal = *pAvailable = static_cast<LONGLONG>(m_source->bytes.size());
    return S_OK;
}

PullSink::PullSink() : CBaseFilter("PullSink", nullptr, &m_lock, CLSID_TestSink) {
    HRESULT hr = S_OK;
    m_pin = new PullSinkPin(this, &m_lock, &hr);
}

PullSink::~PullSink() { delete m_pin; }

PullSinkPin::PullSinkPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("PullSinkPin", filter, lock, phr, u"Input") {}

HRESULT PullSinkPin::CheckMediaType(const CMediaType* pmt) {
    return IsEqualGUID(pmt->majortype, MEDIATYPE_Stream) ? S_OK : S_FALSE;
}

HRESULT PullSinkPin::CheckConnect(IPin* pPin) {
    HRESULT hr = CBaseInputPin::CheckConnect(pPin);
    if (FAILED(hr)) return hr;
    // Only a reader will do.
    IAsyncReader* reader = nullptr;
    hr = pPin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
    if (FAILED(hr)) return hr;
    // The interface is only probed here; CompleteConnect asks for it again and keeps that
    // reference.
    reader->Release();
    return S_OK;
}

HRESULT PullSinkPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr)) return hr;
    hr = pReceivePin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&m_reader));
    if (FAILED(hr)) return hr;
    hr = m_reader->Length(&total, &available);
    if (FAILED(hr)) return hr;
    pulled.resize(static_cast<size_t>(total));
    // Read in odd-sized pieces so every boundary is crossed.
    for (LONGLONG pos = 0; pos < total;) {
        // A total of 2000 bytes is read as 777, 777 and 446.
        const LONG chunk = static_cast<LONG>(std::min<LONGLONG>(777, total - pos));
        hr = m_reader->SyncRead(pos, chunk, pulled.data() + pos);
        // A short read must become an error, since S_FALSE would count as success for the
        // connection.
        if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
        pos += chunk;
    }
    BYTE extra[16];
    // Deliberately asks past the end: 4 bytes are left of the 16 wanted, so S_FALSE is expected.
    // The result is kept for the test and does not affect the connection; the data must be at
    // least 4 bytes long for the position to be valid.
    shortReadResult = m_reader->SyncRead(total - 4, 16, extra);
    return S_OK;
}

// Can run without a reader, as when a connection attempt ended early. Clearing the pointer keeps a
// second call from releasing it twice.
HRESULT PullSinkPin::BreakConnect() {
    if (m_reader) {
        m_reader->Release();
        m_reader = nullptr;
    }
    return CBaseInputPin::BreakConnect();
}

}  // namespace dstest
