#include "filters/transform/mpegvideo/mpeg_video_decoder.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/com/objbase.h"
#include "platform/dshow/picture_desc.h"
#include "platform/dshow/uuids.h"
#include "platform/win32/guard.h"

using namespace mpvfilter;

namespace {

// The bytes of a YUY2 line `width` pixels wide as the output's type and the engine lay it out: whole pixel pairs.
int64_t Yuy2LineBytes(int64_t width) { return PictureStoredLineBytes(PictureFormatYuv422, PictureLayoutPacked, width); }

constexpr LONG kStreamBufferBytes = 2000000;
constexpr LONG kPictureBufferBytes = 2000000;
constexpr LONG kOutputBuffers = 10;
constexpr REFERENCE_TIME kNoSyncPoint = LLONG_MAX;
constexpr REFERENCE_TIME kDefaultMpeg2FrameTime = 400000;  // 25 pictures per second
constexpr DWORD kFourccYuy2 = 0x32595559;
const uint8_t kProgramEnd[4] = {0, 0, 1, 0xB9};
const uint8_t kSequenceEnd[4] = {0, 0, 1, 0xB7};

// The bitmap header of a video format block, when the block holds it whole.
const BITMAPINFOHEADER* BitmapHeader(const GUID& formatType, const BYTE* format, ULONG length) {
    if (!format) return nullptr;
    if ((formatType == FORMAT_VideoInfo || formatType == FORMAT_MPEGVideo) && length >= sizeof(VIDEOINFOHEADER))
        return &reinterpret_cast<const VIDEOINFOHEADER*>(format)->bmiHeader;
    if ((formatType == FORMAT_VideoInfo2 || formatType == FORMAT_MPEG2Video) && length >= sizeof(VIDEOINFOHEADER2))
        return &reinterpret_cast<const VIDEOINFOHEADER2*>(format)->bmiHeader;
    return nullptr;
}

REFERENCE_TIME AverageTimePerFrame(const GUID& formatType, const BYTE* format, ULONG length) {
    if (!format) return 0;
    if ((formatType == FORMAT_VideoInfo || formatType == FORMAT_MPEGVideo) && length >= sizeof(VIDEOINFOHEADER))
        return reinterpret_cast<const VIDEOINFOHEADER*>(format)->AvgTimePerFrame;
    if ((formatType == FORMAT_VideoInfo2 || formatType == FORMAT_MPEG2Video) && length >= sizeof(VIDEOINFOHEADER2))
        return reinterpret_cast<const VIDEOINFOHEADER2*>(format)->AvgTimePerFrame;
    return 0;
}

// The offset of the first start code (00 00 01 xx, whole) at or after `from`, or -1.
int32_t NextStartCode(const uint8_t* p, int32_t n, int32_t from) {
    for (int32_t i = from; i + 3 < n; ++i) {
        const void* z = std::memchr(p + i, 0, static_cast<size_t>(n - 3 - i));
        if (!z) return -1;
        i = static_cast<int32_t>(static_cast<const uint8_t*>(z) - p);
        if (p[i + 1] == 0 && p[i + 2] == 1) return i;
    }
    return -1;
}

// The offset of the first slice start code after the first picture start code, or -1 when the picture has no
// slice data.
int32_t FirstSlice(const uint8_t* p, int32_t n) {
    bool picture = false;
    for (int32_t i = NextStartCode(p, n, 0); i >= 0; i = NextStartCode(p, n, i + 1)) {
        const uint8_t code = p[i + 3];
        if (code == 0 && picture) return -1;
        if (code == 0) picture = true;
        else if (picture && code >= 0x01 && code <= 0xAF) return i;
    }
    return -1;
}

// The offset of the first picture start code, or n.
int32_t FirstPicture(const uint8_t* p, int32_t n) {
    for (int32_t i = NextStartCode(p, n, 0); i >= 0; i = NextStartCode(p, n, i + 1))
        if (p[i + 3] == 0) return i;
    return n;
}

bool HasPictureStartCode(const uint8_t* p, int32_t n) { return FirstPicture(p, n) < n; }

// The code byte of the first start code, or -1.
int FirstStartCode(const uint8_t* p, int32_t n) {
    const int32_t i = NextStartCode(p, n, 0);
    return i < 0 ? -1 : p[i + 3];
}

// picture_structure of the first picture in the bytes: 1 a top field, 2 a bottom field, 3 a frame (so also a
// picture without a picture coding extension, as in MPEG-1).
int PictureStructure(const uint8_t* p, int32_t n) {
    bool picture = false;
    for (int32_t i = NextStartCode(p, n, 0); i >= 0; i = NextStartCode(p, n, i + 1)) {
        const uint8_t code = p[i + 3];
        if (code == 0) {
            picture = true;
        } else if (picture && code == 0xB5 && i + 6 < n && (p[i + 4] >> 4) == 8) {
            return p[i + 6] & 3;
        } else if (picture && code >= 0x01 && code <= 0xAF) {
            return 3;  // slices begin
        }
    }
    return 3;
}

// Counts the streaming thread in and out, so a flush or stop can wait until it has left.
class StreamingScope {
public:
    StreamingScope(std::mutex& m, std::condition_variable& cv, int& count) : m_(m), cv_(cv), count_(count) {
        std::lock_guard<std::mutex> l(m_);
        ++count_;
    }
    ~StreamingScope() {
        std::lock_guard<std::mutex> l(m_);
        if (--count_ == 0) cv_.notify_all();
    }

private:
    std::mutex& m_;
    std::condition_variable& cv_;
    int& count_;
};

}  // namespace

