/*
 * Runs one transform filter between a fake source and a fake sink, and makes the DV data and media
 * types that the tests feed it. Chain connects the pins itself; Push copies bytes into an
 * allocator buffer and delivers it through the filter on the calling thread, and the sink's
 * Receive copies what comes out into a list that Take empties. The order to keep is input, output,
 * Pause, Push, Stop. The helpers below make DV files with ffmpeg, build format blocks, compare
 * byte buffers and decode a frame without the filter, as a reference.
 */
#include "filters/transform/dv/tests/dv_test_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "codecs/dv/decoder/dvdec.h"
#include "platform/dshow/uuids.h"
#include "testing/media.h"

namespace dvtest {

using namespace dvbox;
using namespace dvc;

// ---------------- source ----------------

FrameSourcePin::FrameSourcePin(FrameSource* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("Frame source pin", filter, lock, phr, u"Out") {}

HRESULT FrameSourcePin::CheckMediaType(const CMediaType* pmt) { return *pmt == type ? S_OK : S_FALSE; }

HRESULT FrameSourcePin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = type;
    return S_OK;
}

HRESULT FrameSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    // With one buffer, the next Push waits for a free buffer until the filter has let go of the
    // previous sample.
    pRequest->cBuffers = 1;
    pRequest->cbBuffer = bufferBytes;
    pRequest->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    return pAlloc->SetProperties(pRequest, &actual);
}

HRESULT FrameSourcePin::Push(const uint8_t* data, LONG bytes, REFERENCE_TIME start, AM_MEDIA_TYPE* attach) {
    IMediaSample* sample = nullptr;
    // The allocator hands out buffers only while it is committed, which pausing the source does,
    // so a Push before Pause fails here.
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    // Input longer than the buffer is cut to fit. With 0 bytes nothing is copied, but an empty
    // sample still goes downstream, which lets tests try that case.
    const LONG n = std::min(bytes, sample->GetSize());
    if (n > 0) std::memcpy(p, data, static_cast<size_t>(n));
    sample->SetActualDataLength(n);
    // Times are in 100 ns units, so 400000 is 40 ms. The duration is the same for 525/60 input.
    REFERENCE_TIME stop = start + 400000;
    sample->SetTime(&start, &stop);
    // A type on the sample announces a format change in mid-stream; ordinary samples must carry
    // none.
    if (attach) sample->SetMediaType(attach);
    hr = Deliver(sample);
    sample->Release();
    return hr;
}

FrameSource::FrameSource(const CMediaType& type, LONG bufferBytes)
    : CBaseFilter("Frame source", nullptr, &m_lock, CLSID_FrameSource) {
    HRESULT hr = S_OK;
    m_pin = new FrameSourcePin(this, &m_lock, &hr);
    // The pin's constructor knows nothing of the type or buffer size. Both must be set before
    // connecting, because CheckMediaType compares with the one and DecideBufferSize asks for the
    // other.
    m_pin->type = type;
    m_pin->bufferBytes = bufferBytes;
}

FrameSource::~FrameSource() { delete m_pin; }

// ---------------- sink ----------------