// ---------------- sequence header ----------------

bool mpvfilter::ParseSequenceHeaderFormat(const uint8_t* bytes, int32_t length, MpegSequenceInfo* info) {
    if (!bytes || length < 12 || !info) return false;
    if (bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1 || bytes[3] != 0xB3) return false;
    std::memset(info, 0, sizeof *info);
    if (!(bytes[10] & 0x20)) return false;
    info->width = bytes[4] << 4 | bytes[5] >> 4;
    info->height = (bytes[5] & 0x0F) << 8 | bytes[6];
    uint8_t rateByte = bytes[7];
    if ((rateByte & 0x0F) > 8) rateByte &= static_cast<uint8_t>(~0x08);
    const int aspect = rateByte >> 4, rate = rateByte & 0x0F;
    if (aspect == 0 || rate == 0) return false;
    static const int64_t kFrameTimes[9] = {0, 417083, 416666, 400000, 333667, 333333, 200000, 166833, 166666};
    info->frameTime = kFrameTimes[rate];
    info->headerLength = std::min(length, kMaxSequenceHeader);
    std::memcpy(info->header, bytes, static_cast<size_t>(info->headerLength));
    // The kept header goes to the engine when a stream lacks one: it carries the code read here.
    info->header[7] = rateByte;
    return true;
}

// ---------------- pins ----------------

CMpegVideoInputPin::CMpegVideoInputPin(CMpegVideoDecoderFilter* filter, HRESULT* phr)
    : CTransformInputPin("Video Input", filter, phr, u"Video Input"), m_decoder(filter) {}

STDMETHODIMP CMpegVideoInputPin::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    if (m_decoder->m_useSampleTimes && !m_decoder->m_queue.QueueSample(pSample)) return S_OK;
    return m_decoder->Receive(pSample);
}

CMpegVideoOutputPin::CMpegVideoOutputPin(CMpegVideoDecoderFilter* filter, HRESULT* phr)
    : CTransformOutputPin("Video Output", filter, phr, u"Video Output"), m_decoder(filter) {}

HRESULT CMpegVideoOutputPin::Deliver(IMediaSample* pSample) {
    const LONG size = static_cast<LONG>(CurrentMediaType().GetSampleSize());
    if (size > 0 && pSample->GetSize() >= size) pSample->SetActualDataLength(size);
    if (m_decoder->m_useSampleTimes && !m_decoder->m_queue.StampFromQueue(pSample)) return S_OK;
    return CTransformOutputPin::Deliver(pSample);
}

// ---------------- creation ----------------

CUnknown* CMpegVideoDecoderFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    HRESULT hr = S_OK;
    auto* filter = new (win32::noted) CMpegVideoDecoderFilter(pUnk, &hr);
    if (!filter) hr = E_OUTOFMEMORY;
    if (filter && FAILED(hr)) {
        delete filter;
        filter = nullptr;
    }
    if (phr) *phr = hr;
    return filter;
}

CMpegVideoDecoderFilter::CMpegVideoDecoderFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CTransformFilter("Ardentis MPEG Video Decoder", pUnk, CLSID_MpegVideoDecoderFilter) {
    HRESULT hr = m_ring.Allocate(kStreamBufferBytes);
    if (SUCCEEDED(hr)) {
        m_picture = static_cast<uint8_t*>(std::malloc(kPictureBufferBytes));
        m_pictureSize = kPictureBufferBytes;
        if (!m_picture) hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
        com::Ptr<IUnknown> unknown;
        hr = CoCreateInstance(CLSID_Decoder, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                              IID_IUnknown, unknown.PutVoid());
        if (SUCCEEDED(hr) && unknown) hr = OleRun(unknown.Get());
        if (SUCCEEDED(hr) && unknown) hr = unknown->QueryInterface(IID_IDecoder, m_engine.PutVoid());
        if (hr == E_NOINTERFACE || (SUCCEEDED(hr) && !m_engine)) hr = E_POINTER;
    }
    if (SUCCEEDED(hr)) hr = m_engine->SetOutputFormat(m_quarterSize, m_pixelFormat);
    if (SUCCEEDED(hr)) hr = m_engine->Init();
    m_frameMode = 3;
    m_syncPointTime = 0;
    m_pInput = new (win32::noted) CMpegVideoInputPin(this, &hr);
    m_pOutput = new (win32::noted) CMpegVideoOutputPin(this, &hr);
    if (!m_pInput || !m_pOutput) hr = E_OUTOFMEMORY;
    if (phr) *phr = hr;
}

CMpegVideoDecoderFilter::~CMpegVideoDecoderFilter() {
    if (m_engine) m_engine->DeInit();
    m_engine = nullptr;
    std::free(m_picture);
    if (m_pendingType) DeleteMediaType(m_pendingType);
}

STDMETHODIMP CMpegVideoDecoderFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMpegVideoDecoderSettings)
        return GetInterface(static_cast<IMpegVideoDecoderSettings*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

// ---------------- settings ----------------

STDMETHODIMP CMpegVideoDecoderFilter::SetValue(LONG id, LONG value) {
    CAutoLock lock(&m_csFilter);
    switch (id) {
    case VideoDecoderHonourPreroll: m_honourPreroll = value; return S_OK;
    case VideoDecoderUseSampleTimes: m_useSampleTimes = value; return S_OK;
    case VideoDecoderSkipPictures: m_skipCount = value; return S_OK;
    default: return E_NOTIMPL;
    }
}

STDMETHODIMP CMpegVideoDecoderFilter::GetValue(LONG id, LONG* value) {
    CAutoLock lock(&m_csFilter);
    if (!value) return E_POINTER;
    switch (id) {
    case VideoDecoderHonourPreroll: *value = m_honourPreroll; return S_OK;
    case VideoDecoderUseSampleTimes: *value = m_useSampleTimes; return S_OK;
    case VideoDecoderSkipPictures: *value = m_skipCount; return S_OK;
    default: return E_NOTIMPL;
    }
}

// ---------------- media types ----------------

HRESULT CMpegVideoDecoderFilter::CheckInputType(const CMediaType* mtIn) {
    if (!mtIn) return E_POINTER;
    const BYTE* format = mtIn->Format();
    const ULONG length = mtIn->FormatLength();
    if (*mtIn->Type() == MEDIATYPE_Stream && *mtIn->Subtype() == MEDIASUBTYPE_MPEG1Video && (!format || length == 0))
        return S_OK;
    const GUID& formatType = *mtIn->FormatType();
    if (formatType != FORMAT_MPEGVideo && formatType != FORMAT_MPEG2Video) return E_INVALIDARG;
    if (*mtIn->Type() != MEDIATYPE_Video && *mtIn->Type() != MEDIATYPE_DVD_ENCRYPTED_PACK) return E_INVALIDARG;
    // Every read stays inside the format block: a block too short for its fixed part is refused and a
    // sequence header is taken only as far as the block holds it.
    if (*mtIn->Subtype() == MEDIASUBTYPE_MPEG1Payload) {
        constexpr ULONG kFixed = offsetof(MPEG1VIDEOINFO, bSequenceHeader);
        if (!format || length < kFixed) return E_INVALIDARG;
        const auto* info = reinterpret_cast<const MPEG1VIDEOINFO*>(format);
        const ULONG header = std::min<ULONG>(info->cbSequenceHeader, length - kFixed);
        if (header < 12) return S_OK;
        return ParseSequenceHeaderFormat(format + kFixed, static_cast<int32_t>(header), &m_sequence) ? S_OK
                                                                                                      : E_INVALIDARG;
    }
    if (*mtIn->Subtype() == MEDIASUBTYPE_MPEG2_VIDEO) {
        constexpr ULONG kFixed = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
        if (!format || length < kFixed) return E_INVALIDARG;
        const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(format);
        const ULONG header = std::min<ULONG>(info->cbSequenceHeader, length - kFixed);
        if (header < 12) {
            std::memset(&m_sequence, 0, sizeof m_sequence);
            m_sequence.width = 720;
            m_sequence.height = 576;
            m_sequence.frameTime = kDefaultMpeg2FrameTime;
            return S_OK;
        }
        return ParseSequenceHeaderFormat(format + kFixed, static_cast<int32_t>(header), &m_sequence) ? S_OK
                                                                                                      : E_INVALIDARG;
    }
    return E_INVALIDARG;
}

HRESULT CMpegVideoDecoderFilter::CheckTransform(const CMediaType*, const CMediaType* mtOut) {
    if (!mtOut || *mtOut->Type() != MEDIATYPE_Video || *mtOut->FormatType() != FORMAT_VideoInfo)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (!IsStopped() || !m_pOutput || !m_pOutput->IsConnected()) return S_OK;
    const BITMAPINFOHEADER* bi = BitmapHeader(FORMAT_VideoInfo, mtOut->Format(), mtOut->FormatLength());
    if (!bi || bi->biWidth < m_sequence.width) return VFW_E_TYPE_NOT_ACCEPTED;
    if (bi->biHeight != m_sequence.height && bi->biHeight != -m_sequence.height) return E_FAIL;
    return S_OK;
}

HRESULT CMpegVideoDecoderFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) {
    if (direction == PINDIR_INPUT) return S_OK;
    if (*pmt->Type() != MEDIATYPE_Video) return S_OK;
    if (*pmt->Subtype() != MEDIASUBTYPE_YUY2) return E_FAIL;
    const BITMAPINFOHEADER* bi = BitmapHeader(*pmt->FormatType(), pmt->Format(), pmt->FormatLength());
    if (!bi || bi->biWidth != m_sequence.width ||
        (bi->biHeight != m_sequence.height && bi->biHeight != -m_sequence.height))
        return E_FAIL;
    m_frameTime = m_sequence.frameTime;
    DescribeOutput(*bi);
    return S_OK;
}

void CMpegVideoDecoderFilter::DescribeOutput(const BITMAPINFOHEADER& bi) {
    m_engineStride = int32_t(Yuy2LineBytes(bi.biWidth));
    m_engine->SetupStride(m_engineStride);
    m_engine->SetupHeight(bi.biHeight);
}