FrameSinkPin::FrameSinkPin(FrameSink* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("Frame sink pin", filter, lock, phr, u"In"), m_sink(filter) {}

HRESULT FrameSinkPin::CheckMediaType(const CMediaType* pmt) {
    // Subtype and format block are ignored, so whether an output connection succeeds is up to the
    // filter under test.
    return *pmt->Type() == MEDIATYPE_Video ? S_OK : S_FALSE;
}

STDMETHODIMP FrameSinkPin::Receive(IMediaSample* pSample) {
    // The base class turns samples away while stopped or flushing. S_FALSE counts as a refusal
    // too, hence the test against S_OK instead of FAILED.
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    Received r{};
    BYTE* p = nullptr;
    pSample->GetPointer(&p);
    // The bytes are copied because the buffer goes back to its allocator after this call and will
    // be overwritten.
    r.data.assign(p, p + pSample->GetActualDataLength());
    r.timeResult = pSample->GetTime(&r.start, &r.stop);
    r.sync = pSample->IsSyncPoint() == S_OK;
    std::lock_guard<std::mutex> l(m_sink->dataMutex);
    m_sink->received.push_back(std::move(r));
    return S_OK;
}

FrameSink::FrameSink() : CBaseFilter("Frame sink", nullptr, &m_lock, CLSID_FrameSink) {
    HRESULT hr = S_OK;
    m_pin = new FrameSinkPin(this, &m_lock, &hr);
}

FrameSink::~FrameSink() { delete m_pin; }

// ---------------- chain ----------------

Chain::Chain(CTransformFilter* f, const CMediaType& inputType, LONG inputBufferBytes)
    : source(new FrameSource(inputType, inputBufferBytes)), filter(f), sink(new FrameSink()) {
    // New filters start with a reference count of zero, so these are the first references, and the
    // releases in the destructor delete a filter nobody else holds.
    source->NonDelegatingAddRef();
    filter->NonDelegatingAddRef();
    sink->NonDelegatingAddRef();
}

Chain::~Chain() {
    // Pins refuse to disconnect while their filter is active, so stopping comes first, and the
    // references go last, once no pin points at a peer.
    Stop();
    DisconnectOutput();
    if (source->Pin()->IsConnected()) {
        // Disconnect clears just the side it is called on. With no graph manager to do it, both
        // ends need the call.
        source->Pin()->Disconnect();
        filter->GetPin(0)->Disconnect();
    }
    sink->NonDelegatingRelease();
    filter->NonDelegatingRelease();
    source->NonDelegatingRelease();
}

HRESULT Chain::ConnectInput() { return source->Pin()->Connect(filter->GetPin(0), &source->Pin()->type); }

HRESULT Chain::ConnectOutput(const AM_MEDIA_TYPE& type) {
    // Dropping the old connection first lets a test try another output type on the same chain
    // while the input stays connected.
    DisconnectOutput();
    return filter->GetPin(1)->Connect(sink->Pin(), &type);
}

void Chain::DisconnectOutput() {
    if (filter->GetPin(1)->IsConnected()) {
        filter->GetPin(1)->Disconnect();
        sink->Pin()->Disconnect();
    }
}

HRESULT Chain::Pause() {
    // Downstream filters are paused first, so that each one is ready before anything can reach it.
    // Stop goes the other way, from the source down.
    HRESULT hr = sink->Pause();
    if (SUCCEEDED(hr)) hr = filter->Pause();
    if (SUCCEEDED(hr)) hr = source->Pause();
    return hr;
}

HRESULT Chain::Stop() {
    source->Stop();
    filter->Stop();
    return sink->Stop();
}

HRESULT Chain::Push(const uint8_t* data, LONG bytes, AM_MEDIA_TYPE* attach) {
    // Push n starts at n * 400000, so the third starts at 800000. The count runs on across Stop
    // and failed pushes. The cast comes before the multiplication because an int product would
    // overflow from n = 5369.
    return source->Pin()->Push(data, bytes, REFERENCE_TIME(m_pushed++) * 400000, attach);
}

std::vector<Received> Chain::Take() {
    std::lock_guard<std::mutex> l(sink->dataMutex);
    std::vector<Received> out;
    // Swapping leaves the sink's list empty, so each call returns just the samples since the
    // previous one.
    out.swap(sink->received);
    return out;
}

// ---------------- media ----------------

const std::vector<DvKind>& DvKinds() {
    static const std::vector<DvKind> kinds = {
        {"dvsd625", kFourccDvsd, true, "yuv420p"},  {"dvsd525", kFourccDvsd, false, "yuv411p"},
        {"dv25_625", kFourccDv25, true, "yuv411p"}, {"dv25_525", kFourccDv25, false, "yuv411p"},
        {"dv50_625", kFourccDv50, true, "yuv422p"}, {"dv50_525", kFourccDv50, false, "yuv422p"},
    };
    return kinds;
}

std::string DvPath(const DvKind& kind) { return mivo::testing::ScratchPath(std::string(kind.name) + ".dv"); }

std::vector<uint8_t> LoadDv(const DvKind& kind) {
    const std::string path = DvPath(kind);
    const std::string size = kind.is625 ? "720x576:rate=25" : "720x480:rate=30000/1001";
    mivo::testing::MakeMedia(path, "-f lavfi -i testsrc2=size=" + size + " -frames:v 3 -c:v dvvideo -pix_fmt " +
                                       std::string(kind.pixFmt) + " -an -f dv");
    auto bytes = mivo::testing::ReadFileBytes(path);
    // A DIF sequence is 150 blocks of 80 bytes, hence the 12000 step, ten times per 525/60 frame.
    // The mask clears the low three bits of header bytes 4 to 7. Doing it again changes nothing,
    // so a file already patched gives the same bytes.
    if (kind.fourcc == kFourccDvsd && !kind.is625) {
        // ffmpeg marks 525/60 DV25 as DVCPRO (APT 1): consumer DV clears APT and AP1-AP3.
        for (size_t seq = 0; seq + 12000 <= bytes.size(); seq += 12000)
            for (int i = 4; i < 8; ++i) bytes[seq + size_t(i)] &= 0xF8;
        // Written back so that a tool reading DvPath sees the same bytes as the caller of LoadDv.
        mivo::testing::WriteFileBytes(path, bytes);
    }
    return bytes;
}

CMediaType DvInfoType(bool is625, uint32_t subtypeFourcc, DWORD auxCtl) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    const GUID subtype = FourccSubtype(subtypeFourcc);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_DvInfo);
    DVINFO info{};
    info.dwDVVAuxSrc = is625 ? 0x200000 : 0;
    info.dwDVVAuxCtl = auxCtl;
    mt.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof info);
    mt.SetSampleSize(DvFrameBytes(subtypeFourcc, is625));
    return mt;
}