HRESULT CMpegVideoDecoderFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    if (!pMediaType) return E_POINTER;
    VIDEOINFO info;
    std::memset(&info, 0, sizeof info);
    BITMAPINFOHEADER& bi = info.bmiHeader;
    bi.biSize = sizeof(BITMAPINFOHEADER);
    bi.biWidth = m_sequence.width;
    bi.biHeight = m_sequence.height;
    bi.biPlanes = 1;
    bi.biBitCount = 16;
    bi.biCompression = kFourccYuy2;
    bi.biSizeImage = static_cast<DWORD>(Yuy2LineBytes(m_sequence.width) * std::abs(m_sequence.height));
    info.AvgTimePerFrame = m_sequence.frameTime;
    pMediaType->ResetFormatBuffer();
    pMediaType->InitMediaType();
    if (!pMediaType->SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof info)) return E_OUTOFMEMORY;
    pMediaType->SetType(&MEDIATYPE_Video);
    pMediaType->SetSubtype(&MEDIASUBTYPE_YUY2);
    pMediaType->SetFormatType(&FORMAT_VideoInfo);
    pMediaType->SetTemporalCompression(FALSE);
    pMediaType->SetSampleSize(bi.biSizeImage);
    return S_OK;
}

HRESULT CMpegVideoDecoderFilter::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProp) {
    if (!pAllocator || !pProp) return E_POINTER;
    pProp->cBuffers = kOutputBuffers;
    pProp->cbBuffer = static_cast<LONG>(m_pOutput->CurrentMediaType().GetSampleSize());
    pProp->cbAlign = 1;
    pProp->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAllocator->SetProperties(pProp, &actual);
    if (FAILED(hr)) return hr;
    if (actual.cBuffers < pProp->cBuffers || actual.cbBuffer < pProp->cbBuffer) return E_INVALIDARG;
    return S_OK;
}

HRESULT CMpegVideoDecoderFilter::AlterQuality(Quality q) {
    const int64_t late = static_cast<int32_t>(static_cast<uint64_t>(q.Late) & 0xFFFFFFFFu);
    if (late <= 2 * m_frameTime) m_frameMode = 3;
    else if (late <= 7 * m_frameTime) m_frameMode = 2;
    else m_frameMode = 1;
    return S_OK;
}

// ---------------- streaming states ----------------

HRESULT CMpegVideoDecoderFilter::StartStreaming() {
    CAutoLock lock(&m_csFilter);
    m_runningTime = 0;
    m_outputStart = m_outputStop = 0;
    m_mediaStart = 0;
    m_mediaStop = 1;
    m_lastOutputStart = 0;
    m_syncPointTime = kNoSyncPoint;
    m_stopping = FALSE;
    m_resynchronise = FALSE;
    m_afterFlush = FALSE;
    m_discontinuityPending = FALSE;
    m_primed = FALSE;
    m_blankCounter = 0;
    m_frameMode = 3;
    m_formatRefused = S_OK;
    m_enginePictures = 0;
    m_firstField = 0;
    m_engineDecoded = false;
    m_picturesOut = 0;
    return S_OK;
}

HRESULT CMpegVideoDecoderFilter::StopStreaming() {
    CAutoLock lock(&m_csFilter);
    CAutoLock lock2(&m_csReceive);
    return S_OK;
}

STDMETHODIMP CMpegVideoDecoderFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    if (IsStopped() && m_useSampleTimes) SetValue(VideoDecoderSkipPictures, 1);
    return CTransformFilter::Pause();
}

STDMETHODIMP CMpegVideoDecoderFilter::Stop() {
    const HRESULT hr = CTransformFilter::Stop();
    WaitForStreamingThread();
    m_ring.Reset();
    {
        CAutoLock lock(&m_csFilter);
        if (m_pendingType) DeleteMediaType(m_pendingType);
        m_pendingType = nullptr;
    }
    m_queue.Clear();
    return hr;
}

void CMpegVideoDecoderFilter::WaitForStreamingThread() {
    std::unique_lock<std::mutex> l(m_streamingMutex);
    m_streamingLeft.wait(l, [&] { return m_inReceive == 0; });
}

HRESULT CMpegVideoDecoderFilter::EndOfStream() {
    StreamingScope scope(m_streamingMutex, m_streamingLeft, m_inReceive);
    DecodePictures(TRUE, FALSE, FALSE);
    // Not one decoded picture came out of the stream: it failed, it did not end.
    if (m_picturesOut == 0 && !m_stopping && SUCCEEDED(m_formatRefused)) {
        NotifyEvent(EC_ERRORABORT, VFW_E_INVALID_FILE_FORMAT, 0);
        return VFW_E_INVALID_FILE_FORMAT;
    }
    const HRESULT hr = CTransformFilter::EndOfStream();
    m_stopping = FALSE;
    return hr;
}

HRESULT CMpegVideoDecoderFilter::BeginFlush() {
    m_ring.Abort();
    m_stopping = TRUE;
    // Downstream lets go of its buffers and returns from a delivery first; then the streaming thread
    // can leave Receive, and only then is the ring emptied.
    const HRESULT hr = CTransformFilter::BeginFlush();
    WaitForStreamingThread();
    m_ring.Reset();
    return hr;
}

HRESULT CMpegVideoDecoderFilter::EndFlush() {
    m_stopping = FALSE;
    m_afterFlush = TRUE;
    m_queue.Clear();
    if (m_useSampleTimes) SetValue(VideoDecoderSkipPictures, 1);
    m_blankCounter = 0;
    m_formatRefused = S_OK;
    m_firstField = 0;
    return CTransformFilter::EndFlush();
}

// ---------------- receiving ----------------

HRESULT CMpegVideoDecoderFilter::Receive(IMediaSample* pSample) {
    StreamingScope scope(m_streamingMutex, m_streamingLeft, m_inReceive);
    if (m_stopping) return S_OK;
    if (FAILED(m_formatRefused)) return m_formatRefused;

    AM_MEDIA_TYPE* changed = nullptr;
    if (pSample->GetMediaType(&changed) == S_OK && changed) {
        FinishStream();
        const HRESULT hr = ChangeInputFormat(changed);
        DeleteMediaType(changed);
        if (FAILED(hr)) {
            // The output cannot take the new pictures: nothing more is decoded until the stream restarts.
            m_formatRefused = hr;
            NotifyEvent(EC_ERRORABORT, hr, 0);
            return hr;
        }
    }

    const BOOL preroll = pSample->IsPreroll() == S_OK;
    const BOOL sync = pSample->IsSyncPoint() == S_OK;
    const BOOL discontinuity = pSample->IsDiscontinuity() == S_OK;
    BYTE* data = nullptr;
    LONG length = 0;
    const bool haveData = SUCCEEDED(pSample->GetPointer(&data)) && data;
    if (haveData) length = std::max<LONG>(0, pSample->GetActualDataLength());
    // A discontinuity where a sequence begins is a join of streams (recordings end to end, a restart): what came
    // before it is whole, and is shown before the new stream's times take over. After a flush nothing before the
    // discontinuity is to be shown.
    if (discontinuity && !m_afterFlush && haveData && FirstStartCode(data, length) == 0xB3) FinishStream();
    if (sync) {
        REFERENCE_TIME start = kNoSyncPoint, stop = kNoSyncPoint;
        if (SUCCEEDED(pSample->GetTime(&start, &stop))) {
            if (discontinuity) m_runningTime = start;
        } else {
            start = kNoSyncPoint;
        }
        m_syncPointTime = start;
    }

    if (!m_primed && !m_ring.HasData(1) && length >= 4 &&
        !(data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0xB3) && m_sequence.headerLength > 0 &&
        m_ring.HasSpace(m_sequence.headerLength))
        m_ring.Write(m_sequence.header, m_sequence.headerLength);
    if (length > 0) {
        // A ring full of bytes that make no picture would refuse every payload from now on: its head
        // goes, a start code at a time.
        while (!m_ring.HasSpace(length) && m_ring.DropHead() > 0) {
        }
        if (m_ring.HasSpace(length)) m_ring.Write(data, length);
    }
    if (haveData) DecodePictures(FALSE, preroll, discontinuity);
    return S_OK;
}

void CMpegVideoDecoderFilter::FinishStream() {
    if (!m_primed && !m_ring.HasData(1)) return;
    DecodePictures(TRUE, FALSE, FALSE);
    m_enginePictures = 0;
    m_firstField = 0;
    m_primed = FALSE;
}

HRESULT CMpegVideoDecoderFilter::ChangeInputFormat(const AM_MEDIA_TYPE* type) {
    CMediaType output(m_pOutput->CurrentMediaType());
    if (type->formattype == FORMAT_MPEG2Video || type->formattype == FORMAT_MPEGVideo) {
        const BITMAPINFOHEADER* in = BitmapHeader(type->formattype, type->pbFormat, type->cbFormat);
        if (!in || in->biWidth <= 0 || in->biWidth > 16383 || in->biHeight == 0 || std::abs(in->biHeight) > 16383)
            return VFW_E_TYPE_NOT_ACCEPTED;
        const LONG width = in->biWidth, height = std::abs(in->biHeight);
        m_sequence.width = width;
        m_sequence.height = height;
        if (output.FormatLength() >= sizeof(VIDEOINFOHEADER) && *output.FormatType() == FORMAT_VideoInfo) {
            auto* out = reinterpret_cast<VIDEOINFOHEADER*>(output.Format());
            out->rcSource = {0, 0, 0, 0};
            out->AvgTimePerFrame = AverageTimePerFrame(type->formattype, type->pbFormat, type->cbFormat);
            out->bmiHeader.biWidth = width;
            out->bmiHeader.biHeight = out->bmiHeader.biHeight < 0 ? -height : height;
            const int64_t bytes = Yuy2LineBytes(width) * height;
            out->bmiHeader.biSizeImage = static_cast<DWORD>(bytes);
            output.SetSampleSize(static_cast<ULONG>(bytes));
        }
        // Larger pictures need downstream's consent and larger buffers before any is decoded.
        ALLOCATOR_PROPERTIES props{};
        IMemAllocator* allocator = m_pOutput->Allocator();
        if (allocator && SUCCEEDED(allocator->GetProperties(&props)) &&
            static_cast<int64_t>(output.GetSampleSize()) > props.cbBuffer) {
            const HRESULT hr = GrowOutput(output);
            if (FAILED(hr)) return hr;
        }
    }
    m_primed = FALSE;
    m_firstField = 0;
    m_ring.Abort();
    m_ring.Reset();
    if (m_pendingType) DeleteMediaType(m_pendingType);
    m_pendingType = CreateMediaType(&output);
    m_pOutput->SetMediaType(&output);
    return S_OK;
}