CMediaType VideoType(const GUID& subtype, uint32_t compression, WORD bitCount, LONG width, LONG height,
                     REFERENCE_TIME frameTime, bool vih2, DWORD interlaceFlags, WORD planes) {
    // Filled as the larger header whichever block is wanted; VIDEOINFOHEADER has no room for
    // interlace flags or aspect ratio, so those matter only with vih2.
    VIDEOINFOHEADER2 v{};
    v.AvgTimePerFrame = frameTime;
    v.dwInterlaceFlags = interlaceFlags;
    v.dwPictAspectRatioX = 4;
    v.dwPictAspectRatioY = 3;
    v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v.bmiHeader.biWidth = width;
    v.bmiHeader.biHeight = height;
    v.bmiHeader.biPlanes = planes;
    v.bmiHeader.biBitCount = bitCount;
    v.bmiHeader.biCompression = compression;
    // A negative height means a top-down picture. The header keeps the sign, while the size uses
    // the line count: 24 bits at 720 by -576 gives 2160 * 576 = 1244160 bytes. DV sizes come from
    // the compression and line count, not from the bit count.
    const LONG lines = height < 0 ? -height : height;
    v.bmiHeader.biSizeImage = compression == kFourccDvsd || compression == kFourccDv25 || compression == kFourccDv50
                                  ? DvFrameBytes(compression, lines == kLines625)
                                  : static_cast<DWORD>(bitCount * width / 8 * lines);
    CMediaType mt;
    SetVideoMediaType(&mt, subtype, v, vih2);
    return mt;
}

std::string Difference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
    if (got.size() != want.size())
        return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    // The size serves as "no difference yet", since no index can equal it. For {1,5,9} against
    // {1,2,10} the result is 2 bytes, first at 1, by up to 3.
    size_t first = got.size(), count = 0;
    int most = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] == want[i]) continue;
        if (first == got.size()) first = i;
        ++count;
        most = std::max(most, std::abs(int(got[i]) - int(want[i])));
    }
    if (!count) return "";
    return std::to_string(count) + " bytes differ, first at " + std::to_string(first) + ", by up to " +
           std::to_string(most);
}

void TruncateFormat(CMediaType* mt, ULONG bytes) {
    // The head is copied out first because SetFormat replaces the very block it would be reading
    // from. Asking for more than there is keeps the whole block.
    std::vector<BYTE> head(mt->Format(), mt->Format() + std::min(bytes, mt->FormatLength()));
    mt->SetFormat(head.data(), static_cast<ULONG>(head.size()));
}

std::vector<uint8_t> DecodeDirect(uint8_t type, const uint8_t* frame, int32_t format, int32_t layout, int divisor,
                                  uint32_t pictureBytes, uint16_t value, uint32_t quality, int stride) {
    DVC_Params p{};
    p.type = type;
    EXPECT_EQ(DVC_Decode(DVC_CMD_OPEN, 0, &p), 0);
    auto set = [&](uint32_t prop, int v) {
        p.value = uint16_t(v);
        DVC_Decode(DVC_CMD_SET, prop, &p);
    };
    set(DVC_PROP_FORMAT, format);
    set(DVC_PROP_LAYOUT, layout);
    set(DVC_PROP_DIVISOR, divisor);
    if (stride) set(DVC_PROP_STRIDE, stride);
    // The 0xCD fill makes bytes the decoder leaves alone, such as gaps between lines with a
    // stride, predictable in a comparison.
    std::vector<uint8_t> picture(pictureBytes, 0xCD);
    p.input = const_cast<uint8_t*>(frame);
    p.output = picture.data();
    p.quality = quality;
    // Must follow the property calls, since each of them passes its argument through this same
    // field.
    p.value = value;
    EXPECT_EQ(DVC_Decode(DVC_CMD_PROCESS, 0, &p), 1);
    DVC_Decode(DVC_CMD_CLOSE, 0, &p);
    return picture;
}

}  // namespace dvtest