HRESULT CMpegVideoDecoderFilter::GrowOutput(const CMediaType& type) {
    IPin* peer = m_pOutput->GetConnected();
    IMemAllocator* allocator = m_pOutput->Allocator();
    if (!peer || !allocator) return VFW_E_NOT_CONNECTED;
    if (peer->QueryAccept(&type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    HRESULT hr = peer->ReceiveConnection(m_pOutput, &type);
    if (FAILED(hr)) return hr;
    allocator->Decommit();
    ALLOCATOR_PROPERTIES request{kOutputBuffers, static_cast<LONG>(type.GetSampleSize()), 1, 0}, actual{};
    hr = allocator->SetProperties(&request, &actual);
    if (SUCCEEDED(hr) && (actual.cBuffers < request.cBuffers || actual.cbBuffer < request.cbBuffer)) hr = E_INVALIDARG;
    const HRESULT committed = allocator->Commit();
    return FAILED(hr) ? hr : committed;
}

void CMpegVideoDecoderFilter::TrackSequence(const uint8_t* p, int32_t n) {
    // The engine reads a header's fields bit by bit: a start code that begins inside them (a damaged stream)
    // is no header to it, though a search finds one there. Of several sequence headers the largest size
    // stands, so the engine's picture is never larger than the one the output is checked against.
    bool seen = false;
    for (int32_t i = NextStartCode(p, n, 0); i >= 0; i = NextStartCode(p, n, i + 1)) {
        if (p[i + 3] == 0xB3 && i + 8 <= n) {
            const int32_t width = p[i + 4] << 4 | p[i + 5] >> 4, height = (p[i + 5] & 0x0F) << 8 | p[i + 6];
            m_streamWidth = seen ? std::max(m_streamWidth, width) : width;
            m_streamHeight = seen ? std::max(m_streamHeight, height) : height;
            seen = true;
        } else if (p[i + 3] == 0xB5 && i + 8 <= n && (p[i + 4] >> 4) == 1) {
            // Sequence extension: two more bits of each size.
            const int hext = (p[i + 5] & 1) << 1 | p[i + 6] >> 7;
            const int vext = (p[i + 6] >> 5) & 3;
            m_streamWidth = hext << 12 | (m_streamWidth & 0xFFF);
            m_streamHeight = vext << 12 | (m_streamHeight & 0xFFF);
        }
    }
}

int64_t CMpegVideoDecoderFilter::EngineOutputBytes() const {
    if (m_streamWidth <= 0 || m_streamHeight <= 0) return 0;
    const int64_t line = Yuy2LineBytes(m_streamWidth);
    const int64_t stride = std::max<int64_t>(line, m_engineStride);
    return stride * (m_streamHeight - 1) + line;
}

void CMpegVideoDecoderFilter::FillBlack(IMediaSample* sample, LONG bytes) {
    BYTE* p = nullptr;
    if (FAILED(sample->GetPointer(&p)) || !p) return;
    bytes = std::min(bytes, sample->GetSize()) / 4 * 4;
    for (LONG i = 0; i < bytes; i += 4) {
        p[i] = 16;
        p[i + 1] = 0x80;
        p[i + 2] = 16;
        p[i + 3] = 0x80;
    }
}

bool CMpegVideoDecoderFilter::EngineDecode(LONG lastFrame, BYTE* data, LONG length, BYTE* bitmap, LONG frameMode) {
    LONG consumed = 0, result = E_FAIL;
    const HRESULT hr = m_engine->Decode(lastFrame, data, length, bitmap, frameMode, 2, &consumed, &result);
    return SUCCEEDED(hr) && SUCCEEDED(result);
}

bool CMpegVideoDecoderFilter::EngineDecodeInto(IMediaSample* out, BYTE* buffer, LONG lastFrame, int32_t bytes) {
    const int64_t need = EngineOutputBytes();
    if (need <= 0 || need > out->GetSize()) return false;
    return EngineDecode(lastFrame, m_picture, bytes, buffer, 3);
}

CMpegVideoDecoderFilter::Shown CMpegVideoDecoderFilter::DecodeOnePicture(IMediaSample* out, BYTE* buffer,
                                                                         int32_t bytes, int32_t codingType,
                                                                         int32_t brokenLink, bool finalDone) {
    const LONG sampleBytes = static_cast<LONG>(m_pOutput->CurrentMediaType().GetSampleSize());
    std::memcpy(m_picture + bytes, kProgramEnd, sizeof kProgramEnd);
    const bool reference = codingType == 1 || codingType == 2;
    const int32_t firstSlice = FirstSlice(m_picture, bytes);
    const bool sliced = firstSlice >= 0;
    if (!m_primed) {
        m_engine->DeInit();
        m_enginePictures = 0;
        // The engine is primed with a picture only when the picture has slices; else with the headers before it.
        const int32_t primeBytes = sliced ? bytes : FirstPicture(m_picture, bytes);
        if (EngineDecode(0, m_picture, primeBytes, nullptr, 3)) {
            m_primed = TRUE;
            TrackSequence(m_picture, primeBytes);
            if (HasPictureStartCode(m_picture, primeBytes)) {
                // The engine decoded the picture while reading the header: it shows it with the next one.
                // A field picture it does not decode, so that picture's place passes empty.
                if (PictureStructure(m_picture, bytes) != 3) return Shown::kGap;
                if (reference) m_enginePictures = 1;
                m_engineDecoded = true;
                return Shown::kNothing;
            }
        } else if (m_sequence.headerLength > 0 &&
                   EngineDecode(0, m_sequence.header, m_sequence.headerLength, nullptr, 3)) {
            m_primed = TRUE;
            TrackSequence(m_sequence.header, m_sequence.headerLength);
        }
    }
    if (finalDone) {
        // The last reference picture, one frame after the last decoded one.
        if (!m_primed || m_enginePictures == 0) return Shown::kNothing;
        if (m_blankCounter > 0) {
            FillBlack(out, sampleBytes);
            return Shown::kPicture;
        }
        return EngineDecodeInto(out, buffer, -1, 0) ? Shown::kPicture : Shown::kNothing;
    }
    if (!m_primed || !HasPictureStartCode(m_picture, bytes)) return Shown::kNothing;
    TrackSequence(m_picture, bytes);

    // A payload of zeros stands for a lost picture; zeros after slices that begin in the first 32 bytes are
    // the stuffing of a small picture of a constant-rate stream.
    bool blank = bytes >= 64 && !(sliced && firstSlice < 32);
    for (int32_t i = 32; blank && i < bytes - 32; ++i) blank = m_picture[i] == 0;
    if (blank || brokenLink) m_blankCounter = 2;
    // Without slices the engine would only show its frame store as it stands: the place passes.
    if (!sliced && !blank) return Shown::kGap;
    const bool black = blank || m_blankCounter > 0;
    // The engine writes pictures of the stream's own size: never into a buffer that cannot hold one.
    const int64_t need = EngineOutputBytes();
    const bool fits = need > 0 && need <= out->GetSize();
    const bool engineHeld = m_enginePictures > 0;
    bool decoded = fits && EngineDecode(1, m_picture, bytes, buffer, m_frameMode);
    // For the first reference picture it keeps the engine writes nothing and says so; asked for its newest
    // reference picture, it tells whether it kept it.
    if (!decoded && fits && reference && !engineHeld) decoded = EngineDecodeInto(out, buffer, -1, 0);
    if (decoded && reference && m_enginePictures < 2) ++m_enginePictures;
    if (decoded && sliced) m_engineDecoded = true;
    if (codingType == 1 && !blank && m_blankCounter > 0) --m_blankCounter;
    if (black) FillBlack(out, sampleBytes);
    // The first reference picture the engine holds is shown with the next picture, in this one's place.
    if (decoded || black) return reference && !engineHeld ? Shown::kNothing : Shown::kPicture;

    // Not decoded (a field picture, a picture the engine cannot take or the buffer cannot hold): never shown
    // as a picture. An I or P picture's place shows what the engine would have shown there, the reference
    // picture it keeps; a B picture's place passes, the picture before it staying on screen.
    OutputDebugStringA("MPEG decoding exception");
    if (reference && engineHeld && EngineDecodeInto(out, buffer, -1, 0)) return Shown::kPicture;
    return Shown::kGap;
}

bool CMpegVideoDecoderFilter::SecondField(int32_t bytes, int32_t temporalReference) {
    const int structure = PictureStructure(m_picture, bytes);
    const bool field = structure == 1 || structure == 2;
    const bool second = field && m_firstField == 3 - structure && m_firstFieldReference == temporalReference;
    m_firstField = field && !second ? structure : 0;
    m_firstFieldReference = temporalReference;
    return second;
}

// ---------------- the decode loop ----------------

HRESULT CMpegVideoDecoderFilter::DecodePictures(BOOL final, BOOL preroll, BOOL discontinuity) {
    if (discontinuity) m_discontinuityPending = TRUE;
    if (final && m_ring.HasSpace(4)) m_ring.Write(kSequenceEnd, 4);
    if (preroll) m_resynchronise = TRUE;
    HRESULT result = S_OK;
    bool finalDone = false;
    bool attached = false;  // a buffer got this call's pending type

    for (;;) {
        int32_t bytes = 0, tref = 0, codingType = 0, brokenLink = 0;
        if (!m_ring.ScanStartCodes(&bytes, &tref, &codingType, &brokenLink) && !final) return result;
        if (m_stopping) return S_OK;
        const bool showFirst = m_afterFlush && codingType == 1;
        m_afterFlush = FALSE;

        com::Ptr<IMediaSample> out;
        if (bytes > m_pictureSize - 4) {
            // Too long for the picture buffer: the picture is dropped so the ring moves on.
            m_ring.Read(m_picture, std::min(bytes, m_pictureSize));
            result = E_FAIL;
        } else {
            result = m_pOutput->GetDeliveryBuffer(out.Put(), nullptr, nullptr, 0);
            if (SUCCEEDED(result) && out) {
                AM_MEDIA_TYPE* downstream = nullptr;
                if (out->GetMediaType(&downstream) == S_OK && downstream) {
                    const BITMAPINFOHEADER* bi =
                        BitmapHeader(downstream->formattype, downstream->pbFormat, downstream->cbFormat);
                    if (bi) DescribeOutput(*bi);
                    DeleteMediaType(downstream);
                }
            }
        }
        if (m_pendingType && out) {
            out->SetMediaType(m_pendingType);
            attached = true;
        }
        if (FAILED(result) || !out) {
            if (SUCCEEDED(result)) result = E_FAIL;
            break;
        }
        out->SetPreroll(FALSE);
        out->SetSyncPoint(TRUE);
        out->SetDiscontinuity(FALSE);
        BYTE* buffer = nullptr;
        const bool haveBuffer = SUCCEEDED(out->GetPointer(&buffer)) && buffer;
        if (!haveBuffer) {
            // The picture stays in the ring: going round again would ask for the same buffer forever.
            result = E_FAIL;
            break;
        }

        if (final) {
            bytes = m_ring.Used();
            if (bytes > m_pictureSize - 4) {
                m_ring.Reset();
                result = E_FAIL;
                break;
            }
        }
        if (!m_ring.HasData(bytes)) break;
        bool deliverable = haveBuffer;
        bool decodedNothing = false;
        bool secondField = false;  // a frame's second field: its frame's place has been taken
        if (haveBuffer) {
            const int32_t read = bytes > 0 ? m_ring.Read(m_picture, bytes) : 0;
            if (read == 0 && !finalDone) {
                decodedNothing = true;
            } else {
                bytes = read;
                secondField = !finalDone && SecondField(bytes, tref);
                const Shown shown = secondField ? Shown::kNothing
                                                : DecodeOnePicture(out.Get(), buffer, bytes, codingType, brokenLink,
                                                                   finalDone);
                decodedNothing = shown == Shown::kNothing;
                if (shown == Shown::kGap) deliverable = false;
            }
        }
        if (decodedNothing && codingType == 1 && haveBuffer && !secondField) {
            // The I picture the engine was primed with is shown with the next picture: for the time base
            // and a pending discontinuity it counts as shown now.
            if (m_syncPointTime != kNoSyncPoint) m_runningTime = m_syncPointTime - tref * m_frameTime;
            m_syncPointTime = kNoSyncPoint;
            if (!m_honourPreroll) m_discontinuityPending = FALSE;
        }
        if (!decodedNothing) {
            if (m_stopping) return S_OK;
            if (codingType == 1 && m_syncPointTime != kNoSyncPoint)
                m_runningTime = m_syncPointTime - tref * m_frameTime;
            m_syncPointTime = kNoSyncPoint;
            m_outputStart = m_runningTime;
            m_outputStop = m_outputStart + m_frameTime;
            m_mediaStart = m_frameTime ? m_outputStart / m_frameTime : 0;
            m_mediaStop = m_mediaStart + 1;
            out->SetTime(&m_outputStart, &m_outputStop);
            out->SetMediaTime(&m_mediaStart, &m_mediaStop);
            m_lastOutputStart = m_outputStart;
            if (preroll) m_resynchronise = TRUE;

            BOOL pictureIsPreroll = preroll;
            if (!m_honourPreroll) {
                pictureIsPreroll = FALSE;
                if (codingType != 1 && m_discontinuityPending) {
                    m_resynchronise = TRUE;
                    deliverable = false;
                }
            }
            const bool timely = haveBuffer && m_outputStart >= -(m_frameTime / 2);
            if (deliverable && timely && !pictureIsPreroll) {
                if (m_pendingType) out->SetMediaType(m_pendingType);
                if ((m_resynchronise && (codingType == 1 || codingType == 2)) || showFirst)
                    EngineDecodeInto(out.Get(), buffer, -1, bytes);
                m_resynchronise = FALSE;
                if (m_skipCount > 0) {
                    --m_skipCount;
                } else if (!m_stopping) {
                    m_pOutput->Deliver(out.Get());
                    if (m_engineDecoded) ++m_picturesOut;
                }
                if (m_pendingType) DeleteMediaType(m_pendingType);
                m_pendingType = nullptr;
                m_discontinuityPending = FALSE;
            }
            m_runningTime += m_frameTime;
        }
        out = nullptr;
        if (m_stopping) return S_OK;
        if (finalDone) break;
        if (final) finalDone = true;
    }

    // A format change with no picture to carry it: a black picture takes the new type downstream.
    if (m_pendingType && !attached && GetStateNoLock() != State_Paused) {
        com::Ptr<IMediaSample> out;
        if (SUCCEEDED(m_pOutput->GetDeliveryBuffer(out.Put(), nullptr, nullptr, 0)) && out) {
            FillBlack(out.Get(), static_cast<LONG>(m_pOutput->CurrentMediaType().GetSampleSize()));
            out->SetMediaType(m_pendingType);
            if (!m_stopping) m_pOutput->Deliver(out.Get());
        }
        DeleteMediaType(m_pendingType);
        m_pendingType = nullptr;
    }
    return result;
}
